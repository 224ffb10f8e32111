#include "harness/FifoFeeder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace kvtest {

namespace {

constexpr std::size_t kPipeChunk = 4096;

// The system call thread `tid` of this process sleeps in, or -1 (running, or not known).
long SleepingSyscall(long tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    if (!(file >> number))
        return -1;
    return number;
}

// Where in the kernel thread `tid` sleeps: "" when the kernel does not say ("0", or no file).
std::string SleepingIn(long tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/wchan");
    std::string place;
    if (!(file >> place) || place == "0")
        return {};
    return place;
}

// Thread `tid` waits in a FIFO's open for a reader, its writer already counted. Sleeping in openat
// alone is not enough: the open may sleep on its way to the FIFO (a lookup that waits for the
// disk on a busy machine), before it counts itself, and a reader coming then finds no writer.
bool WaitsForAReader(long tid)
{
    if (SleepingSyscall(tid) != SYS_openat)
        return false;
    const std::string place = SleepingIn(tid);
    return place.empty() || place == "wait_for_partner";
}

}  // namespace

FifoFeeder::FifoFeeder(const std::string& path, std::string bytes, bool endless, std::chrono::milliseconds limit)
    : path_(path), thread_([this, path, bytes = std::move(bytes), endless] { feed(path, bytes, endless); })
{
    waiting_ = waitUntilInOpen(limit);
}

FifoFeeder::~FifoFeeder() { join(); }

std::size_t FifoFeeder::join()
{
    if (!thread_.joinable())
        return written_;
    // A writer still waiting for a reader that never came: one that goes at once lets it go.
    for (int attempt = 0; !opened_ && attempt < 1000; ++attempt) {
        const long reader = ::syscall(SYS_openat, AT_FDCWD, path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader >= 0)
            ::syscall(SYS_close, reader);
        ::usleep(1000);
    }
    thread_.join();
    return written_;
}

bool FifoFeeder::waitUntilInOpen(std::chrono::milliseconds limit) const
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        const long tid = tid_;
        // A blocking open of a FIFO counts its writer before it waits for a reader.
        if (tid != 0 && WaitsForAReader(tid))
            return true;
        ::usleep(1000);
    }
    return false;
}

void FifoFeeder::feed(const std::string& path, const std::string& bytes, bool endless)
{
    tid_ = ::syscall(SYS_gettid);
    const long fd = ::syscall(SYS_openat, AT_FDCWD, path.c_str(), O_WRONLY | O_CLOEXEC);
    opened_ = true;
    if (fd < 0)
        return;
    ::syscall(SYS_fcntl, fd, F_SETPIPE_SZ, static_cast<int>(kPipeChunk));
    const std::string filler(kPipeChunk, '\x5A');
    for (std::size_t done = 0; done < bytes.size() || endless;) {
        const bool data = done < bytes.size();
        const std::size_t chunk = data ? std::min(kPipeChunk, bytes.size() - done) : filler.size();
        const long n = ::syscall(SYS_write, fd, data ? bytes.data() + done : filler.data(), chunk);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
        written_ = done;
    }
    ::syscall(SYS_close, fd);
}

}  // namespace kvtest
