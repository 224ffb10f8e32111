// The frame timestamp of the camera families' boards, eight bytes most significant first: whole
// seconds as a signed 32-bit count, then the fraction of a second as an unsigned 32-bit count of
// 2^-32 s. Decoded in single precision, as the boards' users have always seen it.
#pragma once

#include <array>
#include <cstdint>

float KvDecodeTimestamp(const std::array<uint8_t, 8>& bytes);
