// A file the caller names, opened for reading without waiting: a FIFO that has no writer would
// hold a blocking open for ever. Reads do wait, so a FIFO whose writer is there gives what it
// writes; one without a writer reads as empty at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <sys/stat.h>

#include "base/UniqueFd.h"

class KvInputFile {
public:
    // False when `path` cannot be opened for reading.
    bool Open(const std::string& path);
    bool IsOpen() const { return m_fd.valid(); }

    // Reads up to `count` bytes into `target`: fewer only at the end of the input or at a failed
    // read (then Failed()). The count read.
    std::size_t Read(void* target, std::size_t count);
    bool Failed() const { return m_failed; }
    // The open input's own status (type, size), whatever its path names by now; false when unknown.
    bool Status(struct stat& status) const;

    // The input's size where it has one (a regular file's), read back to its start; -1 for a pipe,
    // which cannot seek. A device such as /dev/zero gives 0.
    std::int64_t Size();
    // Moves `count` bytes on without reading them; false for a pipe, which cannot seek.
    bool Skip(std::uint64_t count);

private:
    UniqueFd m_fd;
    bool m_failed = false;
};
