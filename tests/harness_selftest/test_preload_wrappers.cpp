// umockdev's preload in front of file calls while another thread loads a library. ThreadSanitizer's
// symbolizer, the first time it describes a report, reads the loaded libraries (lstat, readlink,
// open, read, close) while it holds the loader's list lock; a plugin loading on another thread at
// that moment holds the loader's lock and waits for the list lock. A call that needed the loader's
// lock then would hang the test program for good.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include "harness/BuildTree.h"

namespace kvtest {
namespace {

bool waitFor(const std::atomic<int>& value, int expected, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (value.load() != expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return value.load() == expected;
}

void readTheProgramFile()
{
    const char* const path = "/proc/self/exe";
    struct stat status {};
    char target[PATH_MAX];
    EXPECT_EQ(::lstat(path, &status), 0);
    EXPECT_GT(::readlink(path, target, sizeof(target)), 0);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char magic[4] = {};
    EXPECT_EQ(::read(fd, magic, sizeof(magic)), 4);
    EXPECT_EQ(::close(fd), 0);
}

TEST(PreloadWrappers, FileCallsGoOnWhileAnotherThreadLoadsALibrary)
{
#if !defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "only ThreadSanitizer's symbolizer makes these calls under the loader's list lock";
#endif
    std::atomic<int> hold{0};
    std::atomic<int> reader{0};  // 1: go, 2: done
    setenv("KVTEST_LOADER_HOLD_STATE", std::to_string(reinterpret_cast<std::uintptr_t>(&hold)).c_str(), 1);
    // Started before the loader holds its lock: making a thread may need that lock too.
    std::thread files([&reader] {
        if (waitFor(reader, 1, std::chrono::seconds(10))) {
            readTheProgramFile();
            reader.store(2);
        }
    });
    std::thread loader([] {
        if (void* library = ::dlopen(KVTEST_LOADER_HOLD.c_str(), RTLD_NOW)) {
            ::dlclose(library);
        }
    });

    const bool held = waitFor(hold, 1, std::chrono::seconds(10));
    reader.store(1);
    const bool wentOn = held && waitFor(reader, 2, std::chrono::seconds(2));
    hold.store(2);
    loader.join();
    files.join();
    unsetenv("KVTEST_LOADER_HOLD_STATE");

    ASSERT_TRUE(held) << "the library's constructor did not run";
    EXPECT_TRUE(wentOn) << "lstat/readlink/open/read/close waited for a library being loaded";
}

}  // namespace
}  // namespace kvtest
