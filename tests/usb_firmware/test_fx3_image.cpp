// The FX3 boot image reader and section walk, with malformed files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "BridgeRig.h"
#include "firmware/CyUsbLibrary.h"
#include "firmware/Fx3BootImage.h"

#include <sstream>

namespace {
namespace fx3_image {

using bridgetest::Bytes;
using bridgetest::Fx3Image;
using bridgetest::Pattern;

// One file per case, with the return code and the exact stderr text read_firmware_image must give;
// an empty error means it prints nothing.
struct ImageCase {
    const char* name;
    Bytes file;
    int result;
    const char* error;
    friend void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }
};

class Fx3ImageFile : public ::testing::TestWithParam<ImageCase> {};

TEST_P(Fx3ImageFile, IsCheckedBeforeItIsRead)
{
    const ImageCase& c = GetParam();
    const std::string path = bridgetest::WriteFile("image.img", c.file);
    // The buffer is zeroed at the reader's maximum size; on success only the file's own bytes are
    // compared.
    std::vector<uint8_t> buffer(kFx3MaxImageSize, 0);
    int eeprom = 0;
    int size = 0;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(read_firmware_image(path.c_str(), buffer.data(), &eeprom, &size), c.result);
    const std::string errors = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(errors, c.error);
    if (c.result == 0) {
        EXPECT_EQ(size, static_cast<int>(c.file.size()));
        EXPECT_TRUE(std::equal(c.file.begin(), c.file.end(), buffer.begin()));
    }
}

// A file of size zero bytes except the 'CY' signature, the control byte at offset 2 and the image
// type at offset 3; 0xB0 is the type the reader accepts.
Bytes Sized(size_t size, uint8_t control = 0, uint8_t type = 0xB0)
{
    Bytes file(size, 0);
    file[0] = 'C';
    file[1] = 'Y';
    file[2] = control;
    file[3] = type;
    return file;
}

INSTANTIATE_TEST_SUITE_P(
    Files, Fx3ImageFile,
    ::testing::Values(ImageCase{"LargestImage", Sized(524288), 0, ""},
                      ImageCase{"OneByteTooLarge", Sized(524289), -2, "Error: File size exceeds maximum firmware image size\n"},
                      ImageCase{"NoSignature", Bytes{'C', 'X', 0, 0xB0}, -4, "Error: Image does not have 'CY' at start.\n"},
                      ImageCase{"DataOnly", Sized(16, 0x01), -5, "Error: Image does not contain executable code\n"},
                      ImageCase{"NoChecksumType", Sized(16, 0, 0xB2), -6, "Error: Not a normal FW binary with checksum\n"},
                      ImageCase{"EmptyFile", Bytes{}, -4, "Error: Image does not have 'CY' at start.\n"},
                      ImageCase{"SignatureOnly", Bytes{'C', 'Y'}, -5, "Error: Image does not contain executable code\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Fx3ImageFileSize, MissingFileAndEepromSizeByControlByte)
{
    std::vector<uint8_t> buffer(kFx3MaxImageSize, 0);
    int size = 0;
    // A missing file returns -1, here with a null eeprom pointer.
    EXPECT_EQ(read_firmware_image((bridgetest::kScratch + "/none.img").c_str(), buffer.data(), nullptr, &size), -1);
    const int expected[8] = {1024, 2048, 4096, 8192, 16384, 32768, 65536, 131072};
    for (int index = 0; index < 8; ++index) {
        // Bits 1-3 of the control byte pick the EEPROM size as 1024 << index, and the high bits
        // set by 0xF0 do not change it: index 3 gives control 0xF6 and 8192 bytes.
        const std::string path = bridgetest::WriteFile("eeprom.img", Sized(16, static_cast<uint8_t>(index << 1 | 0xF0)));
        int eeprom = 0;
        EXPECT_EQ(read_firmware_image(path.c_str(), buffer.data(), &eeprom, &size), 0);
        EXPECT_EQ(eeprom, expected[index]);
    }
}

TEST(Fx3Layout, SectionsEntryAndChecksum)
{
    const Bytes image = Fx3Image({{0x100, Pattern(8)}, {0x200, Pattern(4, 3)}}, 0x40001234);
    Fx3ImageLayout layout;
    ASSERT_TRUE(ReadFx3Layout(image.data(), image.size(), layout));
    ASSERT_EQ(layout.sections.size(), 2u);
    // The first section's data follows the 4-byte header and its own length and address words: 4 +
    // 4 + 4 = 12.
    EXPECT_EQ(layout.sections[0].offset, 12u);
    EXPECT_EQ(layout.sections[1].address, 0x200u);
    EXPECT_EQ(layout.entry, 0x40001234u);
    EXPECT_EQ(layout.storedChecksum, layout.dataChecksum);
}

// Every truncation of a valid image loses its terminating section and is refused; so are section
// lengths that reach past the image or wrap 32 bits when counted in bytes.
TEST(Fx3Layout, TruncatedOrOverlongImagesAreRefused)
{
    const Bytes image = Fx3Image({{0x100, Pattern(40)}, {0x200, Pattern(24, 3)}});
    // Every proper prefix, down to the empty one, fails.
    for (size_t length = 0; length < image.size(); ++length) {
        Fx3ImageLayout layout;
        EXPECT_FALSE(ReadFx3Layout(image.data(), length, layout)) << length;
    }
    // Length words for the first section, whose real length is 10 words (40 bytes): 11 runs into
    // the next section, while 0x40000000 * 4 wraps to 0, 0x40000001 to 4, 0x80000003 to 12 and
    // 0xFFFFFFFF to 0xFFFFFFFC.
    for (uint32_t words : {11u, 0x40000000u, 0x40000001u, 0x80000003u, 0xFFFFFFFFu}) {
        Bytes broken = image;
        // Bytes 4 to 7 hold the first section's length word, low byte first.
        for (int i = 0; i < 4; ++i)
            broken[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(words >> (8 * i));
        Fx3ImageLayout layout;
        EXPECT_FALSE(ReadFx3Layout(broken.data(), broken.size(), layout)) << words;
    }
}

TEST(CyUsbConfig, PairsFromTheConfigurationText)
{
    // Accepted: two hex fields with or without 0x, separated by a space or a tab, in either case,
    // with any text after them. Skipped: tags, comment lines, free text, a five-digit field and
    // non-hex digits.
    std::istringstream text("<VPD>\n04b4 00f3 FX3 boot loader\n# 04b4 1111 commented out\n04B4\t0x4720\n"
                            "Cypress devices\n2b03 12345 too long\nzz 0001\n04b4 0053 # SD3\n</VPD>\n");
    EXPECT_EQ(CyUsbLibrary::ParseConfig(text),
              (std::vector<std::pair<uint16_t, uint16_t>>{{0x04B4, 0x00F3}, {0x04B4, 0x4720}, {0x04B4, 0x0053}}));
}

TEST(CyUsbConfig, WithoutTheFileTheThreeBootIds)
{
    // Without a configuration file the three default pairs are used; a file replaces them with its
    // own pairs.
    CyUsbLibrary library(bridgetest::kScratch + "/no-cyusb.conf");
    EXPECT_EQ(library.DevicePairs(),
              (std::vector<std::pair<uint16_t, uint16_t>>{{0x04B4, 0x00F3}, {0x04B4, 0x4720}, {0x04B4, 0x0053}}));
    const std::string path = bridgetest::WriteText("cyusb.conf", "1234 5678\n");
    CyUsbLibrary configured(path);
    EXPECT_EQ(configured.DevicePairs(), (std::vector<std::pair<uint16_t, uint16_t>>{{0x1234, 0x5678}}));
}

}  // namespace fx3_image
}  // namespace
