/*
 * Reads register addresses and values given in decimal or as 0x-prefixed hex into 64-bit unsigned
 * numbers, checks them against a byte width, and writes them back as zero-padded hex.
 */
#include "RegisterNumber.h"

#include <charconv>
#include <cstdio>

#include "CommandError.h"

namespace kavelo {

uint64_t RegisterNumber::Parse(const std::string& what, const std::string& text)
{
    // "0x" on its own is not taken as hex; it then fails as a decimal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    uint64_t value = 0;
    const auto [stop, error] = std::from_chars(begin, end, value, hex ? 16 : 10);
    // Empty text, trailing characters ("12g") and a sign all fail as not a number. A value past 64
    // bits still parses to the end, so it reaches the next check and is refused as too large.
    if (begin == end || stop != end || error == std::errc::invalid_argument)
        throw CommandError(kExitUsage, what + " \"" + text + "\" is not a number (write it as 0x3000 or 12288)");
    if (error == std::errc::result_out_of_range)
        throw CommandError(kExitRefused, what + " " + text + " is too large");
    return value;
}

uint64_t RegisterNumber::ParseAtMost(const std::string& what, const std::string& text, uint64_t maximum,
                                     const std::string& limit)
{
    const uint64_t value = Parse(what, text);
    if (value > maximum)
        throw CommandError(kExitRefused, what + " " + text + " does not fit " + limit + " (at most " +
                                             Hex(maximum, 0) + "); nothing was sent to the camera");
    return value;
}

uint64_t RegisterNumber::MaximumOf(int bytes)
{
    // Eight or more bytes return UINT64_MAX directly, since shifting a 64-bit value by 64 is
    // undefined; 2 bytes give 0xffff.
    return bytes >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * bytes)) - 1;
}

std::string RegisterNumber::Hex(uint64_t value, int bytes)
{
    char text[24];
    // Padded to two digits per byte: Hex(0x30, 2) is "0x0030", and 0 bytes give no padding.
    std::snprintf(text, sizeof text, "0x%0*llx", 2 * bytes, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace kavelo
