// The DRA camera's image properties, exposure, frame rate, throughput, timestamps, frame counter
// and work mode as AP1302 registers over selector 5 and I2C 0x3D, with their encodings, ranges
// and labels; the exposure-mode and frame-rate algorithms with their firmware gate.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "DraBoard.h"

namespace {

using namespace dratest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

using Writes = std::vector<std::pair<uint16_t, uint16_t>>;
using Setter = std::function<int(KvDRACamera&, double)>;
using Getter = std::function<int(KvDRACamera&, double&, int&)>;

// Setters and getters of both value types fit the same table as double-based functions.
Setter SetterOf(int (KvDRACamera::*set)(double)) { return [set](KvDRACamera& c, double v) { return (c.*set)(v); }; }
// The double is truncated to int. The table gives integer properties whole numbers only, so
// nothing is lost.
Setter SetterOf(int (KvDRACamera::*set)(int))
{
    return [set](KvDRACamera& c, double v) { return (c.*set)(static_cast<int>(v)); };
}
Getter GetterOf(int (KvDRACamera::*get)(double&, int&)) { return [get](KvDRACamera& c, double& v, int& f) { return (c.*get)(v, f); }; }
// The int output starts as the truncated double. If the getter leaves it alone, the double gets
// its old value back, such as -99. AFailedReadLeavesBothOutputsAlone and the -99 decode rows rely
// on this.
Getter GetterOf(int (KvDRACamera::*get)(int&, int&))
{
    return [get](KvDRACamera& c, double& v, int& f) {
        int value = static_cast<int>(v);
        const int result = (c.*get)(value, f);
        v = value;
        return result;
    };
}

// Property tests start with the exposure mode and white-balance mode words that read as manual.
class DraProperties : public DraBoard {
protected:
    void SetUp() override
    {
        DraBoard::SetUp();
        if (IsSkipped())
            return;
        // Manual exposure and white balance: every flag reads 0 unless a test says otherwise.
        ap1302->setRegister(0x5002, 0x0290);
        ap1302->setRegister(0x5100, 0x1157);
    }
};

// ---- One row per property: register, encoding, range and label ----

struct PropertyRow {
    const char* name;
    Setter set;
    Getter get;
    // The one register the setter writes and the getter reads.
    uint16_t reg;
    double value;         // set, then read back
    uint16_t word;        // what the register takes
    double outOfRange;    // refused by the setter
    std::string refusal;  // its message
};

void PrintTo(const PropertyRow& row, std::ostream* os) { *os << row.name; }

class PropertyRows : public DraProperties, public ::testing::WithParamInterface<PropertyRow> {};

// A setter must write exactly one word, to its own register. The getter must then return the value
// that was set, with flag 0.
TEST_P(PropertyRows, SetWritesTheEncodedWordAndGetReadsItBack)
{
    const PropertyRow& row = GetParam();
    auto camera = OpenCamera();

    ASSERT_EQ(row.set(*camera, row.value), 0);
    // Exactly one write: no other register is touched and the word is not written twice.
    EXPECT_THAT(IspWrites(), ElementsAre(std::make_pair(row.reg, row.word)));

    double value = -99;
    int flag = 7;
    ASSERT_EQ(row.get(*camera, value, flag), 0);
    EXPECT_DOUBLE_EQ(value, row.value);
    EXPECT_EQ(flag, 0);
}

TEST_P(PropertyRows, OutOfRangeIsRefusedWithItsLabelAndBounds)
{
    const PropertyRow& row = GetParam();
    auto camera = OpenCamera();
    // A refused value causes no AP1302 write and exactly one message, naming the label and the
    // bounds.
    EXPECT_EQ(row.set(*camera, row.outOfRange), -1);
    EXPECT_THAT(IspWrites(), IsEmpty());
    EXPECT_THAT(Messages(), ElementsAre(row.refusal));
}

TEST_P(PropertyRows, AFailedReadLeavesBothOutputsAlone)
{
    const PropertyRow& row = GetParam();
    // The getter's register refuses reads; writes are not affected.
    ap1302->refuse(row.reg, 1000, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    auto camera = OpenCamera();
    double value = -99;
    int flag = 7;
    EXPECT_EQ(row.get(*camera, value, flag), -1);
    // On failure neither output is touched: -99 and 7 survive.
    EXPECT_EQ(value, -99);
    EXPECT_EQ(flag, 7);
}

// Worked words: Brightness, Contrast, Saturation, Gamma, Denoise and Sharpness are S4.12, e.g.
// -0.5 × 4096 = -2048 = 0xF800. Backlight, Digital Zoom, Pan and Tilt are 8.8, e.g. -1 × 256 =
// 0xFF00 and 2.5 × 256 = 0x0280. Gain 10 goes to the high byte as 0x0A00. White-balance
// temperature 6500 is written as is, 0x1964. JPEG quality 200 is 0xC8 in the low byte.
INSTANTIATE_TEST_SUITE_P(
    Rows, PropertyRows,
    ::testing::Values(
        PropertyRow{"Brightness", SetterOf(&KvDRACamera::SetBrightness), GetterOf(&KvDRACamera::GetBrightness), 0x7000,
                    -0.5, 0xF800, 1.5, "[SetBrightness] Brightness out of range: 1.5 (valid range: -1 ~ 1)"},
        PropertyRow{"Contrast", SetterOf(&KvDRACamera::SetContrast), GetterOf(&KvDRACamera::GetContrast), 0x7002, 5.0,
                    0x5000, -5.5, "[SetContrast] Contrast out of range: -5.5 (valid range: -5 ~ 5)"},
        PropertyRow{"Saturation", SetterOf(&KvDRACamera::SetSaturation), GetterOf(&KvDRACamera::GetSaturation), 0x7006,
                    2.5, 0x2800, -0.1, "[SetSaturation] Saturation out of range: -0.1 (valid range: 0 ~ 5)"},
        PropertyRow{"Gamma", SetterOf(&KvDRACamera::SetGamma), GetterOf(&KvDRACamera::GetGamma), 0x700A, 2.25, 0x2400,
                    8.0, "[SetGamma] Gamma out of range: 8 (valid range: 0.4 ~ 7.9)"},
        PropertyRow{"Denoise", SetterOf(&KvDRACamera::SetDenoise), GetterOf(&KvDRACamera::GetDenoise), 0x700C, -1.5,
                    0xE800, 2.5, "[SetDenoise] Denoise out of range: 2.5 (valid range: -2 ~ 2)"},
        PropertyRow{"Sharpness", SetterOf(&KvDRACamera::SetSharpness), GetterOf(&KvDRACamera::GetSharpness), 0x7010,
                    1.25, 0x1400, -2.5, "[SetSharpness] Sharpness out of range: -2.5 (valid range: -2 ~ 2)"},
        PropertyRow{"BacklightCompensation", SetterOf(&KvDRACamera::SetBacklightCompensation),
                    GetterOf(&KvDRACamera::GetBacklightCompensation), 0x501A, -1.0, 0xFF00, 15.5,
                    "[SetBacklightCompensation] Backlight Compensation out of range: 15.5 (valid range: -15 ~ 15)"},
        PropertyRow{"DigitalZoom", SetterOf(&KvDRACamera::SetDigitalZoom), GetterOf(&KvDRACamera::GetDigitalZoom),
                    0x1010, 2.5, 0x0280, 0.5, "[SetDigitalZoom] Digital Zoom out of range: 0.5 (valid range: 1 ~ 8)"},
        PropertyRow{"Pan", SetterOf(&KvDRACamera::SetPan), GetterOf(&KvDRACamera::GetPan), 0x118C, 0.5, 0x0080, 1.5,
                    "[SetPan] Pan out of range: 1.5 (valid range: 0 ~ 1)"},
        PropertyRow{"Tilt", SetterOf(&KvDRACamera::SetTilt), GetterOf(&KvDRACamera::GetTilt), 0x118E, 0.75, 0x00C0,
                    -0.5, "[SetTilt] Tilt out of range: -0.5 (valid range: 0 ~ 1)"},
        PropertyRow{"Gain", SetterOf(&KvDRACamera::SetGain), GetterOf(&KvDRACamera::GetGain), 0x5006, 10, 0x0A00, 0,
                    "[SetGain] Gain out of range: 0 (valid range: 1 ~ 255)"},
        PropertyRow{"WhiteBalanceMode", SetterOf(&KvDRACamera::SetWhiteBalanceMode),
                    GetterOf(&KvDRACamera::GetWhiteBalanceMode), 0x5100, 1, 0x115F, 2,
                    "[SetWhiteBalanceMode] White Balance Mode out of range: 2 (valid range: 0 ~ 1)"},
        PropertyRow{"WhiteBalanceTemperature", SetterOf(&KvDRACamera::SetWhiteBalanceTemperature),
                    GetterOf(&KvDRACamera::GetWhiteBalanceTemperature), 0x510A, 6500, 0x1964, 2299,
                    "[SetWhiteBalanceTemperature] White Balance Temperature out of range: 2299 (valid range: 2300 ~ "
                    "15000)"},
        PropertyRow{"SpecialEffects", SetterOf(&KvDRACamera::SetSpecialEffects),
                    GetterOf(&KvDRACamera::GetSpecialEffects), 0x1016, 4, 0x000F, 5,
                    "[SetSpecialEffects] Special Effects out of range: 5 (valid range: 0 ~ 4)"},
        PropertyRow{"Flip", SetterOf(&KvDRACamera::SetFlip), GetterOf(&KvDRACamera::GetFlip), 0x100C, 3, 0x0003, 4,
                    "[SetFlip] Flip out of range: 4 (valid range: 0 ~ 3)"},
        PropertyRow{"JPEGQuality", SetterOf(&KvDRACamera::SetJPEGQuality), GetterOf(&KvDRACamera::GetJPEGQuality),
                    0x1018, 200, 0x44C8, 256, "[SetJPEGQuality] JPEG Quality out of range: 256 (valid range: 0 ~ 255)"},
        PropertyRow{"FlickMode", SetterOf(&KvDRACamera::SetFlickMode), GetterOf(&KvDRACamera::GetFlickMode), 0x5440, 2,
                    0x3C01, -1, "[SetFlickMode] Flick Mode out of range: -1 (valid range: 0 ~ 3)"}),
    [](const ::testing::TestParamInfo<PropertyRow>& info) { return std::string(info.param.name); });

// ---- Getter decodings beyond the round trip ----

struct DecodeRow {
    const char* name;
    Getter get;
    uint16_t reg;
    uint16_t word;
    // A word that names no value leaves the output untouched, so -99 comes back through the
    // getter.
    double value;  // -99: the word names no value and the output keeps what it held
};

void PrintTo(const DecodeRow& row, std::ostream* os) { *os << row.name; }

class Decodings : public DraProperties, public ::testing::WithParamInterface<DecodeRow> {};

// The word is stored before the camera opens, so the getter reads it as the device would report
// it.
TEST_P(Decodings, WordsReadAsTheirValues)
{
    const DecodeRow& row = GetParam();
    ap1302->setRegister(row.reg, row.word);
    auto camera = OpenCamera();
    double value = -99;
    int flag = 7;
    EXPECT_EQ(row.get(*camera, value, flag), 0);
    EXPECT_DOUBLE_EQ(value, row.value);
    EXPECT_EQ(flag, 0);
}

// Backlight 0x0F80 / 256 = 15.5 reads back although the setter refuses 15.5. Brightness 0x7FFF /
// 4096 = 7.99976. White balance: low nibble 7 reads 0, nibble 0 reads nothing. Effects and Flip
// use only the low nibble and the low two bits. Flick compares the whole word, so 0x100E matches
// nothing while 0x000E reads 3. Exposure-mode low nibbles 0, C and 9 read 0, 1 and 2; 5 reads
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Words, Decodings,
    ::testing::Values(
        DecodeRow{"Backlight0F80", GetterOf(&KvDRACamera::GetBacklightCompensation), 0x501A, 0x0F80, 15.5},
        DecodeRow{"BacklightFF00", GetterOf(&KvDRACamera::GetBacklightCompensation), 0x501A, 0xFF00, -1.0},
        DecodeRow{"Brightness7FFF", GetterOf(&KvDRACamera::GetBrightness), 0x7000, 0x7FFF, 7.999755859375},
        DecodeRow{"WhiteBalanceManual", GetterOf(&KvDRACamera::GetWhiteBalanceMode), 0x5100, 0x1157, 0},
        DecodeRow{"WhiteBalanceNoMode", GetterOf(&KvDRACamera::GetWhiteBalanceMode), 0x5100, 0x1150, -99},
        DecodeRow{"EffectsByLowNibble", GetterOf(&KvDRACamera::GetSpecialEffects), 0x1016, 0x1236, 2},
        DecodeRow{"EffectsNoMode", GetterOf(&KvDRACamera::GetSpecialEffects), 0x1016, 0x0001, -99},
        DecodeRow{"FlipLowTwoBits", GetterOf(&KvDRACamera::GetFlip), 0x100C, 0x0007, 3},
        DecodeRow{"JpegLowByte", GetterOf(&KvDRACamera::GetJPEGQuality), 0x1018, 0x44C8, 200},
        DecodeRow{"Flick3201", GetterOf(&KvDRACamera::GetFlickMode), 0x5440, 0x3201, 1},
        DecodeRow{"Flick000E", GetterOf(&KvDRACamera::GetFlickMode), 0x5440, 0x000E, 3},
        DecodeRow{"FlickWholeWordOnly", GetterOf(&KvDRACamera::GetFlickMode), 0x5440, 0x100E, -99},
        DecodeRow{"ExposureModeManual", GetterOf(&KvDRACamera::GetExposureMode), 0x5002, 0x0290, 0},
        DecodeRow{"ExposureModeAuto", GetterOf(&KvDRACamera::GetExposureMode), 0x5002, 0x029C, 1},
        DecodeRow{"ExposureModeAutoGain", GetterOf(&KvDRACamera::GetExposureMode), 0x5002, 0x0299, 2},
        DecodeRow{"ExposureModeNone", GetterOf(&KvDRACamera::GetExposureMode), 0x5002, 0x0295, -99}),
    [](const ::testing::TestParamInfo<DecodeRow>& info) { return std::string(info.param.name); });

// ---- Flags from the exposure and white-balance modes ----

struct FlagRow {
    uint16_t exposureMode;
    int gain;
    int exposure;
    // Both limit getters share one flag expectation.
    int limits;  // ExposureMinimum and ExposureMaximum
};

void PrintTo(const FlagRow& row, std::ostream* os) { *os << std::hex << row.exposureMode; }

class ExposureFlags : public DraProperties, public ::testing::WithParamInterface<FlagRow> {};

// The flags say which values the current exposure mode leaves under automatic control. Manual:
// gain 0, exposure 0, limits 1. Auto (0x029C): gain 1, exposure 1, limits 0. Auto gain (0x0299):
// gain 1, exposure 0, limits 1.
TEST_P(ExposureFlags, FollowTheExposureMode)
{
    ap1302->setRegister(0x5002, GetParam().exposureMode);
    auto camera = OpenCamera();
    int value = 0;
    int flag = -1;
    ASSERT_EQ(camera->GetGain(value, flag), 0);
    EXPECT_EQ(flag, GetParam().gain);
    ASSERT_EQ(camera->GetExposure(value, flag), 0);
    EXPECT_EQ(flag, GetParam().exposure);
    ASSERT_EQ(camera->GetExposureMinimum(value, flag), 0);
    EXPECT_EQ(flag, GetParam().limits);
    ASSERT_EQ(camera->GetExposureMaximum(value, flag), 0);
    EXPECT_EQ(flag, GetParam().limits);
}

// A nibble that names no mode counts as manual.
INSTANTIATE_TEST_SUITE_P(Modes, ExposureFlags,
                         ::testing::Values(FlagRow{0x0290, 0, 0, 1}, FlagRow{0x029C, 1, 1, 0}, FlagRow{0x0299, 1, 0, 1},
                                           FlagRow{0x0295, 0, 0, 1}));

// Gain 10 is stored so the test can show the value is written out before the mode read fails.
TEST_F(DraProperties, FlagGettersFailWhenTheModeCannotBeRead)
{
    ap1302->setRegister(0x5006, 0x0A00);
    ap1302->refuse(0x5002, 1000, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    auto camera = OpenCamera();
    int value = 0;
    int flag = 7;
    EXPECT_EQ(camera->GetGain(value, flag), -1);
    EXPECT_EQ(value, 10);  // stored before the mode read
    EXPECT_EQ(flag, 7);
    EXPECT_EQ(camera->GetExposure(value, flag), -1);
    EXPECT_EQ(camera->GetExposureMinimum(value, flag), -1);
    // The flag stays 7 through all three failed calls.
    EXPECT_EQ(flag, 7);
}

// The temperature is stored as the plain number 5000.
TEST_F(DraProperties, WhiteBalanceTemperatureFlagFollowsTheWhiteBalanceMode)
{
    ap1302->setRegister(0x510A, 5000);
    auto camera = OpenCamera();
    int value = 0;
    int flag = -1;
    // The mode word is changed after opening. The getter reads it on each call and sets the flag
    // to 1 for auto white balance.
    ap1302->setRegister(0x5100, 0x115F);
    ASSERT_EQ(camera->GetWhiteBalanceTemperature(value, flag), 0);
    EXPECT_EQ(value, 5000);
    EXPECT_EQ(flag, 1);
    ap1302->setRegister(0x5100, 0x1157);
    ASSERT_EQ(camera->GetWhiteBalanceTemperature(value, flag), 0);
    EXPECT_EQ(flag, 0);
    // An unreadable mode is ignored.
    ap1302->refuse(0x5100, 1000, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    flag = -1;
    EXPECT_EQ(camera->GetWhiteBalanceTemperature(value, flag), 0);
    // The getter still succeeds, and the flag reads 0, as it would in manual mode.
    EXPECT_EQ(flag, 0);
}

// ---- Exposure time and its limits ----

TEST_F(DraProperties, ExposureIsTwoHalvesHighFirst)
{
    auto camera = OpenCamera();
    // 33333 = 0x00008235: the high half 0x0000 goes to 0x500C first, then the low half to 0x500E.
    ASSERT_EQ(camera->SetExposure(33333), 0);
    EXPECT_THAT(IspWrites(), ElementsAre(std::make_pair(uint16_t{0x500C}, uint16_t{0x0000}),
                                         std::make_pair(uint16_t{0x500E}, uint16_t{0x8235})));
    // 1000000 = 0x000F4240, split as 0x000F and 0x4240.
    ASSERT_EQ(camera->SetExposure(1000000), 0);
    int value = 0;
    int flag = -1;
    ASSERT_EQ(camera->GetExposure(value, flag), 0);
    EXPECT_EQ(value, 1000000);
    EXPECT_EQ(ap1302->registerValue(0x500C), 0x000F);
    EXPECT_EQ(ap1302->registerValue(0x500E), 0x4240);
}

struct LimitRow {
    const char* name;
    std::function<int(KvDRACamera&, int)> set;
    std::function<int(KvDRACamera&, int&, int&)> get;
    // The low half is at reg + 2.
    uint16_t reg;  // high half; the low half follows
};

void PrintTo(const LimitRow& row, std::ostream* os) { *os << row.name; }

class ExposureLimits : public DraProperties, public ::testing::WithParamInterface<LimitRow> {};

// Unlike the other properties, the limits show up in the bridge's I2C transaction log rather than
// as AP1302 register writes.
TEST_P(ExposureLimits, GoOverI2cAt0x3DHighHalfFirst)
{
    const LimitRow& row = GetParam();
    auto camera = OpenCamera();
    // 100000 = 0x000186A0, so the halves are sent big-endian as bytes 00 01 and then 86 A0.
    ASSERT_EQ(row.set(*camera, 100000), 0);
    std::vector<std::string> writes;
    for (const auto& t : xu->transactions())
        writes.push_back(std::to_string(t.address) + (t.read ? " R " : " W ") + std::to_string(t.reg) + " [" +
                         kvtest::toHex(t.data) + "]");
    // Address 61 is 0x3D, the AP1302's I2C address.
    EXPECT_THAT(writes, ElementsAre("61 W " + std::to_string(row.reg) + " [00 01]",
                                    "61 W " + std::to_string(row.reg + 2) + " [86 a0]"));
    EXPECT_THAT(modeltest::Show(xu->requests()), ::testing::Each(::testing::StartsWith("SET 6")));

    int value = 0;
    int flag = -1;
    ASSERT_EQ(row.get(*camera, value, flag), 0);
    EXPECT_EQ(value, 100000);
}

// 0 and 1000001 lie just outside 1 ~ 1000000. Each is refused before any I2C transaction, with its
// own message.
TEST_P(ExposureLimits, AreBoundedByOneSecond)
{
    const LimitRow& row = GetParam();
    auto camera = OpenCamera();
    EXPECT_EQ(row.set(*camera, 0), -1);
    EXPECT_EQ(row.set(*camera, 1000001), -1);
    EXPECT_THAT(xu->transactions(), IsEmpty());
    const std::string op = std::string("[Set") + row.name + "] Exposure Time out of range: ";
    EXPECT_THAT(Messages(), ElementsAre(op + "0 (valid range: 1 ~ 1000000)", op + "1000001 (valid range: 1 ~ 1000000)"));
}

// The two writes' results count.
TEST_P(ExposureLimits, AFailedWriteGivesMinusOne)
{
    const LimitRow& row = GetParam();
    // Only the low half's write is refused. The high half has already gone through, yet the setter
    // must still fail.
    ap1302->refuse(static_cast<uint16_t>(row.reg + 2), 1, EREMOTEIO, kvtest::AP1302Model::Direction::Writes);
    auto camera = OpenCamera();
    EXPECT_EQ(row.set(*camera, 100000), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, ExposureLimits,
    ::testing::Values(
        LimitRow{"ExposureMinimum", [](KvDRACamera& c, int v) { return c.SetExposureMinimum(v); },
                 [](KvDRACamera& c, int& v, int& f) { return c.GetExposureMinimum(v, f); }, 0x2024},
        LimitRow{"ExposureMaximum", [](KvDRACamera& c, int v) { return c.SetExposureMaximum(v); },
                 [](KvDRACamera& c, int& v, int& f) { return c.GetExposureMaximum(v, f); }, 0x2028}),
    [](const ::testing::TestParamInfo<LimitRow>& info) { return std::string(info.param.name); });

TEST_F(DraProperties, ExposureOutsideItsRangeAndFailedWritesGiveMinusOne)
{
    auto camera = OpenCamera();
    EXPECT_EQ(camera->SetExposure(0), -1);
    EXPECT_EQ(camera->SetExposure(1000001), -1);
    EXPECT_THAT(IspWrites(), IsEmpty());
    EXPECT_THAT(Messages(), ElementsAre("[SetExposure] Exposure Time out of range: 0 (valid range: 1 ~ 1000000)",
                                        "[SetExposure] Exposure Time out of range: 1000001 (valid range: 1 ~ 1000000)"));

    // The high half is refused first: the setter fails and does not go on to the low half.
    ap1302->refuse(0x500C, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Writes);
    EXPECT_EQ(camera->SetExposure(100), -1);
    EXPECT_THAT(IspWrites(), IsEmpty());  // nothing after the refused high half
    // Now the low half is refused after the high half succeeds, and the result is still -1.
    ap1302->refuse(0x500E, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Writes);
    EXPECT_EQ(camera->SetExposure(100), -1);
}

// ---- Exposure mode and frame rate ----

struct ExposureModeCase {
    const char* name;
    // The USB bridge's firmware version, as the bridge model reports it.
    std::array<uint8_t, 4> usbVersion;
    int mode;
    uint16_t maxFps;  // register 0x2020
    int result;
    // AP1302 writes in the order they must arrive.
    Writes writes;
    // Error-level messages only.
    std::vector<std::string> errors;
};

void PrintTo(const ExposureModeCase& c, std::ostream* os) { *os << c.name; }

class ExposureModes : public DraProperties, public ::testing::WithParamInterface<ExposureModeCase> {};

TEST_P(ExposureModes, WriteTheModeWordAndForAutoGainTheExposureOfOneFrame)
{
    const ExposureModeCase& c = GetParam();
    // Set before opening, so the camera sees this version.
    xu->setFirmwareVersion(c.usbVersion);
    ap1302->setRegister(0x2020, c.maxFps);
    auto camera = OpenCamera();
    // A fresh capture at error level holds only errors logged after the camera opened.
    kvtest::LogCapture errors(KV_LOG_LEVEL_ERROR);

    EXPECT_EQ(camera->SetExposureMode(c.mode), c.result);
    EXPECT_THAT(IspWrites(), ElementsAreArray(c.writes));
    EXPECT_THAT(modeltest::WithoutLines(errors.messages()), ElementsAreArray(c.errors));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExposureModes,
    ::testing::Values(
        ExposureModeCase{"Manual", {24, 7, 1, 0}, 0, 0x1E00, 0, {{0x5002, 0x0290}}, {}},
        ExposureModeCase{"Auto", {24, 7, 1, 0}, 1, 0x1E00, 0, {{0x5002, 0x029C}}, {}},
        ExposureModeCase{"AutoGainBelowGate",
                         {24, 7, 3, 0},
                         2,
                         0x1E00,
                         -1,
                         {},
                         {"[SetExposureMode] UVC version not support AE mode AUTO_GAIN"}},
        ExposureModeCase{"AutoGainUnreadableVersion",
                         {0, 0, 0, 0},
                         2,
                         0x1E00,
                         -1,
                         {},
                         {"UVC: Get Firmware Version Fail", "[SetExposureMode] UVC version not support AE mode AUTO_GAIN"}},
        ExposureModeCase{"AutoGainWithoutFrameRate", {24, 7, 3, 1}, 2, 0x0000, 0, {{0x5002, 0x0299}}, {}},
        ExposureModeCase{"AutoGainAt30Fps",
                         {24, 7, 3, 1},
                         2,
                         0x1E00,
                         0,
                         {{0x500C, 0x0000}, {0x500E, 0x8235}, {0x5002, 0x0299}},
                         {}},
        ExposureModeCase{"AutoGainAt1Fps",
                         {25, 1, 1, 1},
                         2,
                         0x0100,
                         0,
                         {{0x500C, 0x000F}, {0x500E, 0x4240}, {0x5002, 0x0299}},
                         {}},
        ExposureModeCase{"OutOfRange",
                         {24, 7, 3, 1},
                         3,
                         0x1E00,
                         -1,
                         {},
                         {"[SetExposureMode] Exposure Mode out of range: 3 (valid range: 0 ~ 2)"}}),
    [](const ::testing::TestParamInfo<ExposureModeCase>& info) { return std::string(info.param.name); });

TEST_F(DraProperties, SetExposureModeLogsTheModeAndTheFrameRate)
{
    xu->setFirmwareVersion({24, 7, 3, 1});
    ap1302->setRegister(0x2020, 0x1E00);
    auto camera = OpenCamera();
    ASSERT_EQ(camera->SetExposureMode(2), 0);
    // Info-level messages report the mode and the frame rate read from 0x2020.
    EXPECT_THAT(Messages(), ElementsAre("[SetExposureMode] Set Auto Exposure Mode: 2", "[SetExposureMode] Max FPS: 30"));
}

struct MaxFpsCase {
    uint16_t exposureMode;
    uint8_t fps;
    Writes writes;
};

void PrintTo(const MaxFpsCase& c, std::ostream* os) { *os << std::hex << c.exposureMode << " " << std::dec << int(c.fps); }

class MaxFps : public DraProperties, public ::testing::WithParamInterface<MaxFpsCase> {};

// Setting the frame rate in auto-gain mode also writes the exposure of one frame, before the rate
// word. In auto mode only the rate word is written. 30 fps goes to the high byte as 0x1E00, and
// 1000000 / 30 = 33333 = 0x8235.
TEST_P(MaxFps, AutoGainModeAlsoGetsTheExposureOfOneFrame)
{
    ap1302->setRegister(0x5002, GetParam().exposureMode);
    auto camera = OpenCamera();
    EXPECT_EQ(camera->SetMaxFPS(GetParam().fps), 0);
    EXPECT_THAT(IspWrites(), ElementsAreArray(GetParam().writes));
    uint8_t fps = 0;
    ASSERT_EQ(camera->GetMaxFPS(fps), 0);
    EXPECT_EQ(fps, GetParam().fps);
}

// With rate 0 in auto-gain mode, no exposure is written, only 0x0000 to 0x2020.
INSTANTIATE_TEST_SUITE_P(Cases, MaxFps,
                         ::testing::Values(MaxFpsCase{0x0299, 30, {{0x500C, 0x0000}, {0x500E, 0x8235}, {0x2020, 0x1E00}}},
                                           MaxFpsCase{0x029C, 30, {{0x2020, 0x1E00}}},
                                           MaxFpsCase{0x0299, 0, {{0x2020, 0x0000}}}));

TEST_F(DraProperties, MaxFpsStopsAtAFailedReadOrExposureWrite)
{
    auto camera = OpenCamera();
    // A failed read of the exposure mode stops the call before any write.
    ap1302->refuse(0x5002, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    EXPECT_EQ(camera->SetMaxFPS(30), -1);
    ap1302->setRegister(0x5002, 0x0299);
    // Now the high half is written, the low half is refused, and the frame-rate word is never
    // written. That leaves the lone 0x500C write below.
    ap1302->refuse(0x500E, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Writes);
    EXPECT_EQ(camera->SetMaxFPS(30), -1);
    EXPECT_THAT(IspWrites(), ElementsAre(std::make_pair(uint16_t{0x500C}, uint16_t{0x0000})));
}

// ---- Throughput, current gain and exposure ----

TEST_F(DraProperties, ThroughputIsTheRegisterShiftedBySixBits)
{
    // 0x8000 >> 6 = 512.
    ap1302->setRegister(0x6132, 0x8000);
    auto camera = OpenCamera();
    uint16_t throughput = 0;
    ASSERT_EQ(camera->GetThroughPut(throughput), 0);
    EXPECT_EQ(throughput, 512);

    ASSERT_EQ(camera->SetThroughPut(100), 0);
    // 100 << 6 = 6400 = 0x1900. 0x0401 << 6 = 0x10040, of which the 16-bit register keeps 0x0040.
    ASSERT_EQ(camera->SetThroughPut(0x0401), 0);  // the top bits fall off the 16-bit register
    EXPECT_THAT(IspWrites(), ElementsAre(std::make_pair(uint16_t{0x6132}, uint16_t{0x1900}),
                                         std::make_pair(uint16_t{0x6132}, uint16_t{0x0040})));
}

// The gain comes from the high byte of 0x0192.
TEST_F(DraProperties, CurrentGainReadsAtLeastOne)
{
    auto camera = OpenCamera();
    uint8_t gain = 0;
    ap1302->setRegister(0x0192, 0x0000);
    ASSERT_EQ(camera->GetCurrentGain(gain), 0);
    // The high byte 0 is raised to 1.
    EXPECT_EQ(gain, 1);
    ap1302->setRegister(0x0192, 0x0AFF);
    ASSERT_EQ(camera->GetCurrentGain(gain), 0);
    // 0x0AFF gives 10: the low byte is ignored.
    EXPECT_EQ(gain, 10);
}

TEST_F(DraProperties, CurrentExposureNeedsBothHalves)
{
    // 0x0001 high and 0x86A0 low make 0x000186A0 = 100000.
    ap1302->setRegister(0x00E8, 0x0001);
    ap1302->setRegister(0x00EA, 0x86A0);
    auto camera = OpenCamera();
    uint32_t exposure = 0;
    ASSERT_EQ(camera->GetCurrentExposure(exposure), 0);
    EXPECT_EQ(exposure, 100000u);
    ap1302->refuse(0x00EA, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    exposure = 7;
    // If the low half cannot be read, the call fails and the output keeps the 7 it held.
    EXPECT_EQ(camera->GetCurrentExposure(exposure), -1);
    EXPECT_EQ(exposure, 7u);
}

// ---- Timestamp, frame counter, work mode and the resets ----

struct TimestampCase {
    std::array<uint16_t, 4> registers;  // 0x6128 .. 0x612E
    // The expected result: signed seconds plus the fraction.
    float seconds;
};

void PrintTo(const TimestampCase& c, std::ostream* os) { *os << c.seconds; }

class Timestamps : public DraProperties, public ::testing::WithParamInterface<TimestampCase> {};

// The first two words form signed 32-bit seconds and the last two a 32-bit fraction of a second.
TEST_P(Timestamps, AreSecondsAndAThirtyTwoBitFractionOverI2c)
{
    for (int i = 0; i < 4; ++i)
        ap1302->setRegister(static_cast<uint16_t>(0x6128 + 2 * i), GetParam().registers[i]);
    auto camera = OpenCamera();
    float seconds = 0;
    ASSERT_EQ(camera->GetTimestamp(seconds), 0);
    EXPECT_FLOAT_EQ(seconds, GetParam().seconds);
    const auto transactions = xu->transactions();
    ASSERT_EQ(transactions.size(), 1u);
    EXPECT_EQ(transactions[0].address, 0x3D);
    EXPECT_EQ(transactions[0].reg, 0x6128u);
    // All four words come in one 8-byte I2C read at 0x3D, starting at 0x6128.
    EXPECT_EQ(transactions[0].length, 8);
}

// 5 + 0x80000000 / 2^32 = 5.5. 0xFFFFFFFF is -1 seconds, plus 0.25, giving -0.75. 0x00010000
// seconds is 65536.
INSTANTIATE_TEST_SUITE_P(Values, Timestamps,
                         ::testing::Values(TimestampCase{{0x0000, 0x0005, 0x8000, 0x0000}, 5.5f},
                                           TimestampCase{{0xFFFF, 0xFFFF, 0x4000, 0x0000}, -0.75f},
                                           TimestampCase{{0x0001, 0x0000, 0x0000, 0x0000}, 65536.0f}));

TEST_F(DraProperties, FrameCountAndWorkMode)
{
    // The frame count is the high byte: 0x2A = 42.
    ap1302->setRegister(0x0002, 0x2A07);
    auto camera = OpenCamera();
    uint8_t count = 0;
    ASSERT_EQ(camera->GetFrameCount(count), 0);
    EXPECT_EQ(count, 42);

    // Starts at STANDBY so the test sees the getter overwrite it.
    KV_SENSOR_MODE mode = STANDBY;
    ASSERT_EQ(camera->GetSensorWorkMode(mode), 0);
    EXPECT_EQ(mode, WORK);
    ap1302->setStandby(true);
    ASSERT_EQ(camera->GetSensorWorkMode(mode), 0);
    EXPECT_EQ(mode, STANDBY);
}

struct ResetCase {
    const char* name;
    std::function<int(KvDRACamera&)> reset;
    uint16_t bit;
    std::string standby;
};

void PrintTo(const ResetCase& c, std::ostream* os) { *os << c.name; }

class Resets : public DraProperties, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(Resets, SetTheirBitInTheResetRegister)
{
    // 0x6126 already holds 0x0001, and the expected write keeps it. The reset ORs its bit into the
    // value it reads rather than writing the bit alone.
    ap1302->setRegister(0x6126, 0x0001);
    auto camera = OpenCamera();
    ASSERT_EQ(GetParam().reset(*camera), 0);
    EXPECT_THAT(IspWrites(), ElementsAre(std::make_pair(uint16_t{0x6126}, uint16_t(0x0001 | GetParam().bit))));
}

TEST_P(Resets, AreRefusedInStandby)
{
    // In standby the reset is refused with its own message, and nothing is written.
    ap1302->setStandby(true);
    auto camera = OpenCamera();
    EXPECT_EQ(GetParam().reset(*camera), -1);
    EXPECT_THAT(IspWrites(), IsEmpty());
    EXPECT_THAT(Messages(), ElementsAre(GetParam().standby));
}

TEST_P(Resets, NeedTheWorkMode)
{
    // With 0x601A unreadable, the reset fails before writing anything.
    ap1302->refuse(0x601A, 1, EREMOTEIO, kvtest::AP1302Model::Direction::Reads);
    auto camera = OpenCamera();
    EXPECT_EQ(GetParam().reset(*camera), -1);
    EXPECT_THAT(IspWrites(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Resets,
    ::testing::Values(ResetCase{"Timestamp", [](KvDRACamera& c) { return c.ResetTimestamp(); }, 0x0100,
                                "[ResetTimestamp] Fail to reset the Timestamp. Camera is in standby mode."},
                      ResetCase{"FrameCount", [](KvDRACamera& c) { return c.ResetFrameCount(); }, 0x0200,
                                "[ResetFrameCount] Fail to reset the Frame Count. Camera is in standby mode."}),
    [](const ::testing::TestParamInfo<ResetCase>& info) { return std::string(info.param.name); });

// ---- Sensor format registers, on-sensor profile gate, a camera that is not open ----

TEST_F(DraProperties, SensorFormatIsReadFromTheIspAt0x3D)
{
    ap1302->setRegister(0x2000, 1920);
    ap1302->setRegister(0x2002, 1080);
    // 0x0050 is the format word this test expects to read as "UYVY".
    ap1302->setRegister(0x2012, 0x0050);
    auto camera = OpenCamera();
    int width = 0;
    int height = 0;
    std::string format;
    ASSERT_EQ(camera->GetCurrentSensorFormat(width, height, format), 0);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_EQ(format, "UYVY");
    std::vector<uint32_t> registers;
    for (const auto& t : xu->transactions()) {
        EXPECT_EQ(t.address, 0x3D);
        registers.push_back(t.reg);
    }
    // Exactly these three registers are read, in this order, all at 0x3D.
    EXPECT_THAT(registers, ElementsAre(0x2000u, 0x2002u, 0x2012u));
}

struct OspCase {
    const char* name;
    std::array<uint8_t, 4> usbVersion;
    // Expected gate messages without their operation prefix; empty when the gate passes.
    std::vector<std::string> messages;
};

void PrintTo(const OspCase& c, std::ostream* os) { *os << c.name; }

class OspGate : public DraProperties, public ::testing::WithParamInterface<OspCase> {};

// The test bed's EEPROM is erased, so the profile member refuses its address whenever the gate
// lets a request through: only the gate's own messages tell whether it did.
TEST_P(OspGate, RefusesUsbFirmwareBelow24_07_03_00)
{
    // Set before opening, so the camera sees this version.
    xu->setFirmwareVersion(GetParam().usbVersion);
    auto camera = OpenCamera();
    // Captures only errors logged after opening.
    kvtest::LogCapture errors(KV_LOG_LEVEL_ERROR);
    std::string json;
    KV_OSP_PROFILE_FLAG flag{};
    EXPECT_EQ(camera->GetOSPProfileConfig(json), -1);
    EXPECT_EQ(camera->GetOSPProfileFlag(flag), -1);
    // The flag goes to the bridge's selector 7 whatever the EEPROM holds.
    EXPECT_EQ(camera->SetOSPProfileFlag(flag), GetParam().messages.empty() ? 0 : -1);
    std::vector<std::string> expected;
    // Each of the three operations checks the gate for itself, so each logs the gate messages
    // again.
    for (const char* op : {"GetOSPProfileConfig", "GetOSPProfileFlag", "SetOSPProfileFlag"})
        for (const std::string& m : GetParam().messages)
            expected.push_back(m.rfind("UVC", 0) == 0 ? m : "[" + std::string(op) + "] " + m);
    std::vector<std::string> gateMessages;
    // The erased EEPROM's refusals are dropped, leaving only what the gate logged.
    for (const std::string& m : modeltest::WithoutLines(errors.messages()))
        if (m.find("lies beyond the boot-data EEPROM") == std::string::npos)
            gateMessages.push_back(m);
    EXPECT_THAT(gateMessages, ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Versions, OspGate,
    ::testing::Values(OspCase{"Equal", {24, 7, 3, 0}, {}}, OspCase{"Newer", {25, 1, 0, 0}, {}},
                      OspCase{"Older",
                              {24, 7, 2, 99},
                              {"OSP profile only support USB firmware version higher than 24.07.03.00."}},
                      OspCase{"Unreadable",
                              {0, 0, 0, 0},
                              {"UVC: Get Firmware Version Fail", "Get USB firmware version failed."}}),
    [](const ::testing::TestParamInfo<OspCase>& info) { return std::string(info.param.name); });

TEST_F(DraProperties, EveryOperationOfACameraThatIsNotOpenGivesMinusOne)
{
    // Constructed without Open.
    KvDRACamera camera(DraRecord(0x0821));
    int i = 0;
    int f = 0;
    double d = 0;
    uint8_t u8 = 0;
    uint16_t u16 = 0;
    uint32_t u32 = 0;
    float seconds = 0;
    std::string a;
    std::string b;
    KV_SENSOR_MODE mode{};
    KV_OSP_PROFILE_FLAG flag{};
    // A sample across every group of operations, from firmware upgrade to eHDR and the sensor ID.
    const std::vector<std::function<int()>> operations = {
        [&] { return camera.UpgradeSensorFW("/nonexistent", {}); }, [&] { return camera.CheckProduct(a, b); },
        [&] { return camera.GetOSPProfileConfig(a); }, [&] { return camera.GetOSPProfileFlag(flag); },
        [&] { return camera.SetOSPProfileFlag(flag); }, [&] { return camera.GetCurrentGain(u8); },
        [&] { return camera.GetCurrentExposure(u32); }, [&] { return camera.GetMaxFPS(u8); },
        [&] { return camera.SetMaxFPS(30); }, [&] { return camera.GetThroughPut(u16); },
        [&] { return camera.SetThroughPut(1); }, [&] { return camera.GetExposureMode(i, f); },
        [&] { return camera.SetExposureMode(2); }, [&] { return camera.GetExposure(i, f); },
        [&] { return camera.SetExposure(100); }, [&] { return camera.GetExposureMinimum(i, f); },
        [&] { return camera.SetExposureMinimum(100); }, [&] { return camera.SetExposureMaximum(100); },
        [&] { return camera.GetGain(i, f); }, [&] { return camera.SetGain(2); },
        [&] { return camera.GetBrightness(d, f); }, [&] { return camera.SetBrightness(0.5); },
        [&] { return camera.GetWhiteBalanceTemperature(i, f); }, [&] { return camera.SetFlickMode(1); },
        [&] { return camera.GetTimestamp(seconds); }, [&] { return camera.ResetTimestamp(); },
        [&] { return camera.GetFrameCount(u8); }, [&] { return camera.ResetFrameCount(); },
        [&] { return camera.GetSensorWorkMode(mode); }, [&] { return camera.GeteHDRMode(i, f); },
        [&] { return camera.SeteHDRMinimum(2); }, [&] { return camera.SeteHDRRatioMax(20); },
        [&] { return camera.SeteHDRAtmWeight(1.0); }, [&] { return camera.GeteHDRAtmMax(d, f); },
        [&] { return camera.GetSensorUniqueID(a); },
    };
    for (std::size_t n = 0; n < operations.size(); ++n)
        EXPECT_EQ(operations[n](), -1) << n;
    // Not one bridge request is made: each operation refuses before touching the device.
    EXPECT_THAT(xu->requests(), IsEmpty());
}

}  // namespace
