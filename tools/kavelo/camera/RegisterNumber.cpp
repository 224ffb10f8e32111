/*
 * Reads the register commands' numbers as decimal or 0x hexadecimal through NumberText, and
 * formats them back as zero-padded hexadecimal. Parse and ParseAtMost share one reader: a
 * malformed text is a usage error, and a number over the bound is refused. The bound is either the
 * int64_t ceiling or the caller's maximum, and the message for ParseAtMost states the limit and
 * that nothing was sent.
 */
#include "camera/RegisterNumber.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/CommandError.h"
#include "program/NumberText.h"

namespace kavelo {

namespace {

[[noreturn]] void Malformed(const std::string& what, const std::string& text)
{
    throw CommandError(kExitUsage, what + " \"" + text + "\" is not a number (write it as 0x3000 or 12288)");
}

NumberText::Whole Read(const std::string& text, uint64_t maximum)
{
    // ReadWhole takes int64_t bounds, so even Parse refuses values above 2^63 - 1 as too large.
    const uint64_t most = std::min<uint64_t>(maximum, std::numeric_limits<int64_t>::max());
    return NumberText::ReadWhole(text, 0, static_cast<int64_t>(most), NumberText::Radix::DecimalOrHex);
}

}  // namespace

uint64_t RegisterNumber::Parse(const std::string& what, const std::string& text)
{
    const NumberText::Whole whole = Read(text, UINT64_MAX);
    if (whole.verdict == NumberText::Verdict::Malformed)
        Malformed(what, text);
    if (whole.verdict == NumberText::Verdict::Outside)
        throw CommandError(kExitRefused, what + " " + text + " is too large");
    return static_cast<uint64_t>(whole.value);
}

uint64_t RegisterNumber::ParseAtMost(const std::string& what, const std::string& text, uint64_t maximum,
                                     const std::string& limit)
{
    const NumberText::Whole whole = Read(text, maximum);
    if (whole.verdict == NumberText::Verdict::Malformed)
        Malformed(what, text);
    if (whole.verdict == NumberText::Verdict::Outside)
        throw CommandError(kExitRefused, what + " " + text + " does not fit " + limit + " (at most " +
                                             Hex(maximum, 0) + "); nothing was sent to the camera");
    return static_cast<uint64_t>(whole.value);
}

uint64_t RegisterNumber::MaximumOf(int bytes)
{
    // The shift is avoided from 8 bytes up, since shifting by 64 bits is undefined; for 2 bytes
    // the result is 0xffff.
    return bytes >= 8 ? UINT64_MAX : (uint64_t{1} << (8 * bytes)) - 1;
}

std::string RegisterNumber::Hex(uint64_t value, int bytes)
{
    char text[24];
    // The width is 2 x bytes digits: Hex(0x18, 1) gives "0x18" and Hex(0x265, 2) gives "0x0265".
    // Sixteen digits still fit in 24 bytes.
    std::snprintf(text, sizeof text, "0x%0*llx", 2 * bytes, static_cast<unsigned long long>(value));
    return text;
}

}  // namespace kavelo
