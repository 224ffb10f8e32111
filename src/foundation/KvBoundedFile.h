// A file read whole into memory, but never more of it than a bound: a file larger than the bound is
// refused by its size where it has one, and a path without a size (a character device such as
// /dev/zero, a pipe) is read up to one byte past the bound and no further, so an input without end
// cannot hold the caller. Nor is a FIFO's writer waited for: a FIFO without one reads as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class KvBoundedFile {
public:
    enum class Result {
        kRead,       // `content` holds the whole file (`size` bytes, at most the bound)
        kNotOpened,  // the path could not be opened for reading
        kTooLarge,   // more than `limit` bytes; `content` is empty
    };

    // Reads the file at `path` into `content` when it holds at most `limit` bytes. `size` is the
    // size found: the file's own where it has one, else the bytes read (at most `limit` + 1). A
    // read that fails part-way ends the file there, as the end of the file would.
    static Result Read(const std::string& path, std::size_t limit, std::vector<uint8_t>& content,
                       std::uint64_t& size);
};
