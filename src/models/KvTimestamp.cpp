/*
 * Decodes an eight-byte big-endian timestamp into seconds as a float.
 */
#include "models/KvTimestamp.h"

#include <cmath>

namespace {

uint32_t BigEndian32(const uint8_t* bytes)
{
    return (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
           (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
}

}  // namespace

float KvDecodeTimestamp(const std::array<uint8_t, 8>& bytes)
{
    const auto seconds = static_cast<int32_t>(BigEndian32(bytes.data()));
    const uint32_t fraction = BigEndian32(bytes.data() + 4);
    // Seconds 3 with fraction 0x80000000 give 3.5; float precision rounds the fraction away as the
    // seconds grow.
    return static_cast<float>(seconds) + static_cast<float>(fraction) * std::ldexp(1.0f, -32);
}
