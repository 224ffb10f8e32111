#include "harness/SyscallAnswer.h"

#if defined(__SANITIZE_THREAD__)

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>
#include <sys/types.h>

#include <cstdarg>

namespace kvtest {

namespace {

char gAnswers;

template <class Function>
Function nextDefinition(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

void SyscallAnswer::publish()
{
    __tsan_release(&gAnswers);
}

void SyscallAnswer::takeUp()
{
    __tsan_acquire(&gAnswers);
}

}  // namespace kvtest

// In front of umockdev's preload (the next definition), in this program and the libraries it loads.
extern "C" int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void* argument = va_arg(args, void*);
    va_end(args);
    static const auto next = kvtest::nextDefinition<int (*)(int, unsigned long, void*)>("ioctl");
    const int result = next(fd, request, argument);
    kvtest::SyscallAnswer::takeUp();
    return result;
}

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto next = kvtest::nextDefinition<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t result = next(fd, buffer, count);
    kvtest::SyscallAnswer::takeUp();
    return result;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    static const auto next = kvtest::nextDefinition<ssize_t (*)(int, const void*, size_t)>("write");
    const ssize_t result = next(fd, buffer, count);
    kvtest::SyscallAnswer::takeUp();
    return result;
}

#endif
