// The deterministic content of the frames the fake camera sources produce, shared by the plugin
// (which writes it) and the tests (which compute what frame N must hold).
//
// Raw frames: bytes 0..7 hold the frame number (little-endian), byte i >= 8 holds
// (i + 7 * n + seed) mod 251. JPEG frames: "FF D8", the frame number in bytes 2..9, the same
// pattern up to the last two bytes, "FF D9". Frames too short for the header hold only the pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace kvfake {

constexpr uint32_t kPatternPeriod = 251;

inline uint8_t PatternByte(size_t index, uint64_t frame, uint32_t seed)
{
    return static_cast<uint8_t>((index + 7 * (frame % kPatternPeriod) + seed) % kPatternPeriod);
}

// Writes the pattern into dst[from, to): the first period byte by byte, then by doubling copies.
inline void FillPattern(uint8_t* dst, size_t from, size_t to, uint64_t frame, uint32_t seed)
{
    size_t filled = from;
    for (; filled < to && filled < from + kPatternPeriod; ++filled)
        dst[filled] = PatternByte(filled, frame, seed);
    // The pattern repeats every period, so whole periods can be copied forward.
    size_t block = filled - from;
    while (filled < to) {
        const size_t chunk = (to - filled < block) ? to - filled : block;
        std::memcpy(dst + filled, dst + from, chunk);
        filled += chunk;
        block = filled - from;
        block -= block % kPatternPeriod;
    }
}

inline void StoreFrameNumber(uint8_t* dst, uint64_t frame)
{
    for (int i = 0; i < 8; ++i)
        dst[i] = static_cast<uint8_t>(frame >> (8 * i));
}

inline void FillFrame(uint8_t* dst, size_t size, uint64_t frame, uint32_t seed, bool jpeg)
{
    if (jpeg && size >= 12) {
        dst[0] = 0xFF;
        dst[1] = 0xD8;
        StoreFrameNumber(dst + 2, frame);
        FillPattern(dst, 10, size - 2, frame, seed);
        dst[size - 2] = 0xFF;
        dst[size - 1] = 0xD9;
    } else if (!jpeg && size >= 8) {
        StoreFrameNumber(dst, frame);
        FillPattern(dst, 8, size, frame, seed);
    } else {
        FillPattern(dst, 0, size, frame, seed);
    }
}

inline std::vector<uint8_t> ExpectedFrame(size_t size, uint64_t frame, uint32_t seed, bool jpeg)
{
    std::vector<uint8_t> bytes(size);
    FillFrame(bytes.data(), size, frame, seed, jpeg);
    return bytes;
}

// The frame number a frame carries in its header.
inline uint64_t FrameNumberOf(const uint8_t* bytes, bool jpeg)
{
    const uint8_t* header = jpeg ? bytes + 2 : bytes;
    uint64_t frame = 0;
    for (int i = 0; i < 8; ++i)
        frame |= static_cast<uint64_t>(header[i]) << (8 * i);
    return frame;
}

}  // namespace kvfake
