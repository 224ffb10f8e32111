// Whole writes to a descriptor the caller named, which may be a pipe or FIFO whose reader goes
// away: the write then fails with EPIPE instead of killing the process with SIGPIPE. Only the
// calling thread's signal mask is touched, and only for the time of the write; the process's
// signal dispositions are never changed.
#pragma once

#include <cstddef>

class KvDescriptorWriter {
public:
    // Writes all `size` bytes (retrying short writes and interruptions); false, with errno set,
    // when a write fails. The SIGPIPE a vanished reader raises is taken away again, unless one
    // was already pending for the thread (it then merged into that one); one pending for the
    // whole process stays. The thread's signal mask is restored as it was.
    static bool WriteAll(int fd, const void* data, std::size_t size);
    // Writes the `size` bytes with one write (retried only when interrupted before any byte went),
    // guarded from SIGPIPE as WriteAll is; false, with errno set, when it fails or lands short
    // (ENOSPC then: the rest is never sent in a second write).
    static bool WriteOnce(int fd, const void* data, std::size_t size);
};
