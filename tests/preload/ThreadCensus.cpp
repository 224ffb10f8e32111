// Preloaded into the test processes of the normal build and every program they start: the first
// time a process of a test starts a thread, the test's name goes on a line of the census file
// KVTEST_THREAD_CENSUS. A thread counts when the code under test, GStreamer or the test starts it;
// the threads other libraries start for their own upkeep do not: the simulated world's (umockdev's
// test bed, whose worker answers every device request) and libusb's event thread, which
// libusb_init starts and which the SDK's synchronous transfers never hand work to. tests/threads/census_check.sh compares the census with the
// tests the ThreadSanitizer build runs.
//
// A test's name comes from KVTEST_TEST_NAME when the test or a process above it set it; in a test
// program of tests/<folder>/ run for one case (--gtest_filter=Suite.Case), it is "<folder>.Suite.Case",
// and it is handed on to the programs that process starts.
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using CreateFn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

constexpr const char* kNameVariable = "KVTEST_TEST_NAME";
constexpr const char* kCensusVariable = "KVTEST_THREAD_CENSUS";

std::atomic<bool> gCounted{false};

CreateFn realCreate()
{
    static const auto real = reinterpret_cast<CreateFn>(dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

std::string readWhole(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "kavelo.Suite.Case" for `.../tests/test_kavelo --gtest_filter=Suite.Case`; empty otherwise.
std::string gtestCaseName()
{
    const std::string arguments = readWhole("/proc/self/cmdline");
    const std::string option = "--gtest_filter=";
    std::string filter;
    for (size_t start = 0; start < arguments.size();) {
        const size_t end = arguments.find('\0', start);
        const std::string argument = arguments.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (argument.compare(0, option.size(), option) == 0) {
            filter = argument.substr(option.size());
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (filter.empty() || filter.find_first_of("*?:-") != std::string::npos) {
        return {};
    }
    char program[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", program, sizeof(program) - 1);
    if (length <= 0) {
        return {};
    }
    const std::string path(program, static_cast<size_t>(length));
    const std::string base = path.substr(path.rfind('/') + 1);
    const std::string prefix = "test_";
    if (base.compare(0, prefix.size(), prefix) != 0) {
        return {};
    }
    return base.substr(prefix.size()) + "." + filter;
}

// Runs before main, while the process has one thread: the name reaches the environment that the
// programs the test starts inherit.
__attribute__((constructor)) void nameThisProcess()
{
    if (std::getenv(kCensusVariable) == nullptr || std::getenv(kNameVariable) != nullptr) {
        return;
    }
    const std::string name = gtestCaseName();
    if (!name.empty()) {
        setenv(kNameVariable, name.c_str(), 1);
    }
}

bool startedForALibrarysUpkeep()
{
    void* frames[64];
    const int count = backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[i], &info) == 0 || info.dli_fname == nullptr) {
            continue;
        }
        if (std::strstr(info.dli_fname, "libumockdev.so") != nullptr ||
            std::strstr(info.dli_fname, "libusb-1.0.so") != nullptr) {
            return true;
        }
    }
    return false;
}

void count()
{
    const char* census = std::getenv(kCensusVariable);
    const char* name = std::getenv(kNameVariable);
    if (census == nullptr || name == nullptr || *name == '\0' || gCounted.load()) {
        return;
    }
    if (startedForALibrarysUpkeep() || gCounted.exchange(true)) {
        return;
    }
    const std::string line = std::string(name) + "\n";
    const int fd = open(census, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        // One write of a short line to a file opened for appending: lines of processes writing at
        // once do not mix.
        (void)!write(fd, line.data(), line.size());
        close(fd);
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                                                                     void* (*start)(void*), void* argument)
{
    const CreateFn real = realCreate();
    if (real == nullptr) {
        return EAGAIN;
    }
    count();
    return real(thread, attributes, start, argument);
}
