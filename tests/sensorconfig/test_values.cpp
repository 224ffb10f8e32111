// Values of single index entries: bit fields, mode indices, fixed-point properties in tenths and
// the readable forms of the boot-data header fields, for both register families.
#include <gtest/gtest.h>

#include <map>
#include <ostream>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "models/KvDecodeRegister.h"
#include "models/KvQAPORegister.h"
#include "models/KvQAPURegister.h"

namespace {
namespace values {

// TableOf takes the "QAPU" table set for QAPU and the "DRA" one for QAPO.
enum class Family { QAPU, QAPO };

// One decoded-value check: section and field pick a row of the family's tables, and the decoded
// value must serialize to exactly the json text.
struct ValueCase {
    const char* name;
    Family family;
    const char* section;
    const char* field;
    // Word addresses map to 16-bit values; the multi-byte header cases read the words high byte
    // first and start one byte in, so QAPO ContentLength with bytes 00 01 02 03 04 00 from 0x0074
    // takes 01 02 03 04 little-endian, 0x04030201 or 67305985.
    std::map<uint16_t, uint16_t> registers;
    // Compact JSON text, quotes included for strings; the LensID case with bytes 4C C3 A9 80 E2 82
    // 78 00 gives L, U+00E9, one U+FFFD for the stray 80, one for the cut E2 82 sequence, then x,
    // and stops at the zero.
    const char* json;
};

// Gives gtest the case's name to print in failure messages, instead of the raw bytes it prints for
// a type it cannot stream.
void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

// Scans the family's (name, table) pairs for the section; an unknown section throws
// invalid_argument, which gtest reports as a failure of the case that asked for it.
const KvDecodeRegister::RegisterTable& TableOf(Family family, const std::string& section)
{
    const auto tables = KvDecodeRegister::TableSetForSeries(family == Family::QAPU ? "QAPU" : "DRA");
    for (const auto& [name, table] : tables)
        if (name == section)
            return *table;
    throw std::invalid_argument("no such section: " + section);
}

// The index entry of `field` and the decoder holding `registers`.
struct Entry {
    // Copies the row's address, most significant bit and width into a match, so the row isn't
    // needed again, and fills the decoder's value map straight from registers.
    Entry(Family family, const std::string& section, const std::string& field,
          const std::map<uint16_t, uint16_t>& registers)
    {
        const KvDecodeRegister::KvRegisterInfo& row = TableOf(family, section).at(field);
        address = row.address;
        match = {section, field, row.msb, row.width};
        decoder.values.insert(registers.begin(), registers.end());
        // Values the decoder builds use the document's allocator; document is declared before
        // decoder, so it is built first and destroyed after the decoder.
        decoder.allocator = &document.GetAllocator();
    }

    // Extracts the field starting at its row's address and serializes it with rapidjson's compact
    // Writer, so numbers come out bare and strings quoted, as the json column expects.
    std::string Json()
    {
        rapidjson::Value value = decoder.ExtractRegisterValue(address, match);
        rapidjson::StringBuffer text;
        rapidjson::Writer<rapidjson::StringBuffer> writer(text);
        value.Accept(writer);
        return text.GetString();
    }

    rapidjson::Document document;
    KvDecodeRegister decoder;
    uint16_t address = 0;
    KvDecodeRegister::KvRegisterMatch match;
};

class Values : public ::testing::TestWithParam<ValueCase> {};

TEST_P(Values, DecodeTo)
{
    const ValueCase& c = GetParam();
    Entry entry(c.family, c.section, c.field, c.registers);
    // Checking coverage first stops the case with a clear failure when the registers don't hold
    // every word of the field, instead of comparing a value extracted from absent words.
    ASSERT_TRUE(entry.decoder.HasRegistersFor(entry.address, entry.match));
    EXPECT_EQ(entry.Json(), c.json);
}

// Every even address from 0x4014 through 0x4054, 33 words, holds 0x4142, so no byte is zero; read
// high byte first, the name starts at the low byte of 0x4014 and its 64 bytes end at the high byte
// of 0x4054, which is why the text reads BABA and why 0x4054 is needed.
const std::map<uint16_t, uint16_t> kNoZeroName = [] {
    std::map<uint16_t, uint16_t> registers;
    for (uint16_t a = 0x4014; a <= 0x4054; a += 2)
        registers[a] = 0x4142;
    return registers;
}();

// Worked readings: ExposureTime joins 0x0001 and 0x86A0 into 0x186A0, 100000; Throughput 0x8000
// keeps its top ten bits, 0x200 or 512; QAPU Contrast 0x8000 reads its high byte as 4.4 fixed
// point, 8.0, less 5 is 3, 30 in tenths; QAPU Backlight 0x0C80 is 12.5, less 15 is -2.5, so -25,
// while 0x8000 gives 128 less 15, 1130, and 0x8100 reads its integer part as -127, giving -1420.
const ValueCase kValues[] = {
    {"ExposureTimeOverTwoRegisters", Family::QAPU, "ISPProfiles", "ExposureTime", {{0x3118, 0x0001}, {0x311A, 0x86A0}},
     "100000"},
    {"QapoExposureMaxTime", Family::QAPO, "ISPProfiles", "ExposureMaxTime", {{0x2028, 0x1234}, {0x202A, 0x5678}},
     "305419896"},
    {"YearHighByte", Family::QAPU, "CameraInfo", "Year", {{0x3000, 0x1807}}, "24"},
    {"MonthLowByte", Family::QAPU, "CameraInfo", "Month", {{0x3000, 0x1807}}, "7"},
    // The camera writes the gain as gain x 256.
    {"QapoGainHighByte", Family::QAPO, "ISPProfiles", "ExposureGain", {{0x5006, 0x0300}}, "3"},
    {"QapoGainFullRange", Family::QAPO, "ISPProfiles", "ExposureGain", {{0x5006, 0xFF80}}, "255"},
    {"QapuGainLowByte", Family::QAPU, "ISPProfiles", "ExposureGain", {{0x3124, 0x7F10}}, "16"},
    {"QapoThroughputTenBits", Family::QAPO, "CameraProfile", "Throughput", {{0x6132, 0x8000}}, "512"},
    {"QapoFramerateHighByte", Family::QAPO, "CameraProfile", "Framerate", {{0x2020, 0x1E05}}, "30"},
    {"QapoFlipThreeBits", Family::QAPO, "ISPProfiles", "FlipMode", {{0x100C, 0xFFFA}}, "2"},
    {"FlickModeOffIndex", Family::QAPU, "ISPProfiles", "FlickMode", {{0x317C, 0x0000}}, "0"},
    {"FlickModeAutoIndex", Family::QAPU, "ISPProfiles", "FlickMode", {{0x317C, 0x000E}}, "3"},
    // The mode is read from the whole word, as the camera reads it: 50 Hz and 60 Hz fill it.
    {"FlickMode50Hz", Family::QAPU, "ISPProfiles", "FlickMode", {{0x317C, 0x3201}}, "1"},
    {"FlickMode60Hz", Family::QAPU, "ISPProfiles", "FlickMode", {{0x317C, 0x3C01}}, "2"},
    {"FlickModeUnknownWordPassesThrough", Family::QAPU, "ISPProfiles", "FlickMode", {{0x317C, 0x3205}}, "12805"},
    {"QapoFlickMode60Hz", Family::QAPO, "ISPProfiles", "FlickMode", {{0x5440, 0x3C01}}, "2"},
    {"ExposureModeAuto", Family::QAPU, "ISPProfiles", "ExposureMode", {{0x3116, 0x000C}}, "1"},
    {"ExposureModeUnknownPassesThrough", Family::QAPU, "ISPProfiles", "ExposureMode", {{0x3116, 0x0005}}, "5"},
    {"QapoExposureModeNibble", Family::QAPO, "ISPProfiles", "ExposureMode", {{0x5002, 0x0299}}, "2"},
    {"WhiteBalanceManual", Family::QAPO, "ISPProfiles", "WhiteBalanceMode", {{0x5100, 0x0007}}, "0"},
    {"EffectIndex", Family::QAPU, "ISPProfiles", "SpecialEffectMode", {{0x3164, 0x0007}}, "3"},
    {"PixelFormatUyvy", Family::QAPU, "CameraProfile", "PixelFormat", {{0x3104, 0x0050}}, "\"UYVY\""},
    {"PixelFormatMjpg", Family::QAPO, "CameraProfile", "PixelFormat", {{0x2012, 0x0001}}, "\"MJPG\""},
    {"PixelFormatOther", Family::QAPU, "CameraProfile", "PixelFormat", {{0x3104, 0x0002}}, "\"NONE\""},
    {"QapuBrightnessLessOne", Family::QAPU, "ISPProfiles", "Brightness", {{0x313E, 0x1800}}, "5"},
    {"QapoBrightnessNegative", Family::QAPO, "ISPProfiles", "Brightness", {{0x7000, 0xF800}}, "-5"},
    {"QapuContrastLessFive", Family::QAPU, "ISPProfiles", "Contrast", {{0x3144, 0x5000}}, "0"},
    // The MCU holds contrast + 5 (0 to 10) with an unsigned integer part, as the camera reads it.
    {"QapuContrastThree", Family::QAPU, "ISPProfiles", "Contrast", {{0x3144, 0x8000}}, "30"},
    {"QapuContrastFive", Family::QAPU, "ISPProfiles", "Contrast", {{0x3144, 0xA000}}, "50"},
    {"QapuContrastMinusFive", Family::QAPU, "ISPProfiles", "Contrast", {{0x3144, 0x0000}}, "-50"},
    {"QapoContrastAsIs", Family::QAPO, "ISPProfiles", "Contrast", {{0x7002, 0x5000}}, "50"},
    {"QapuDenoiseLessTwo", Family::QAPU, "ISPProfiles", "Denoise", {{0x3156, 0x1000}}, "-10"},
    {"QapuSharpnessLessTwo", Family::QAPU, "ISPProfiles", "Sharpness", {{0x315C, 0x2800}}, "5"},
    {"QapoSharpnessAsIs", Family::QAPO, "ISPProfiles", "Sharpness", {{0x7010, 0x2800}}, "25"},
    {"QapuBacklightZero", Family::QAPU, "ISPProfiles", "BacklightCompensation", {{0x3130, 0x0F00}}, "0"},
    {"QapuBacklightNegative", Family::QAPU, "ISPProfiles", "BacklightCompensation", {{0x3130, 0x0C80}}, "-25"},
    {"QapuBacklight0x80StaysPositive", Family::QAPU, "ISPProfiles", "BacklightCompensation", {{0x3130, 0x8000}},
     "1130"},
    {"QapuBacklightAbove0x80Negative", Family::QAPU, "ISPProfiles", "BacklightCompensation", {{0x3130, 0x8100}},
     "-1420"},
    {"QapoBacklightNegative", Family::QAPO, "ISPProfiles", "BacklightCompensation", {{0x501A, 0xFE80}}, "-15"},
    {"QapoBacklightLastPositive", Family::QAPO, "ISPProfiles", "BacklightCompensation", {{0x501A, 0x0FFF}}, "160"},
    {"QapoBacklightFirstNegative", Family::QAPO, "ISPProfiles", "BacklightCompensation", {{0x501A, 0x1000}},
     "-2400"},
    {"ZoomUnsigned88", Family::QAPU, "ISPProfiles", "Zoom", {{0x3168, 0x0180}}, "15"},
    {"QuarterRoundsToTwo", Family::QAPO, "ISPProfiles", "Pan", {{0x118C, 0x0040}}, "2"},
    {"NegativeQuarterRoundsToMinusTwo", Family::QAPU, "ISPProfiles", "Saturation", {{0x314A, 0xFC00}}, "-2"},
    {"GammaRoundsToHundredthsFirst", Family::QAPU, "ISPProfiles", "Gamma", {{0x3150, 0x0CCD}}, "8"},
    {"HeaderVersionHighByte", Family::QAPU, "ISPHeader", "HeaderVersion", {{0x4000, 0x0300}}, "3"},
    {"ContentOffsetLittleEndian", Family::QAPO, "ISPHeader", "ContentOffset", {{0x0000, 0x0300}, {0x0002, 0x0100}},
     "256"},
    {"FixChecksumText", Family::QAPU, "ISPHeader", "FixChecksum", {{0x4064, 0x0034}, {0x4066, 0x1200}},
     "\"0x1234\""},
    {"TotalChecksumPadded", Family::QAPO, "ISPHeader", "TotalChecksum", {{0x007A, 0x000F}, {0x007C, 0x0000}},
     "\"0x000f\""},
    {"QapuProfileCheckHighByte", Family::QAPU, "ISPHeader", "ProfileCheck", {{0x4100, 0x0A00}}, "\"0x0a\""},
    // The QAPO row names the low byte: the EEPROM byte right after the header.
    {"QapoProfileCheckLowByte", Family::QAPO, "ISPHeader", "ProfileCheck", {{0x007C, 0xCA0A}}, "\"0x0a\""},
    {"BuildDate", Family::QAPU, "ISPHeader", "BuildDate",
     {{0x406C, 0x0018}, {0x406E, 0x070F}, {0x4070, 0x0905}, {0x4072, 0x0000}}, "\"24-07-15 09:05:00\""},
    {"BuildDateThreeDigitYear", Family::QAPO, "ISPHeader", "BuildDate",
     {{0x006C, 0x007C}, {0x006E, 0x0C1F}, {0x0070, 0x173B}, {0x0072, 0x3B00}}, "\"124-12-31 23:59:59\""},
    {"ContentLength", Family::QAPU, "ISPHeader", "ContentLength",
     {{0x4074, 0x0000}, {0x4076, 0x1000}, {0x4078, 0x0000}}, "4096"},
    {"ContentLengthAllBytes", Family::QAPO, "ISPHeader", "ContentLength",
     {{0x0074, 0x0001}, {0x0076, 0x0203}, {0x0078, 0x0400}}, "67305985"},
    {"FirmwareVersionDecimal", Family::QAPU, "ISPHeader", "ZTFWVersion", {{0x4066, 0x0003}, {0x4068, 0x0A00}},
     "\"3.10\""},
    {"FuseIdHex", Family::QAPO, "ISPHeader", "SensorFuseID",
     {{0x0004, 0x0001}, {0x0006, 0x2345}, {0x0008, 0x6789}, {0x000A, 0xABCD}, {0x000C, 0xEF00},
      {0x000E, 0x0000}, {0x0010, 0x0000}, {0x0012, 0x0000}, {0x0014, 0xFF00}},
     "\"0123456789abcdef00000000000000ff\""},
    {"NameWithoutZeroIsWhole", Family::QAPU, "ISPHeader", "ProductName", kNoZeroName,
     "\"BABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABABA\""},
    {"NameEndsAtZero", Family::QAPU, "ISPHeader", "ProductName",
     [] {
         // Putting 0x4300 at 0x4018 makes the name's bytes B A B C 0, so the name stops at the
         // zero and reads BABC.
         auto r = kNoZeroName;
         r[0x4018] = 0x4300;
         return r;
     }(),
     "\"BABC\""},
    {"EmptyLensId", Family::QAPO, "ISPHeader", "LensID",
     {{0x0054, 0}, {0x0056, 0}, {0x0058, 0}, {0x005A, 0}, {0x005C, 0}, {0x005E, 0}, {0x0060, 0}, {0x0062, 0},
      {0x0064, 0}},
     "\"\""},
    // Bytes that are no UTF-8 become U+FFFD, one per stray byte or cut sequence; UTF-8 stays.
    {"ErasedLensIdIsReplacementCharacters", Family::QAPO, "ISPHeader", "LensID",
     {{0x0054, 0xFFFF}, {0x0056, 0xFFFF}, {0x0058, 0xFFFF}, {0x005A, 0xFFFF}, {0x005C, 0xFFFF}, {0x005E, 0xFFFF},
      {0x0060, 0xFFFF}, {0x0062, 0xFFFF}, {0x0064, 0xFFFF}},
     "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    {"LensIdKeepsUtf8AndReplacesTheRest", Family::QAPO, "ISPHeader", "LensID",
     {{0x0054, 0x004C}, {0x0056, 0xC3A9}, {0x0058, 0x80E2}, {0x005A, 0x8278}, {0x005C, 0}, {0x005E, 0}, {0x0060, 0},
      {0x0062, 0}, {0x0064, 0}},
     "\"L\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBDx\""},
};

// Each case's gtest name is its name field, so the names must be unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fields, Values, ::testing::ValuesIn(kValues),
                         [](const auto& info) { return std::string(info.param.name); });

// A field is decoded only when the dump holds every register it is made of.
struct CoverageCase {
    const char* name;
    Family family;
    const char* section;
    const char* field;
    std::map<uint16_t, uint16_t> registers;
    bool complete;
};

void PrintTo(const CoverageCase& c, std::ostream* os) { *os << c.name; }

class RegisterCoverage : public ::testing::TestWithParam<CoverageCase> {};

TEST_P(RegisterCoverage, NeedsEveryRegisterOfTheField)
{
    const CoverageCase& c = GetParam();
    Entry entry(c.family, c.section, c.field, c.registers);
    // Only the coverage answer is compared, so the register values in kCoverage don't matter, only
    // which addresses are present.
    EXPECT_EQ(entry.decoder.HasRegistersFor(entry.address, entry.match), c.complete);
}

// FixChecksum spans the low byte of 0x4064 and the high byte of 0x4066 (0x0034 and 0x1200 read
// little-endian give 0x1234), so 0x4064 alone is short; BuildDate needs four words from 0x406C,
// while QAPO HeaderVersion lies wholly in the word at 0x0000.
const CoverageCase kCoverage[] = {
    {"SecondTimeRegisterMissing", Family::QAPU, "ISPProfiles", "ExposureTime", {{0x3118, 1}}, false},
    {"FirstTimeRegisterMissing", Family::QAPU, "ISPProfiles", "ExposureTime", {{0x311A, 1}}, false},
    {"OneRegisterField", Family::QAPU, "CameraInfo", "Month", {{0x3000, 1}}, true},
    {"NothingAtAll", Family::QAPO, "ISPProfiles", "Brightness", {}, false},
    {"CrossRegisterHalfMissing", Family::QAPU, "ISPHeader", "FixChecksum", {{0x4064, 1}}, false},
    {"HeaderVersionOneRegister", Family::QAPO, "ISPHeader", "HeaderVersion", {{0x0000, 1}}, true},
    {"NameLastRegisterMissing", Family::QAPU, "ISPHeader", "ProductName",
     [] {
         // Dropping 0x4054 removes only the name's last byte, the high byte of that word, and that
         // alone makes the field incomplete.
         auto r = kNoZeroName;
         r.erase(0x4054);
         return r;
     }(),
     false},
    {"DateLastRegisterMissing", Family::QAPU, "ISPHeader", "BuildDate", {{0x406C, 1}, {0x406E, 1}, {0x4070, 1}},
     false},
};

INSTANTIATE_TEST_SUITE_P(Fields, RegisterCoverage, ::testing::ValuesIn(kCoverage),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases show the name match is exact and case-sensitive (exposuremode 0x0C stays 12), a name
// with no map such as FlipMode passes through, ExposureMode 0x1000C comes back whole rather than
// cut to its low bits, and FlickMode maps both 0x0001 and 0x3201 to 1.
TEST(ModeValues, MapsAndPassThrough)
{
    const struct {
        const char* name;
        // raw is 64 bits wide, so a pass-through case can hold a value wider than a register word.
        uint64_t raw;
        uint64_t result;
    } cases[] = {
        {"ExposureMode", 0x00, 0}, {"ExposureMode", 0x0C, 1},        {"ExposureMode", 0x09, 2},
        {"ExposureMode", 0x05, 5}, {"WhiteBalanceMode", 0x07, 0},    {"WhiteBalanceMode", 0x0F, 1},
        {"SpecialEffectMode", 0x00, 0}, {"SpecialEffectMode", 0x03, 1}, {"SpecialEffectMode", 0x06, 2},
        {"SpecialEffectMode", 0x07, 3}, {"SpecialEffectMode", 0x0F, 4}, {"FlickMode", 0x0000, 0},
        {"FlickMode", 0x3201, 1},  {"FlickMode", 0x3C01, 2},         {"FlickMode", 0x000E, 3},
        {"FlickMode", 0x0001, 1},  {"FlipMode", 0x000C, 12},         {"exposuremode", 0x0C, 12},
        {"ExposureMode", 0x1000C, 0x1000C},
    };
    for (const auto& c : cases) {
        // The trace shows the raw value in decimal, so FlickMode 0x3201 appears as FlickMode
        // 12801.
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.raw));
        EXPECT_EQ(KvDecodeRegister::ConvertModeValue(c.name, c.raw), c.result);
    }
}

}  // namespace values
}  // namespace
