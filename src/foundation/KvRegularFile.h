// A regular file read whole under a size bound. Nothing else is read: a FIFO is neither waited on
// nor read, a device such as /dev/zero is not even opened, and a path swapped for either between
// the look and the open is caught on the open descriptor. A file larger than the bound is refused
// by its size, unread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class KvRegularFile {
public:
    enum class Result {
        kRead,        // `text` holds the whole file (`size` bytes, at most the bound)
        kNotOpened,   // the path could not be opened or read
        kNotRegular,  // the path names a directory, a device, a FIFO or a socket
        kTooLarge,    // more than `maxBytes` bytes; `text` is empty
    };

    // Reads the regular file at `path` into `text` when it holds at most `maxBytes` bytes. `size`
    // is the size found: the file's own, or `maxBytes` + 1 when it grew past the bound while read.
    static Result Read(const std::string& path, std::size_t maxBytes, std::string& text, std::uint64_t& size);
};
