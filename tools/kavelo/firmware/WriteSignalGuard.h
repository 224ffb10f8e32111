// Keeps a firmware write from being stopped halfway. While a WriteSignalGuard lives, the signals a
// terminal or a session sends (Signals::HeldDuringWrite: SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP,
// SIGTTIN, SIGTTOU) are held back from the writing thread (so that no device request of the
// library is cut short) and read by a watcher thread of its own, which answers each with one line
// saying that the write cannot be stopped safely and about how long it has left; any other thread
// takes them to the same handler (Signals), never to their default. The write goes on to its end
// and its check; the signals are counted (Signals::WriteSignals once the write has started) and
// otherwise forgotten when the guard goes.
//
// A blocked SIGTTOU lets the writing thread write to its terminal from a background process group
// (its progress, its answer) where the terminal's "tostop" would stop it; a blocked SIGTTIN makes
// a background read of the terminal fail with EIO, but a started write reads nothing from it (the
// question comes before the guard). SIGKILL and SIGSTOP cannot be held: the same command run
// again finishes a killed write, and SIGCONT lets a stopped one go on.
#pragma once

#include <signal.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "program/Signals.h"

namespace kavelo {

class WriteSignalGuard {
public:
    // `estimateSeconds`: the whole write's expected time, for the time left before any progress.
    explicit WriteSignalGuard(int estimateSeconds);
    ~WriteSignalGuard();
    WriteSignalGuard(const WriteSignalGuard&) = delete;
    WriteSignalGuard& operator=(const WriteSignalGuard&) = delete;

    // The write's progress in percent, for the time left.
    void update(int percent);
    // Seconds still to go: from the rate so far once there is progress, else from the estimate.
    int secondsLeft() const;

private:
    void watch();

    std::array<struct sigaction, Signals::kHeldDuringWrite.size()> previous_{};  // the dispositions before the guard
    int estimateSeconds_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<int> percent_{0};
    int signalFd_ = -1;
    int stopFd_ = -1;  // an eventfd that ends the watcher
    std::thread watcher_;
};

}  // namespace kavelo
