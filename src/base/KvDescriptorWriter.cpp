#include "base/KvDescriptorWriter.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>

namespace {

// Whether SIGPIPE is pending for the calling thread itself, not for the whole process: the
// thread's own set is in its /proc status ("SigPnd", beside "ShdPnd" for the process's). When
// that cannot be read, sigpending() tells whether one is pending for either.
bool PendingForThread()
{
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) != 1)
        return false;
    const int saved = errno;
    bool own = true;
    if (std::FILE* status = std::fopen("/proc/thread-self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof(line), status) != nullptr) {
            unsigned long long mask = 0;
            if (std::sscanf(line, "SigPnd: %llx", &mask) == 1) {
                own = (mask >> (SIGPIPE - 1) & 1) != 0;
                break;
            }
        }
        std::fclose(status);
    }
    errno = saved;
    return own;
}

// Blocks SIGPIPE in the calling thread while it lives. A SIGPIPE a write raises is sent to the
// writing thread and stays pending there; TakeRaised() removes exactly that one. One already
// pending for the thread when the guard began is the caller's: the write's merges into it, and it
// stays. One pending for the whole process is not the thread's and stays as well (a thread's own
// signals are taken before the process's). The old mask comes back at the end, with errno as the
// guarded work left it.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &old) == 0;
        pendingBefore = blocked && PendingForThread();
    }
    ~SigpipeBlock()
    {
        const int saved = errno;
        if (blocked)
            pthread_sigmask(SIG_SETMASK, &old, nullptr);
        errno = saved;
    }
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    bool Blocked() const { return blocked; }

    void TakeRaised() const
    {
        if (!blocked || pendingBefore || !PendingForThread())
            return;
        const int saved = errno;
        const timespec noWait{};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
        }
        errno = saved;
    }

private:
    sigset_t pipeOnly;
    sigset_t old;
    bool blocked = false;
    bool pendingBefore = true;
};

}  // namespace

bool KvDescriptorWriter::WriteAll(int fd, const void* data, std::size_t size)
{
    SigpipeBlock block;
    if (!block.Blocked())
        return false;
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0 && errno == EPIPE)
            block.TakeRaised();
        if (written <= 0) {
            if (written == 0)
                errno = EIO;
            return false;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

bool KvDescriptorWriter::WriteOnce(int fd, const void* data, std::size_t size)
{
    SigpipeBlock block;
    if (!block.Blocked())
        return false;
    ssize_t written = -1;
    do {
        written = write(fd, data, size);
    } while (written < 0 && errno == EINTR);
    if (written < 0 && errno == EPIPE)
        block.TakeRaised();
    if (written < 0)
        return false;
    if (static_cast<std::size_t>(written) != size) {
        errno = ENOSPC;
        return false;
    }
    return true;
}
