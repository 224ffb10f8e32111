#include "harness/SyscallAnswer.h"

#if defined(__SANITIZE_THREAD__)

#include <sanitizer/tsan_interface.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdarg>

namespace kvtest {

namespace {

char gAnswers;
char gQuestions;

template <class Function>
Function nextDefinition(const char* name)
{
    return reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
}

// umockdev's preload looks up the C library's function behind each of its wrappers with dlsym()
// the first time that wrapper runs, and dlsym() takes the dynamic loader's lock. ThreadSanitizer's
// symbolizer, the first time it describes a report (a suppressed one too), reads every loaded
// library with lstat, readlink, open, read and close from inside dl_iterate_phdr(), which holds the
// loader's list lock. A dlopen() on another thread at that moment (GStreamer loading a plugin)
// holds the loader's lock and waits for the list lock, so a wrapper's first lookup there hangs
// both threads for good. Each of those wrappers runs once here, before main() and before any other
// thread, and needs no lookup afterwards.
void resolvePreloadWrappers()
{
    const char* const path = "/proc/self/exe";
    struct stat status {};
    char target[PATH_MAX];
    [[maybe_unused]] const int found = ::lstat(path, &status);
    [[maybe_unused]] const ssize_t length = ::readlink(path, target, sizeof(target));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char byte = 0;
        [[maybe_unused]] const ssize_t count = ::read(fd, &byte, 1);
        ::close(fd);
    }
}

const bool gPreloadWrappersResolved = (resolvePreloadWrappers(), true);

}  // namespace

void SyscallAnswer::publish()
{
    __tsan_release(&gAnswers);
}

void SyscallAnswer::takeUp()
{
    __tsan_acquire(&gAnswers);
}

void SyscallAnswer::ask()
{
    __tsan_release(&gQuestions);
}

void SyscallAnswer::takeQuestion()
{
    __tsan_acquire(&gQuestions);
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
    kvtest::SyscallAnswer::ask();
    const int result = next(fd, request, argument);
    kvtest::SyscallAnswer::takeUp();
    return result;
}

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    static const auto next = kvtest::nextDefinition<ssize_t (*)(int, void*, size_t)>("read");
    kvtest::SyscallAnswer::ask();
    const ssize_t result = next(fd, buffer, count);
    kvtest::SyscallAnswer::takeUp();
    return result;
}

extern "C" ssize_t write(int fd, const void* buffer, size_t count)
{
    static const auto next = kvtest::nextDefinition<ssize_t (*)(int, const void*, size_t)>("write");
    kvtest::SyscallAnswer::ask();
    const ssize_t result = next(fd, buffer, count);
    kvtest::SyscallAnswer::takeUp();
    return result;
}

#endif
