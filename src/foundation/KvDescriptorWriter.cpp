#include "foundation/KvDescriptorWriter.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace {

// Blocks SIGPIPE in the calling thread while it lives. A SIGPIPE raised meanwhile stays pending;
// TakeRaised() removes it, unless one was pending already when the guard began, which belongs to
// the caller. The old mask comes back at the end, with errno as the guarded work left it.
class SigpipeBlock {
public:
    SigpipeBlock()
    {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        blocked = pthread_sigmask(SIG_BLOCK, &pipeOnly, &old) == 0;
        sigset_t pending;
        sigemptyset(&pending);
        pendingBefore = sigpending(&pending) != 0 || sigismember(&pending, SIGPIPE) == 1;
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
        if (!blocked || pendingBefore)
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
