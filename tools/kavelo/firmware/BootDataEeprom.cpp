#include "firmware/BootDataEeprom.h"

#include <algorithm>

#include "KvRegisterApi.h"

namespace kavelo {

namespace {

constexpr uint8_t kLowerHalf = 0x54;    // offsets 0x00000-0x0FFFF; 0x55 holds the rest
constexpr uint32_t kHalfSize = 0x10000;
constexpr uint8_t kOffsetLength = 2;
constexpr size_t kHeaderSize = 125;
constexpr size_t kChunk = 128;          // one read stays inside one page, so inside one half

}  // namespace

bool BootDataEeprom::HoldsBody(const std::shared_ptr<KvCamera>& camera, const std::vector<uint8_t>& image)
{
    std::vector<uint8_t> chunk(kChunk);
    for (size_t offset = kHeaderSize; offset < image.size();) {
        // Up to the next page boundary, so that a read never crosses from one half into the other.
        const size_t length = std::min(kChunk - offset % kChunk, image.size() - offset);
        const auto device = static_cast<uint8_t>(kLowerHalf + offset / kHalfSize);
        if (KvGenericI2CRead(camera, device, kOffsetLength, static_cast<uint32_t>(offset % kHalfSize),
                             static_cast<uint16_t>(length), chunk.data()) < 0)
            return false;
        if (!std::equal(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(length),
                        image.begin() + static_cast<std::ptrdiff_t>(offset)))
            return false;
        offset += length;
    }
    return true;
}

}  // namespace kavelo
