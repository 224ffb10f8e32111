// An image file read once, whole, into memory, for the judges and the upgraders to work from the
// same bytes. Only a regular file is read: a FIFO (never waited on: opened without waiting, then
// looked at on the open descriptor), a folder, a device such as /dev/zero (or a link to one) and a
// socket are refused, as are an empty file and one larger than any image an upgrader takes, by its
// size before any of it is read (a sparse file of 4 GB costs nothing). One byte more than the bound
// is asked for, so a file that grows while it is read is refused too, never cut.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KvFirmwareImageFile {
public:
    // The largest image any upgrader takes: an FX20 combined image at both parts' limits.
    static uint64_t LargestImage();

    // True with `bytes` holding the file; false with `bytes` empty and `problem` saying why
    // ("cannot open PATH: No such file or directory", "PATH is a FIFO, not an image file", "the
    // file is empty", "PATH is N bytes, more than an image can hold (M bytes)").
    static bool Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem);
    // The same under a smaller bound of one upgrader; `tooLarge` tells a refusal by size.
    static bool Read(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string& problem,
                     bool& tooLarge);

    // "a directory", "a FIFO", "a device", "a socket" or "not a regular file".
    static std::string TypeName(unsigned mode);
};
