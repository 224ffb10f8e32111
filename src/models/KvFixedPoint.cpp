/*
 * Converts between doubles and 16-bit register words. Encode adds the offset, splits integer and
 * truncated fraction, and keeps the low 16 bits. Decode strips the offset at the point the codec
 * chooses and reads large integer parts as negative.
 */
#include "models/KvFixedPoint.h"

#include <cmath>

namespace {

constexpr uint32_t kWordRange = 0x10000;
// Beyond this magnitude (and for NaN) no register word can hold the value.
constexpr double kLargestMagnitude = 65536.0;

}  // namespace

uint16_t KvFixedPoint::Encode(double value) const
{
    const double shifted = value + offset;
    if (!(std::fabs(shifted) < kLargestMagnitude))
        return 0;
    const double integerPart = std::trunc(shifted);
    const double scale = static_cast<double>(1u << fractionBits);
    // Example, s8.8: 1.5 gives 1*256 + 128 = 0x0180; -1.5 gives -256 - 128 = -384, kept as 0xFE80.
    const int64_t word = static_cast<int64_t>(integerPart) * (int64_t{1} << fractionBits) +
                         static_cast<int64_t>(std::trunc((shifted - integerPart) * scale));
    return static_cast<uint16_t>(static_cast<uint64_t>(word) & 0xFFFF);
}

double KvFixedPoint::Decode(uint16_t word) const
{
    uint32_t bits = word;
    if (offsetOn == OffsetOn::Word) {
        const uint16_t offsetWord = KvFixedPoint(fractionBits, largestPositive).Encode(offset);
        bits = (bits + kWordRange - offsetWord) % kWordRange;
    }
    int integerPart = static_cast<int>(bits >> fractionBits);
    // Example, s8.8 word 0xFE80: integer part 254 exceeds 127, so it reads as 254 - 256 = -2, plus
    // 0x80/256 gives -1.5.
    if (integerPart > largestPositive)
        integerPart -= static_cast<int>(kWordRange >> fractionBits);
    const uint32_t fractionMask = (1u << fractionBits) - 1;
    double value = integerPart + static_cast<double>(bits & fractionMask) / static_cast<double>(1u << fractionBits);
    if (offsetOn == OffsetOn::Value)
        value -= offset;
    return value;
}

uint16_t KvFixedPoint::SaturatePositive(uint16_t word)
{
    return (word & 0x8000) != 0 ? 0x7FFF : word;
}
