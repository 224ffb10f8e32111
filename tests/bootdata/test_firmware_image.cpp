// The QAPU firmware image reader: the head, the section offsets, the optional records and the
// MCU type they give, and the refusal of images that are shorter than their own layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "FileScratch.h"
#include "firmware/KvQAPUFirmwareImage.h"
#include "harness/LogCapture.h"
#include "harness/QapuImageBuilder.h"

namespace {

using kvtest::Bytes;
using kvtest::QapuImageBuilder;
using Record = QapuImageBuilder::Record;

// Builds an image carrying both optional records, each filled with its own byte (24 bytes of 0xA1
// for the product, 40 of 0xCA for the calibration), so a test can tell from one byte which
// record's data an offset points at.
QapuImageBuilder WithRecords(uint32_t productAddress, uint32_t calibrationAddress = 0x1F800)
{
    QapuImageBuilder image;
    image.product = Record{productAddress, Bytes(24, 0xA1)};
    image.calibration = Record{calibrationAddress, Bytes(40, 0xCA)};
    return image;
}

TEST(FirmwareImage, ReadsHeadSectionsAndRecords)
{
    // A product address of 0x3FC00 is the one McuTypeFollowsTheProductAddress maps to KV_MCU_NXP,
    // so the last check of this test depends on it.
    const QapuImageBuilder image = WithRecords(0x3FC00, 0x3F800);
    KvQAPUFirmwareImage reader;
    ASSERT_EQ(reader.Parse(image.build()), 0);

    // A copy: packed fields do not bind to references.
    const FirmwareHeader head = reader.Header();
    EXPECT_THAT(head.version, ::testing::ElementsAre(24, 7, 1, 0));
    const uint32_t controlAddress = head.controlAddress, controlLength = head.controlLength;
    const uint32_t bootDataAddress = head.bootDataAddress, bootDataLength = head.bootDataLength;
    EXPECT_EQ(controlAddress, image.controlAddress);
    EXPECT_EQ(controlLength, image.control.size());
    EXPECT_EQ(bootDataAddress, image.bootDataAddress);
    EXPECT_EQ(bootDataLength, image.bootDataSection().size());
    // The control section starts right after the 20-byte head; a 19-byte image is refused as
    // shorter than that head.
    EXPECT_EQ(reader.ControlOffset(), 20u);
    EXPECT_EQ(reader.BootDataOffset(), image.bootDataOffset());
    EXPECT_EQ(reader.ProductRecordOffset(), image.productOffset());

    EXPECT_TRUE(reader.Product().present);
    EXPECT_EQ(reader.Product().address, 0x3FC00u);
    EXPECT_EQ(reader.Product().length, 24u);
    // Each record opens with an 8-byte head, so its data start 8 bytes past the record's offset;
    // the truncation test relies on the same 8.
    EXPECT_EQ(reader.Product().dataOffset, image.productOffset() + 8);
    EXPECT_TRUE(reader.Calibration().present);
    EXPECT_EQ(reader.Calibration().address, 0x3F800u);
    EXPECT_EQ(reader.Calibration().length, 40u);
    EXPECT_EQ(reader.Calibration().dataOffset, image.calibrationOffset() + 8);
    EXPECT_EQ(reader.Bytes()[reader.Calibration().dataOffset], 0xCA);
    EXPECT_EQ(reader.McuType(), KV_MCU_NXP);
}

TEST(FirmwareImage, McuTypeFollowsTheProductAddress)
{
    struct Case {
        const char* name;
        std::optional<uint32_t> productAddress;
        KV_MCU_TYPE type;
    };
    // Only 0x1FC00 and 0x3FC00 pick a maker; address 0 and a missing product record both give
    // KV_MCU_TI, and any other address gives KV_MCU_OTHER.
    const Case cases[] = {
        {"TI", 0x1FC00, KV_MCU_TI},
        {"NXP", 0x3FC00, KV_MCU_NXP},
        {"neither", 0x2000, KV_MCU_OTHER},
        {"address 0", 0, KV_MCU_TI},
        {"no product record", std::nullopt, KV_MCU_TI},
    };
    for (const Case& c : cases) {
        QapuImageBuilder image;
        // Without a product address the builder adds no product record, which is what the last
        // case needs.
        if (c.productAddress)
            image.product = Record{*c.productAddress, Bytes(8, 1)};
        KvQAPUFirmwareImage reader;
        ASSERT_EQ(reader.Parse(image.build()), 0) << c.name;
        EXPECT_EQ(reader.McuType(), c.type) << c.name;
    }
}

// Cut at every byte: a record counts only once its 8-byte head is there, and a record whose data
// are cut off, like a head or sections that are cut off, refuses the whole image.
TEST(FirmwareImage, TruncatedAtEveryByte)
{
    kvtest::LogCapture log;
    const QapuImageBuilder image = WithRecords(0x1FC00);
    const Bytes full = image.build();
    const size_t p = image.productOffset();
    const size_t k = image.calibrationOffset();
    // Every length from 0 to the full size is tried. Length p + 3 leaves the product head cut, so
    // parsing succeeds without that record. Length p + 8 keeps the head but cuts its 24 data
    // bytes, so the image is refused.
    for (size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        KvQAPUFirmwareImage reader;
        const int result = reader.Parse(QapuImageBuilder::truncated(full, length));
        // Whole: up to a record head cut short, or all of it.
        const bool whole = (length >= p && length < p + 8) || (length >= k && length < k + 8) || length == full.size();
        EXPECT_EQ(result, whole ? 0 : -1);
        if (result != 0) {
            // A refused parse leaves the reader holding no bytes and no records.
            EXPECT_TRUE(reader.Bytes().empty());
            EXPECT_FALSE(reader.Product().present);
            continue;
        }
        EXPECT_EQ(reader.Product().present, length >= p + 8);
        EXPECT_EQ(reader.Calibration().present, length >= k + 8);
        // A calibration record that did not fit reports address and length 0.
        if (!reader.Calibration().present) {
            EXPECT_EQ(reader.Calibration().address, 0u);
            EXPECT_EQ(reader.Calibration().length, 0u);
        }
    }
}

TEST(FirmwareImage, RefusalsSayWhatRunsPastTheEnd)
{
    kvtest::LogCapture log;
    // Expects a refusal and returns the last logged message with every bracketed run of digits
    // removed, or an empty string when nothing was logged.
    auto refusal = [&](const Bytes& bytes) {
        log.clear();
        KvQAPUFirmwareImage reader;
        EXPECT_EQ(reader.Parse(bytes), -1);
        const std::vector<std::string> messages = log.messages();
        return messages.empty() ? std::string() : std::regex_replace(messages.back(), std::regex(R"(\[[0-9]+\])"), "");
    };
    QapuImageBuilder image = WithRecords(0x1FC00);
    const Bytes full = image.build();
    EXPECT_EQ(refusal(Bytes(19, 0)), "[Parse] Firmware image shorter than its head: 19 bytes");

    QapuImageBuilder sections = image;
    // The size needed is the 20-byte head, 64, and the stated length, summed in 64 bits: 20 + 64 +
    // 4294967295 = 4294967379 bytes, far more than the image holds.
    sections.statedBootDataLength = 0xFFFFFFFF;
    EXPECT_EQ(refusal(sections.build()),
              "[Parse] Firmware image sections runs past its end: " + std::to_string(20ull + 64 + 0xFFFFFFFFull) +
                  " bytes needed, " + std::to_string(full.size()) + " held");

    QapuImageBuilder product = image;
    product.product->statedLength = 0xFFFFFFF0;
    EXPECT_NE(refusal(product.build()).find("product record runs past its end"), std::string::npos);

    // Lengths near 2^32 in 64-bit sums do not wrap around into a plausible image.
    QapuImageBuilder control = image;
    // With both lengths at 0xFFFFFFFF, a 32-bit sum of 20 + 4294967295 + 4294967295 would wrap to
    // 18, while the 64-bit sum of 8589934610 stays past the end.
    control.statedControlLength = 0xFFFFFFFF;
    control.statedBootDataLength = 0xFFFFFFFF;
    EXPECT_NE(refusal(control.build()).find("sections runs past its end"), std::string::npos);

    QapuImageBuilder calibration = image;
    // One byte more than the 40 calibration bytes the builder put in is enough to refuse the
    // image.
    calibration.calibration->statedLength = 41;
    EXPECT_NE(refusal(calibration.build()).find("calibration record runs past its end"), std::string::npos);
}

TEST(FirmwareImage, LoadsFromAFile)
{
    bootdatatest::FileScratch scratch;
    kvtest::LogCapture log;
    const QapuImageBuilder image = WithRecords(0x1FC00);
    KvQAPUFirmwareImage reader;
    // Load reads the whole file and parses it; the bytes it keeps equal the file's bytes.
    ASSERT_EQ(reader.Load(scratch.write("fw.bin", image.build())), 0);
    EXPECT_EQ(reader.Bytes(), image.build());
    EXPECT_EQ(reader.Load(scratch.path("missing.bin")), -1);
    // A failed Load also drops the bytes kept by the earlier successful one.
    EXPECT_TRUE(reader.Bytes().empty());
    // A 10-byte file is refused as shorter than the 20-byte head.
    EXPECT_EQ(reader.Load(scratch.write("cut.bin", Bytes(10, 1))), -1);
}

}  // namespace
