// Fixed-point encodings of the 16-bit ISP and MCU registers: s4.12, s8.8 and unsigned 8.8.
// A codec is data: the number of fraction bits, the largest integer part that still reads as
// positive, and an offset that the camera families add before encoding and take off after
// decoding. Writers truncate toward zero.
#pragma once

#include <cstdint>

class KvFixedPoint {
public:
    // Where a codec's offset is taken off when a word is decoded.
    enum class OffsetOn : uint8_t {
        Value,  // decode the word, then subtract the offset
        Word,   // subtract the encoded offset from the word (modulo 2^16), then decode
    };

    constexpr KvFixedPoint(uint8_t fractionBits, int largestPositive, double offset = 0.0,
                           OffsetOn offsetOn = OffsetOn::Value)
        : fractionBits(fractionBits), largestPositive(largestPositive), offset(offset), offsetOn(offsetOn)
    {
    }

    // Two's complement s4.12 and s8.8, and unsigned 8.8.
    static constexpr KvFixedPoint S4_12(double offset = 0.0, OffsetOn on = OffsetOn::Value)
    {
        return KvFixedPoint(12, 7, offset, on);
    }
    static constexpr KvFixedPoint S8_8(double offset = 0.0, OffsetOn on = OffsetOn::Value)
    {
        return KvFixedPoint(8, 127, offset, on);
    }
    static constexpr KvFixedPoint U8_8(double offset = 0.0) { return KvFixedPoint(8, 255, offset); }
    // The same codec with another sign rule: integer parts above `largest` read as negative.
    constexpr KvFixedPoint WithLargestPositive(int largest) const
    {
        return KvFixedPoint(fractionBits, largest, offset, offsetOn);
    }

    // (value + offset) in this format: integer part shifted up, fraction truncated toward zero,
    // kept to 16 bits. A sum that is not a number, or whose magnitude reaches 65536, gives 0.
    uint16_t Encode(double value) const;
    double Decode(uint16_t word) const;

    // A written word whose bit 15 is set is replaced by 0x7FFF, the largest positive word.
    static uint16_t SaturatePositive(uint16_t word);

private:
    uint8_t fractionBits;
    int largestPositive;
    double offset;
    OffsetOn offsetOn;
};
