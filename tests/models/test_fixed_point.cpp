// The fixed-point register encodings, as the three camera families use them: the same codec
// with the family's offset, sign rule and place of the offset.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "models/KvFixedPoint.h"

namespace {

using OffsetOn = KvFixedPoint::OffsetOn;

struct Case {
    const char* name;
    KvFixedPoint codec;
    double value;
    uint16_t word;
};

// value -> word and back.
const Case kRoundTrips[] = {
    // DRA: plain s4.12, s8.8 and unsigned 8.8 on AP1302 registers.
    {"dra brightness -0.5", KvFixedPoint::S4_12(), -0.5, 0xF800},
    {"dra contrast 5", KvFixedPoint::S4_12(), 5.0, 0x5000},
    {"dra brightness -1", KvFixedPoint::S4_12(), -1.0, 0xF000},
    {"dra zoom 8", KvFixedPoint::U8_8(), 8.0, 0x0800},
    {"dra backlight 15.5", KvFixedPoint::S8_8().WithLargestPositive(15), 15.5, 0x0F80},
    {"dra backlight -1", KvFixedPoint::S8_8().WithLargestPositive(15), -1.0, 0xFF00},
    // DRO: offsets taken off the decoded value.
    {"dro brightness 1", KvFixedPoint::S4_12(1), 1.0, 0x2000},
    {"dro brightness -1", KvFixedPoint::S4_12(1), -1.0, 0x0000},
    {"dro contrast 5", KvFixedPoint::S4_12(5).WithLargestPositive(15), 5.0, 0xA000},
    {"dro backlight 15", KvFixedPoint::S8_8(15).WithLargestPositive(128), 15.0, 0x1E00},
    {"dro pan 0.5", KvFixedPoint::U8_8(), 0.5, 0x0080},
    // QAPU: offsets taken off the word.
    {"qapu brightness -1", KvFixedPoint::S4_12(1, OffsetOn::Word), -1.0, 0x0000},
    {"qapu brightness 0", KvFixedPoint::S4_12(1, OffsetOn::Word), 0.0, 0x1000},
    {"qapu brightness 0.5", KvFixedPoint::S4_12(1, OffsetOn::Word), 0.5, 0x1800},
    {"qapu brightness 1", KvFixedPoint::S4_12(1, OffsetOn::Word), 1.0, 0x2000},
    {"qapu contrast -5", KvFixedPoint::S4_12(5, OffsetOn::Word), -5.0, 0x0000},
    {"qapu contrast 0", KvFixedPoint::S4_12(5, OffsetOn::Word), 0.0, 0x5000},
    {"qapu contrast 5", KvFixedPoint::S4_12(5, OffsetOn::Word), 5.0, 0xA000},
    {"qapu saturation 5", KvFixedPoint::S4_12(), 5.0, 0x5000},
    {"qapu sharpness 2", KvFixedPoint::S4_12(2, OffsetOn::Word), 2.0, 0x4000},
    {"qapu denoise 0", KvFixedPoint::S4_12(2, OffsetOn::Word), 0.0, 0x2000},
    {"qapu gamma 7.9 reads back truncated", KvFixedPoint::S4_12(), 7.899902343750, 0x7E66},
    {"qapu backlight -15", KvFixedPoint::S8_8(15).WithLargestPositive(128), -15.0, 0x0000},
    {"qapu backlight 0", KvFixedPoint::S8_8(15).WithLargestPositive(128), 0.0, 0x0F00},
    {"qapu zoom 1.5", KvFixedPoint::U8_8(), 1.5, 0x0180},
};

TEST(FixedPoint, EncodesAndDecodesTheFamiliesEdgeValues)
{
    for (const Case& c : kRoundTrips) {
        EXPECT_EQ(c.codec.Encode(c.value), c.word) << c.name;
        EXPECT_DOUBLE_EQ(c.codec.Decode(c.word), c.value) << c.name;
    }
}

// Writers truncate toward zero; readers give the truncated value back.
TEST(FixedPoint, WritersTruncateTowardZero)
{
    EXPECT_EQ(KvFixedPoint::S4_12().Encode(0.4), 0x0666);
    EXPECT_DOUBLE_EQ(KvFixedPoint::S4_12().Decode(0x0666), 1638.0 / 4096.0);
    EXPECT_EQ(KvFixedPoint::S4_12().Encode(7.9), 0x7E66);
    // -0.3 x 4096 = -1228.8 -> -1228, not -1229.
    EXPECT_EQ(KvFixedPoint::S4_12().Encode(-0.3), static_cast<uint16_t>(-1228));
    EXPECT_EQ(KvFixedPoint::U8_8().Encode(1.999), 0x01FF);
    // Nothing a register cannot hold reaches the integer conversion.
    EXPECT_EQ(KvFixedPoint::S4_12().Encode(std::nan("")), 0);
    EXPECT_EQ(KvFixedPoint::S8_8().Encode(1e300), 0);
}

// The sign rules differ only above the positive range, where the families read differently.
TEST(FixedPoint, SignRules)
{
    // Two's complement s8.8: 0x80 is -128; DRO and QAPU keep 128 positive; DRA's backlight turns
    // every high byte above 15 negative.
    EXPECT_DOUBLE_EQ(KvFixedPoint::S8_8().Decode(0x8000), -128.0);
    EXPECT_DOUBLE_EQ(KvFixedPoint::S8_8().WithLargestPositive(128).Decode(0x8000), 128.0);
    EXPECT_DOUBLE_EQ(KvFixedPoint::S8_8().WithLargestPositive(128).Decode(0x8100), -127.0);
    EXPECT_DOUBLE_EQ(KvFixedPoint::S8_8().WithLargestPositive(15).Decode(0x1000), -240.0);
    // DRO contrast reads its integer part unsigned, QAPU after taking the offset off the word.
    EXPECT_DOUBLE_EQ(KvFixedPoint::S4_12(5).WithLargestPositive(15).Decode(0xF000), 10.0);
    EXPECT_DOUBLE_EQ(KvFixedPoint::S4_12(5, OffsetOn::Word).Decode(0xF000), -6.0);
    EXPECT_DOUBLE_EQ(KvFixedPoint::S4_12(1).Decode(0x8000), -9.0);
    EXPECT_DOUBLE_EQ(KvFixedPoint::S4_12(1, OffsetOn::Word).Decode(0x8000), 7.0);
    EXPECT_DOUBLE_EQ(KvFixedPoint::U8_8().Decode(0xFFFF), 255.0 + 255.0 / 256.0);
}

TEST(FixedPoint, SaturationKeepsWordsPositive)
{
    EXPECT_EQ(KvFixedPoint::SaturatePositive(KvFixedPoint::S8_8().Encode(128.0)), 0x7FFF);
    EXPECT_EQ(KvFixedPoint::SaturatePositive(KvFixedPoint::S4_12().Encode(8.0)), 0x7FFF);
    EXPECT_DOUBLE_EQ(KvFixedPoint::S4_12().Decode(0x7FFF), 7.999755859375);
    EXPECT_EQ(KvFixedPoint::SaturatePositive(0x7FFF), 0x7FFF);
    EXPECT_EQ(KvFixedPoint::SaturatePositive(0x4000), 0x4000);
}

}  // namespace
