// An image file read once, whole, into memory, for the judges and the writers to work from the
// same bytes. Only a regular file is read: a FIFO (never waited on: opened without waiting, then
// looked at on the open descriptor), a folder, a device such as /dev/zero (or a link to one) and a
// socket are refused, as are an empty file and one larger than the caller's bound, by its size
// before any of it is read (a sparse file of 4 GB costs nothing). One byte more than the file's
// size is asked for, so a file that grows while it is read is refused too, never cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavelo-base/KvBaseFiles.h"

class KvImageFile {
public:
    // True with `bytes` holding the file; false with `bytes` empty, `reason` telling why and
    // `problem` saying it ("cannot open PATH: No such file or directory", "PATH is a FIFO, not an
    // image file", "the file is empty", "PATH is N bytes, more than an image can hold (M bytes)").
    static bool Read(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, KvImageFileReason& reason,
                     std::string& problem);

    // "a directory", "a FIFO", "a device", "a socket" or "not a regular file".
    static std::string TypeName(unsigned mode);
};
