/*
 * Reads a firmware image file whole through KvImageFile::Read; the default bound is the larger of
 * the FX20 builder's combined-image limit and its hex-text limit.
 */
#include "firmware/KvFirmwareImageFile.h"

#include <algorithm>

#include "base/KvImageFile.h"
#include "firmware/KvFX20ImageBuilder.h"

uint64_t KvFirmwareImageFile::LargestImage()
{
    return std::max<uint64_t>(KvFX20ImageBuilder::LargestCombinedImage(), KvFX20ImageBuilder::kLargestHexText);
}

bool KvFirmwareImageFile::Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& problem)
{
    bool tooLarge = false;
    return Read(path, LargestImage(), bytes, problem, tooLarge);
}

bool KvFirmwareImageFile::Read(const std::string& path, uint64_t limit, std::vector<uint8_t>& bytes,
                               std::string& problem, bool& tooLarge)
{
    KvImageFileReason reason = KvImageFileReason::None;
    const bool read = KvImageFile::Read(path, limit, bytes, reason, problem);
    // Only a TooLarge reason sets the flag, and the reason itself is not passed back.
    tooLarge = reason == KvImageFileReason::TooLarge;
    return read;
}
