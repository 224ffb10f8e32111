#include "firmware/WriteSignalGuard.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "program/Signals.h"

namespace kavelo {

WriteSignalGuard::WriteSignalGuard(int estimateSeconds)
    : estimateSeconds_(estimateSeconds), start_(std::chrono::steady_clock::now())
{
    // Any thread of the library that still takes these signals prints the same line instead of
    // ending or stopping the program.
    Signals::BeginWrite();
    Signals::SetSecondsLeft(secondsLeft());
    for (size_t i = 0; i < previous_.size(); ++i)
        Signals::CatchForWrite(Signals::kHeldDuringWrite[i], &previous_[i]);
    const sigset_t set = Signals::HeldDuringWrite();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signalFd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    stopFd_ = ::eventfd(0, EFD_CLOEXEC);
    if (signalFd_ >= 0 && stopFd_ >= 0)
        watcher_ = std::thread([this] { watch(); });
}

WriteSignalGuard::~WriteSignalGuard()
{
    if (watcher_.joinable()) {
        const uint64_t one = 1;
        const ssize_t ignored = ::write(stopFd_, &one, sizeof one);
        (void)ignored;
        watcher_.join();
    }
    // Signals that came after the watcher's last look are forgotten with the others: the write is over.
    if (signalFd_ >= 0) {
        signalfd_siginfo info{};
        while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            Signals::CountWriteSignal();
        ::close(signalFd_);
    }
    if (stopFd_ >= 0)
        ::close(stopFd_);
    // Once a write has started, SIGINT, SIGTERM, SIGHUP and SIGQUIT are counted until the program
    // ends (its status is the write's); the stops are the terminal's again.
    const bool started = Signals::WriteStarted();
    for (size_t i = 0; i < previous_.size(); ++i) {
        if (!started || Signals::StopsTheProgram(Signals::kHeldDuringWrite[i]))
            sigaction(Signals::kHeldDuringWrite[i], &previous_[i], nullptr);
    }
    const sigset_t set = Signals::HeldDuringWrite();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    Signals::EndWrite();
}

void WriteSignalGuard::update(int percent)
{
    percent_.store(std::clamp(percent, 0, 100));
    Signals::SetSecondsLeft(secondsLeft());
}

int WriteSignalGuard::secondsLeft() const
{
    const int percent = percent_.load();
    const double gone = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (percent <= 0)
        return std::max(1, static_cast<int>(estimateSeconds_ - gone + 0.5));
    return static_cast<int>(gone * (100 - percent) / percent + 0.5);
}

void WriteSignalGuard::watch()
{
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    while (true) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The signals that came are answered before the guard's end is: on a busy machine this
        // thread may first wake when the write is over, and they came while it ran.
        signalfd_siginfo info{};
        while (::read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            if (!Signals::TakeHeldSignal(static_cast<int>(info.ssi_signo)))
                continue;
            Signals::SetSecondsLeft(secondsLeft());
            Signals::TellWriteGoesOn();
        }
        if ((fds[1].revents & POLLIN) != 0)
            return;
    }
}

}  // namespace kavelo
