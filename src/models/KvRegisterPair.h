// A 32-bit value held in two 16-bit registers, the first holding the upper half, reached through
// the word read and write of whichever register space holds it (MCU registers, AP1302 host
// registers over the extension unit, AP1302 registers over the I2C tunnel).
#pragma once

#include <cstdint>
#include <functional>

namespace KvRegisterPair {

using ReadWord = std::function<int(uint16_t reg, uint16_t& value)>;
using WriteWord = std::function<int(uint16_t reg, uint16_t value)>;

// What a failed write of the upper half means for the lower one.
enum class Writes : uint8_t {
    BothHalves,     // the lower half is written anyway
    StopAtFailure,  // nothing is written after the failed upper half
};

// Reads the upper register, then (once that succeeded) the lower one: 0, or -1 with `value`
// untouched.
int Read(const ReadWord& read, uint16_t upperReg, uint16_t lowerReg, uint32_t& value);
// Writes the upper half to `upperReg`, then the lower half to `lowerReg`: 0, or -1 when a write
// failed.
int Write(const WriteWord& write, uint16_t upperReg, uint16_t lowerReg, uint32_t value, Writes writes);

}  // namespace KvRegisterPair
