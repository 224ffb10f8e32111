// The numbers of the register commands, as i2cget and i2cset users write them: hexadecimal with
// 0x (0x3000) or decimal (12288, leading zeros decimal too). A text that is no such number is a usage error (status 2); a
// number that does not fit where it goes (an address beyond 7 bits, a register beyond its length,
// a value wider than its registers) is refused before the device is touched (status 4).
#pragma once

#include <cstdint>
#include <string>

namespace kavelo {

class RegisterNumber {
public:
    // The number `text` holds; `what` names it in the message ("the register"). Throws
    // CommandError (kExitUsage).
    static uint64_t Parse(const std::string& what, const std::string& text);
    // Parse, then at most `maximum`; `limit` says why ("a 7-bit I2C address"). Throws CommandError
    // (kExitUsage, kExitRefused).
    static uint64_t ParseAtMost(const std::string& what, const std::string& text, uint64_t maximum,
                                const std::string& limit);
    // The largest number `bytes` bytes hold (1, 2 or 4).
    static uint64_t MaximumOf(int bytes);
    // "0x3000" with 2 x `bytes` digits, lower case ("0x18" for one byte, "0x0265" for two).
    static std::string Hex(uint64_t value, int bytes);
};

}  // namespace kavelo
