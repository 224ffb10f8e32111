// Tests that make the library open a node on descriptor 0 and check that it keeps it, uses it
// and closes it.
//
// Other threads of a test process open descriptors too, and any of them may take descriptor 0
// between the test freeing it and the library's open: umockdev's worker thread makes its own
// descriptors once it runs (which may be well after the test bed is set up) and accepts the
// connection behind every open of a simulated node a moment after the open. So:
//   - WorkerServing() lets the worker answer one request first, so that its lasting descriptors
//     exist before descriptor 0 is freed;
//   - the node on descriptor 0 is told by its device numbers, never by "something is open there";
//   - an open that a passing descriptor beat to descriptor 0 is undone and tried again once that
//     descriptor has gone (OpenOnDescriptorZero).
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "harness/DeviceModel.h"
#include "harness/Testbed.h"
#include "harness/UniqueFd.h"

namespace iotest {

// The device numbers of the character device behind descriptor `fd`; 0 when `fd` is closed or
// leads to anything else (a socket, a pipe, a file).
inline dev_t CharDeviceOn(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

// The device numbers of what an open of the simulated node `devnode` gives the process: the host
// pseudo-terminal that the test bed's node leads to (not the numbers the node shows to stat()).
inline dev_t HostDeviceOf(const kvtest::Testbed& bed, const std::string& devnode)
{
    struct stat st {};
    return ::stat((bed.rootDir() + devnode).c_str(), &st) == 0 && S_ISCHR(st.st_mode) ? st.st_rdev : 0;
}

// What descriptor `fd` leads to ("/dev/pts/3", "socket:[1234]"), "closed" when nothing; for
// messages.
inline std::string DescriptorTarget(int fd)
{
    char target[256] = {};
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string("closed");
}

inline bool DescriptorIsFree(int fd)
{
    return ::fcntl(fd, F_GETFD) == -1;
}

// Waits until nothing holds descriptor 0 any more (a foreign holder lets go of it by itself).
inline bool DescriptorZeroFreedWithin(std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!DescriptorIsFree(0)) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Has the test bed's worker thread answer one request on `devnode`, served by `model`: a request
// no model knows (ENOTTY), which is then dropped from the model's log.
inline ::testing::AssertionResult WorkerServing(const std::string& devnode, kvtest::DeviceModel& model)
{
    constexpr unsigned long kUnknownRequest = _IO('k', 0xff);
    kvtest::UniqueFd fd(::open(devnode.c_str(), O_RDWR | O_CLOEXEC));
    if (!fd.valid()) {
        return ::testing::AssertionFailure() << "cannot open " << devnode;
    }
    const bool answered = ::ioctl(fd.get(), kUnknownRequest, nullptr) == -1 && errno == ENOTTY;
    model.log().clear();
    if (!answered) {
        return ::testing::AssertionFailure() << devnode << " did not answer ENOTTY to an unknown request";
    }
    return ::testing::AssertionSuccess();
}

// Whether descriptor 0 is the node with host device numbers `node`.
inline ::testing::AssertionResult NodeOnDescriptorZero(dev_t node)
{
    if (node != 0 && CharDeviceOn(0) == node) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "descriptor 0 is not the node: it holds " << DescriptorTarget(0);
}

// Whether descriptor 0 is no longer the node `node` (closed, or taken by some other descriptor).
inline ::testing::AssertionResult NodeLeftDescriptorZero(dev_t node)
{
    if (CharDeviceOn(0) != node) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "descriptor 0 still holds the node (" << DescriptorTarget(0) << ")";
}

// Makes the library open the node `node` on descriptor 0: `open()` has it open the node, `undo()`
// has it let go again. An attempt whose descriptor 0 went to someone else first is undone and
// repeated once descriptor 0 is free again; descriptor 0 must be free when this is called
// (see StdinVacated).
template <class Open, class Undo>
::testing::AssertionResult OpenOnDescriptorZero(dev_t node, Open&& open, Undo&& undo)
{
    constexpr int kAttempts = 10;
    constexpr std::chrono::seconds kFreeWithin(2);
    std::string taken;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (!DescriptorZeroFreedWithin(kFreeWithin)) {
            return ::testing::AssertionFailure() << "descriptor 0 stays taken by " << DescriptorTarget(0);
        }
        ::testing::AssertionResult opened = open();
        if (!opened) {
            return opened;
        }
        if (NodeOnDescriptorZero(node)) {
            return ::testing::AssertionSuccess();
        }
        taken = DescriptorTarget(0);
        undo();
    }
    return ::testing::AssertionFailure() << "the node never reached descriptor 0 in " << kAttempts
                                         << " attempts; last taken by " << taken;
}

// Frees descriptor 0 for the duration of a test and gives standard input back afterwards, unless
// some other descriptor holds 0 by then (it is never closed under its owner).
class StdinVacated {
public:
    StdinVacated() : saved_(::fcntl(0, F_DUPFD_CLOEXEC, 3)) { ::close(0); }
    ~StdinVacated()
    {
        if (saved_ < 0) {
            return;
        }
        // F_DUPFD takes the lowest free descriptor: 0 if it is free, else one that goes again.
        const int restored = ::fcntl(saved_, F_DUPFD, 0);
        if (restored > 0) {
            ::close(restored);
        }
        ::close(saved_);
    }
    StdinVacated(const StdinVacated&) = delete;
    StdinVacated& operator=(const StdinVacated&) = delete;

private:
    int saved_;
};

}  // namespace iotest
