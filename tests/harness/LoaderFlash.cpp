/*
 * Keeps the flash cells in one byte vector that starts all 0xFF. Test-side write() and erase() set
 * cells directly, while program() keeps the erased-only rule and applies weak cells.
 */
#include "harness/LoaderFlash.h"

#include <algorithm>

namespace kvtest {

namespace {

constexpr std::uint8_t kErased = 0xFF;

}  // namespace

LoaderFlash::LoaderFlash(std::size_t size) : cells_(size, kErased) {}

Bytes LoaderFlash::read(std::uint32_t address, std::size_t length) const
{
    // In a 0x100-byte flash, reading 0x20 at 0xF0 ends at 0x100 and gives 16 bytes; an address at
    // or past the end gives none.
    const std::size_t end = std::min<std::size_t>(cells_.size(), address + length);
    return address < end ? Bytes(cells_.begin() + address, cells_.begin() + end) : Bytes{};
}

void LoaderFlash::write(std::uint32_t address, const Bytes& bytes)
{
    std::copy(bytes.begin(), bytes.end(), cells_.begin() + address);
}

void LoaderFlash::erase(std::uint32_t start, std::size_t count)
{
    std::fill(cells_.begin() + start, cells_.begin() + start + count, kErased);
}

bool LoaderFlash::erased(std::uint32_t address, std::size_t count) const
{
    return std::all_of(cells_.begin() + address, cells_.begin() + address + count,
                       [](std::uint8_t cell) { return cell == kErased; });
}

bool LoaderFlash::program(std::uint32_t address, std::uint8_t value)
{
    std::uint8_t& cell = cells_[address];
    // A programmed cell keeps its value; only erase() makes it programmable again.
    if (cell != kErased)
        return false;
    cell = value;
    // A weak cell has bit 0 flipped after programming, so 0x5A lands as 0x5B.
    if (std::find(weak_.begin(), weak_.end(), address) != weak_.end())
        cell ^= 0x01;
    return true;
}

void LoaderFlash::weakenCell(std::uint32_t address) { weak_.push_back(address); }

}  // namespace kvtest
