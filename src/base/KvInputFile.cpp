/*
 * Wraps one descriptor for reading a caller's file. Open takes it with O_NONBLOCK so that a FIFO
 * without a writer cannot stall the open, then clears that flag so reads block as usual. Read
 * loops until it has the count, reaches the end or fails, and records a failure in m_failed. Size
 * and Skip seek on the same descriptor.
 */
#include "base/KvInputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

bool KvInputFile::Open(const std::string& path)
{
    // Cleared first so a failure from an earlier file does not carry over to this one.
    m_failed = false;
    m_fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!m_fd)
        return false;
    // Open, the reads may wait again: for a writer's bytes, not for a writer to come.
    const int flags = ::fcntl(m_fd.get(), F_GETFL);
    // If the flag cannot be cleared, the descriptor is closed and Open fails, rather than leaving
    // reads that would not wait.
    if (flags < 0 || ::fcntl(m_fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
        m_fd.reset();
        return false;
    }
    return true;
}

std::size_t KvInputFile::Read(void* target, std::size_t count)
{
    auto* bytes = static_cast<unsigned char*>(target);
    std::size_t filled = 0;
    // A short read does not end the loop: it keeps reading until `count` is filled, a read returns
    // 0 at the end of input, or a read fails. Interrupted reads are retried.
    while (m_fd && filled < count) {
        const ssize_t got = ::read(m_fd.get(), bytes + filled, count - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            m_failed = true;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    return filled;
}

bool KvInputFile::Skip(std::uint64_t count)
{
    // Counts above INT64_MAX are refused before the cast to off_t could turn them negative.
    return count <= static_cast<std::uint64_t>(INT64_MAX) &&
           ::lseek(m_fd.get(), static_cast<off_t>(count), SEEK_CUR) >= 0;
}

std::int64_t KvInputFile::Size()
{
    const off_t end = ::lseek(m_fd.get(), 0, SEEK_END);
    // Seeks back to the start after measuring, so calling Size also moves the read position to 0.
    if (end < 0 || ::lseek(m_fd.get(), 0, SEEK_SET) != 0)
        return -1;
    return static_cast<std::int64_t>(end);
}

bool KvInputFile::Status(struct stat& status) const
{
    return m_fd && ::fstat(m_fd.get(), &status) == 0;
}
