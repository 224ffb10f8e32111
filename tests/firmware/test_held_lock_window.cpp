// A lock file taken between its open and its flock by another process: the process that held it
// last lets it go and removes it, and a writer may make a new file at the name and lock it at
// once. The flock taken then holds a file no one else will ever open; the take must notice that
// the file it locked is no longer the one at the name and take the file there instead, so that two
// writers never hold "the" lock at once.
//
// The window is forced here: this program's own flock (it links the library statically, so the
// library's calls come here) runs the test's step on the first flock of the lock file, then locks.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "firmware/KvHeldWriteLocks.h"
#include "firmware/KvLockFolder.h"
#include "firmware/KvWriteLock.h"
#include "harness/UniqueFd.h"

namespace {
namespace held_lock_window {

using FlockFn = int (*)(int, int);

std::mutex g_stepMutex;
std::string g_stepPath;                 // the lock file whose first flock runs the step
std::function<void()> g_step;           // run once, before that flock

std::string PathOf(int fd)
{
    char target[512];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string();
}

void RunStepBefore(int fd)
{
    std::function<void()> step;
    {
        std::lock_guard<std::mutex> lock(g_stepMutex);
        if (!g_step || PathOf(fd) != g_stepPath)
            return;
        step = std::move(g_step);
        g_step = nullptr;
    }
    step();
}

}  // namespace held_lock_window
}  // namespace

extern "C" int flock(int fd, int operation)
{
    static const auto real = reinterpret_cast<held_lock_window::FlockFn>(dlsym(RTLD_NEXT, "flock"));
    held_lock_window::RunStepBefore(fd);
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(fd, operation);
}

namespace {
namespace held_lock_window {

using kvtest::UniqueFd;

struct Window {
    const char* name;
    bool newFileHeld;  // a writer made a new file at the name and holds it
    bool taken;        // the take comes to a holder (else it is refused)
};

TEST(HeldLockWindow, AFileRemovedBetweenTheOpenAndTheFlockIsNotTheOneHeld)
{
    const std::vector<Window> rows = {
        {"removed, nothing at the name since", false, true},
        {"removed, and a new file at the name held by a writer", true, false},
    };
    for (const Window& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string name = "kvtest-window-" + std::to_string(::getpid()) + ".lock";
        const std::string path = std::string(KvLockFolder::kPath) + "/" + name;
        UniqueFd otherWriter;
        {
            std::lock_guard<std::mutex> lock(g_stepMutex);
            g_stepPath = path;
            g_step = [&] {
                ::unlink(path.c_str());
                if (!row.newFileHeld)
                    return;
                otherWriter = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
                static const auto real = reinterpret_cast<FlockFn>(dlsym(RTLD_NEXT, "flock"));
                if (otherWriter.valid())
                    real(otherWriter.get(), LOCK_EX | LOCK_NB);
            };
        }
        KvHeldWriteLocks::Outcome outcome =
            KvHeldWriteLocks::Instance()->Acquire(name, KvHeldWriteLocks::Use::Write);
        {
            std::lock_guard<std::mutex> lock(g_stepMutex);
            EXPECT_FALSE(g_step) << "the step never ran: the library locked no file of that name";
            g_step = nullptr;
        }
        ASSERT_TRUE(outcome.problem.empty()) << outcome.problem;
        EXPECT_EQ(outcome.holder != nullptr, row.taken);
        EXPECT_EQ(outcome.refused, !row.taken);
        if (row.taken) {
            // What is held is the file at the name: another description cannot lock it.
            UniqueFd other(::open(path.c_str(), O_RDWR | O_CLOEXEC));
            ASSERT_TRUE(other.valid()) << "no file at the name";
            static const auto real = reinterpret_cast<FlockFn>(dlsym(RTLD_NEXT, "flock"));
            EXPECT_NE(real(other.get(), LOCK_EX | LOCK_NB), 0);
            EXPECT_EQ(errno, EWOULDBLOCK);
        }
        outcome.holder.reset();
        otherWriter = UniqueFd();
        ::unlink(path.c_str());
    }
}

}  // namespace held_lock_window
}  // namespace
