// A firmware image file read once, whole, under the bound of the largest image any upgrader takes
// (the base's image file reader, KvImageFile, with the camera's bound).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kavelo-base/KvBaseFiles.h"

class KvFirmwareImageFile {
public:
    // The largest image any upgrader takes: an FX20 combined image at both parts' limits.
    static uint64_t LargestImage();

    // True with `bytes` holding the file; false with `bytes` empty and `problem` saying why
    // (KvImageFile::Read).
    static bool Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem);
    // The same under a smaller bound of one upgrader; `tooLarge` tells a refusal by size.
    static bool Read(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes, std::string& problem,
                     bool& tooLarge);
};
