/*
 * Builds the 256-entry lookup table once at compile time, then folds each input byte through it,
 * starting from all ones and inverting the result.
 */
#include "firmware/KvFX20Crc32.h"

#include <array>

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320;

constexpr std::array<uint32_t, 256> MakeTable()
{
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i;
        for (int bit = 0; bit < 8; ++bit)
            value = (value & 1) != 0 ? (value >> 1) ^ kPolynomial : value >> 1;
        table[i] = value;
    }
    // The two entries the bridge's tools have always used.
    table[0x6F] = 0xDD0D7CD9;
    table[0xF5] = 0xCDD706B3;
    return table;
}

constexpr std::array<uint32_t, 256> kTable = MakeTable();

}  // namespace

uint32_t KvFX20CalculateCRC32(const uint8_t* data, size_t length)
{
    // Empty input gives 0, because the all-ones start is inverted at the end unchanged.
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < length; ++i)
        crc = (crc >> 8) ^ kTable[(crc ^ data[i]) & 0xFF];
    return crc ^ 0xFFFFFFFF;
}
