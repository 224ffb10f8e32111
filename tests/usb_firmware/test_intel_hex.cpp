// FX20 firmware from Intel HEX text: records, addresses, gaps, and what is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "BridgeRig.h"
#include "firmware/IntelHexReader.h"
#include "firmware/KvFX20ImageBuilder.h"

namespace {

using bridgetest::Bytes;

std::string Record(unsigned type, unsigned address, const Bytes& data)
{
    return bridgetest::HexRecord(type, address, data);
}

// The end-of-file record, type 01 with no data: its checksum FF makes the byte sum 0x01 + 0xFF
// come to zero modulo 256.
const std::string kEnd = ":00000001FF\n";

// One parameter of the suite: the text to read, the result and image expected from it, and the
// last log message. PrintTo makes gtest name a failing case by `name` alone rather than dumping
// its image, which can run to 512 KiB.
struct HexCase {
    const char* name;
    std::string text;
    KvFX20BuildResult result;
    Bytes image;              // on success
    std::string lastMessage;  // the last message given to the log
    friend void PrintTo(const HexCase& c, std::ostream* os) { *os << c.name; }
};

class IntelHex : public ::testing::TestWithParam<HexCase> {};

TEST_P(IntelHex, ReadsOrRefusesTheText)
{
    const HexCase& c = GetParam();
    std::vector<std::pair<std::string, bool>> messages;
    // Each log message is kept with its error flag, so the test can check both the last text and
    // whether it was reported as an error.
    IntelHexReader reader([&messages](const std::string& text, bool error) { messages.emplace_back(text, error); });
    std::istringstream text(c.text);
    // The output starts as one marker byte. A refusal must leave it as it was, and a success must
    // replace it with the image rather than append to it.
    Bytes out{0xAB};

    EXPECT_EQ(reader.Read(text, out), c.result);

    if (c.result == Success)
        EXPECT_EQ(out, c.image);
    else
        EXPECT_EQ(out, Bytes{0xAB});
    // ASSERT rather than EXPECT, because back() on an empty vector would be undefined.
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back().first, c.lastMessage);
    EXPECT_EQ(messages.back().second, c.result != Success);
}

// Bytes first, first+1, and so on, wrapping past 0xFF through the uint8_t cast.
Bytes Range(size_t length, uint8_t first)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

// The image for 16 bytes at 0x8000 and 16 bytes at 0x8020. The 16 addresses 0x8010–0x801F between
// them read as 0xFF, giving 48 bytes that start at the lowest address rather than at 0. The log
// still counts 32 data bytes.
Bytes Gapped()
{
    Bytes image = Range(16, 0);
    image.insert(image.end(), 16, 0xFF);
    const Bytes last = Range(16, 0x40);
    image.insert(image.end(), last.begin(), last.end());
    return image;
}

// Traced addresses: a type-4 record with data 00 01 sets the upper half, so 0x0000 becomes
// 0x10000. A type-2 record with data 0x1000 is scaled by 16 to 0x10000, plus 0x10. A byte at
// 0xFFFF and one at 0x80000 span 0x80001 = 524289 bytes, one too many. A byte at 0x7FFFF spans
// exactly 524288.
INSTANTIATE_TEST_SUITE_P(
    Records, IntelHex,
    ::testing::Values(
        HexCase{"SingleByte", ":0100000000FF\n", Success, {0x00}, "Parsed HEX file: 1 bytes, address range 0x0 - 0x0"},
        HexCase{"GapFilledWithFF", Record(0, 0x8000, Range(16, 0)) + Record(0, 0x8020, Range(16, 0x40)) + kEnd, Success,
                Gapped(), "Parsed HEX file: 32 bytes, address range 0x8000 - 0x802F"},
        HexCase{"LinearBase", Record(4, 0, {0x00, 0x01}) + Record(0, 0x0000, {1, 2}) + kEnd, Success, {1, 2},
                "Parsed HEX file: 2 bytes, address range 0x10000 - 0x10001"},
        HexCase{"SegmentBase", Record(2, 0, {0x10, 0x00}) + Record(0, 0x0010, {7}) + kEnd, Success, {7},
                "Parsed HEX file: 1 bytes, address range 0x10010 - 0x10010"},
        HexCase{"CarryPast64KiB", Record(0, 0xFFFF, {5, 6}), Success, {5, 6},
                "Parsed HEX file: 2 bytes, address range 0xFFFF - 0x10000"},
        HexCase{"LaterByteWins", Record(0, 0x10, {1, 2}) + Record(0, 0x11, {9}), Success, {1, 9},
                "Parsed HEX file: 2 bytes, address range 0x10 - 0x11"},
        HexCase{"CrLfAndBlanks", ":01 0000 00 00 FF\r\n\r\n  \t\n" + kEnd, Success, {0},
                "Parsed HEX file: 1 bytes, address range 0x0 - 0x0"},
        HexCase{"LowerCaseDigits", ":0100ab00cd87\n:00000001ff\n", Success, {0xCD},
                "Parsed HEX file: 1 bytes, address range 0xAB - 0xAB"},
        HexCase{"StartRecordsIgnored", Record(3, 0, {0, 0, 0, 0}) + Record(5, 0, {0, 0, 0, 0}) + Record(0, 1, {3}), Success,
                {3}, "Parsed HEX file: 1 bytes, address range 0x1 - 0x1"},
        HexCase{"NothingAfterTheEndIsRead", Record(0, 0, {1}) + kEnd + "garbage\n", Success, {1},
                "Parsed HEX file: 1 bytes, address range 0x0 - 0x0"},
        HexCase{"OnlyTheEnd", kEnd, Fx20HexParseError, {}, "No data found in HEX file"},
        HexCase{"EmptyDataRecordsOnly", Record(0, 0x10, {}) + kEnd, Fx20HexParseError, {}, "No data found in HEX file"},
        HexCase{"BadChecksum", ":0100000000FE\n", Fx20HexParseError, {}, "Checksum error at line 1"},
        HexCase{"NoColon", "\n0100000000FF\n", Fx20HexParseError, {}, "Invalid HEX format at line 2"},
        HexCase{"TenCharacters", ":000000010\n", Fx20HexParseError, {}, "Line too short at line 1"},
        HexCase{"UnknownType", ":00000006FA\n", Fx20HexParseError, {}, "Unknown record type at line 1"},
        HexCase{"NonHexDigitInAField", ":0G00000000F9\n", Fx20HexParseError, {}, "Invalid HEX format at line 1"},
        HexCase{"NonHexDigitInTheData", ":0100000ZZ00\n", Fx20HexParseError, {}, "Invalid HEX format at line 1"},
        // The checksum holds, but the count announces more data than the line carries.
        HexCase{"CountLongerThanTheLine", ":100000000000F0\n", Fx20HexParseError, {}, "Line too short at line 1"},
        HexCase{"AddressRecordWithoutItsAddress", ":00000004FC\n", Fx20HexParseError, {}, "Line too short at line 1"},
        HexCase{"AddressBeyond32Bits", Record(4, 0, {0xFF, 0xFF}) + Record(0, 0xFFFF, {1, 2}), Fx20HexParseError, {},
                "Address beyond 32 bits at line 2"},
        HexCase{"SpanAbove512KiB", Record(0, 0, {1}) + Record(4, 0, {0x00, 0x08}) + Record(0, 0, {2}), Fx20FileTooLarge, {},
                "FX20 firmware too large: 524289 bytes (max: 524288)"},
        HexCase{"SpanOfExactly512KiB", Record(0, 0, {1}) + Record(4, 0, {0x00, 0x07}) + Record(0, 0xFFFF, {2}), Success,
                [] {
                    // Everything between the first byte at 0 and the last at 0x7FFFF is gap, so it
                    // reads as 0xFF.
                    Bytes image(524288, 0xFF);
                    image.front() = 1;
                    image.back() = 2;
                    return image;
                }(),
                "Parsed HEX file: 2 bytes, address range 0x0 - 0x7FFFF"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two 255-byte records abut at 0x80FF, so the builder holds 510 bytes with no fill. Index 255
// is the first byte of the second record, whose Range starts at 1.
TEST(IntelHexFile, FirmwareFromAHexFileGoesThroughTheBuilder)
{
    KvFX20ImageBuilder builder;
    const std::string path = bridgetest::WriteText("fw.HEX", Record(0, 0x8000, Range(255, 0)) +
                                                                 Record(0, 0x80FF, Range(255, 1)) + kEnd);
    ASSERT_EQ(builder.loadFx20Firmware(path), Success);
    EXPECT_EQ(builder.fx20Size, 510u);
    EXPECT_EQ(builder.fx20Data[255], 1);

    EXPECT_EQ(builder.loadFx20Firmware(bridgetest::WriteText("bad.hex", ":0100000000FE\n")), Fx20HexParseError);
    // The refused file leaves the earlier firmware's size in place.
    EXPECT_EQ(builder.fx20Size, 510u);
    EXPECT_EQ(builder.parseIntelHex(bridgetest::kScratch + "/absent.hex", builder.fx20Data), Fx20FileNotFound);
}

// Every truncation of a small valid file reads or is refused, never past its text.
TEST(IntelHexFile, EveryTruncationIsSafe)
{
    // A base of 0x10000, then 16 bytes at 0x10 and 8 bytes at 0x20: contiguous, 24 bytes at most.
    // Every prefix is read, from empty to whole.
    const std::string text = Record(4, 0, {0, 1}) + Record(0, 0x10, Range(16, 0)) + Record(0, 0x20, Range(8, 9)) + kEnd;
    for (size_t length = 0; length <= text.size(); ++length) {
        // No log callback is given, so each prefix also exercises a reader without one.
        IntelHexReader reader(nullptr);
        std::istringstream cut(text.substr(0, length));
        Bytes out{0xAB};
        const KvFX20BuildResult result = reader.Read(cut, out);
        // A prefix may end cleanly between records, since the reader accepts text with no end
        // record. Any other prefix must be refused with the output untouched.
        if (result != Success)
            EXPECT_EQ(out, Bytes{0xAB}) << length;
        else
            EXPECT_LE(out.size(), 24u) << length;
    }
}

}  // namespace
