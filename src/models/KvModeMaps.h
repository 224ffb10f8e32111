// Mode value tables of the maker's camera families: the interface's mode value indexes the table
// and gives the register word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr std::array<uint16_t, 3> AE_MODE_MAP = {0x0000, 0x000C, 0x0009};
inline constexpr std::array<uint16_t, 2> AWB_MODE_MAP = {0x0007, 0x000F};
inline constexpr std::array<uint16_t, 5> EFFECT_MODE_MAP = {0x0000, 0x0003, 0x0006, 0x0007, 0x000F};
inline constexpr std::array<uint16_t, 4> FLICK_MODE_MAP = {0x0000, 0x3201, 0x3C01, 0x000E};
inline constexpr std::array<uint16_t, 2> EHDR_MODE_MAP = {0x0001, 0x7FFF};

// A mode table as the property code sees it.
struct KvModeMap {
    const uint16_t* words;
    std::size_t size;

    template <std::size_t N>
    constexpr KvModeMap(const std::array<uint16_t, N>& map) : words(map.data()), size(N)
    {
    }

    // The mode whose word this is, or -1.
    int IndexOf(uint16_t word) const
    {
        for (std::size_t i = 0; i < size; ++i) {
            if (words[i] == word)
                return static_cast<int>(i);
        }
        return -1;
    }
};
