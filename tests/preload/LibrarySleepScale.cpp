// Preloaded into the test processes and every program they start: the SDK's own pauses
// (KvPauseMicroseconds, which calls nanosleep) in a program that loads libKaveloSDK as a shared
// library are shortened by KVTEST_LIBRARY_SLEEP_DIVISOR (the tests' environment sets 1000; unset,
// nothing is shortened), as the harness's sleep log shortens them in the test programs themselves.
// A firmware write's erase and reset waits then take milliseconds in `kavelo` run by a test, where
// the simulated devices are ready at once. A test whose devices come back after a while of real
// time (the firmware machine's FX3 bridges) sets it to 1 for its programs. Every other caller of
// nanosleep (the test, GStreamer, the C library) sleeps as asked.
#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

using NanosleepFn = int (*)(const timespec*, timespec*);

NanosleepFn realNanosleep()
{
    static const auto real = reinterpret_cast<NanosleepFn>(dlsym(RTLD_NEXT, "nanosleep"));
    return real;
}

long divisor()
{
    static const long value = [] {
        const char* text = std::getenv("KVTEST_LIBRARY_SLEEP_DIVISOR");
        const long given = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
        return given > 0 ? given : 1L;
    }();
    return value;
}

bool isSdkLibrary(const void* address)
{
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    const char* slash = std::strrchr(info.dli_fname, '/');
    const char* name = slash != nullptr ? slash + 1 : info.dli_fname;
    return std::strncmp(name, "libKaveloSDK.so", std::strlen("libKaveloSDK.so")) == 0;
}

timespec divided(const timespec& asked)
{
    const long long ns = (static_cast<long long>(asked.tv_sec) * 1000000000LL + asked.tv_nsec) / divisor();
    timespec result{};
    result.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    result.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return result;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int nanosleep(const timespec* request, timespec* remaining)
{
    const NanosleepFn real = realNanosleep();
    if (real == nullptr) {
        return -1;
    }
    if (request == nullptr || divisor() == 1 || !isSdkLibrary(__builtin_return_address(0))) {
        return real(request, remaining);
    }
    const timespec shortened = divided(*request);
    return real(&shortened, remaining);
}
