// The board features of the MCU firmware on both camera classes of the QAPU boards, over the same
// MCU model: work mode, timestamp, frame counter and resets, trigger, the eHDR source and
// registers, and the image sensors' flash output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "McuBoardCameras.h"

namespace {

using namespace modeltest;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Tests the board features that the MCU firmware offers, once for each camera family named by the
// test parameter, all against one shared MCU model and AP1302 model. Each test opens a camera with
// OpenCamera and presets MCU words or AP1302 and sensor registers. It then calls the camera API
// and checks three things: the return code, the decoded value, and what the models recorded as
// written. Log text passes through WithoutLines, so source line numbers do not matter. The eHDR
// tests share one switch over Item (GetItem, SetItem) and one table of cases. The flash tests
// compare the AP1302 transfer log, filtered by SensorWrites, with kFlashCases.
class BoardFeatures : public McuBoardsTest, public ::testing::WithParamInterface<Family> {};

// Every TEST_P below runs once for DRO and once for QAPU, and FamilyName gives each instance its
// name.
INSTANTIATE_TEST_SUITE_P(Families, BoardFeatures, ::testing::Values(Family::DRO, Family::QAPU), FamilyName);

TEST_P(BoardFeatures, WorkModeIsTheFirstByteOf0x3176)
{
    auto camera = OpenCamera(GetParam());
    KV_SENSOR_MODE mode = STANDBY;
    // Only the first byte counts: 0x02 there reads as WORK, and a first byte of 0x00 reads as
    // STANDBY even when the second byte is 0x01.
    mcu->set(0x3176, Bytes{0x02, 0x00});
    ASSERT_EQ(camera->GetSensorWorkMode(mode), 0);
    EXPECT_EQ(mode, WORK);
    mcu->set(0x3176, Bytes{0x00, 0x01});
    ASSERT_EQ(camera->GetSensorWorkMode(mode), 0);
    EXPECT_EQ(mode, STANDBY);
}

TEST_P(BoardFeatures, TimestampIsSecondsPlusABinaryFraction)
{
    auto camera = OpenCamera(GetParam());
    struct Case {
        int32_t seconds;
        uint32_t fraction;
        float expected;
    };
    // The fraction is an unsigned 32-bit binary fraction of a second. 0x80000000 / 2^32 is 0.5, so
    // seconds 5 give 5.5. The seconds are signed and the fraction is added to them, so -2 with 0.5
    // gives -1.5, not -2.5.
    for (const Case& c : {Case{5, 0x80000000u, 5.5f}, Case{0, 0x40000000u, 0.25f}, Case{-2, 0x80000000u, -1.5f},
                          Case{1000, 0, 1000.0f}}) {
        mcu->setTimestamp(c.seconds, c.fraction);
        float timestamp = 0;
        ASSERT_EQ(camera->GetTimestamp(timestamp), 0);
        EXPECT_FLOAT_EQ(timestamp, c.expected) << c.seconds << " " << c.fraction;
    }
}

TEST_P(BoardFeatures, FrameCountIsTheFirstByteOf0x318E)
{
    auto camera = OpenCamera(GetParam());
    // The 0x07 in the second byte must not reach the 8-bit count.
    mcu->set(0x318E, Bytes{0xC8, 0x07});
    uint8_t count = 0;
    ASSERT_EQ(camera->GetFrameCount(count), 0);
    EXPECT_EQ(count, 0xC8);
}

// What the bus wrote (the board clears the reset bits once it has acted on them).
TEST_P(BoardFeatures, ResetsSetTheirBitAndKeepTheOthers)
{
    // before is the word preset at 0x3184, whose high byte lands at 0x3184. first and second are
    // the bytes expected at 0x3184 and 0x3185. The table shows the timestamp reset sets bit 0x01
    // (0x02 becomes 0x03), and the frame count reset sets bit 0x02 (0x01 becomes 0x03, 0x00
    // becomes 0x02), with the rest kept.
    struct Case {
        const char* name;
        // A pointer to a member function lets one table drive both reset methods.
        int (KvKaveloCamera::*reset)();
        uint16_t before;
        uint8_t first, second;
    };
    const Case cases[] = {{"timestamp", &KvKaveloCamera::ResetTimestamp, 0x0200, 0x03, 0x00},
                          {"frame count", &KvKaveloCamera::ResetFrameCount, 0x0145, 0x03, 0x45},
                          {"frame count, nothing set before", &KvKaveloCamera::ResetFrameCount, 0x0000, 0x02, 0x00}};
    auto camera = OpenCamera(GetParam());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mcu->setWord(0x3184, c.before);
        // Clears the access log so that writes() holds only what this reset wrote, not the preset.
        mcu->clearAccesses();
        ASSERT_EQ(((*camera).*c.reset)(), 0);
        std::vector<std::pair<uint32_t, uint8_t>> written;
        for (const kvtest::RegisterChip::Access& access : mcu->writes())
            written.emplace_back(access.address, access.value);
        // Both bytes are written in address order, even when the second byte is unchanged.
        EXPECT_THAT(written, ElementsAre(std::make_pair(0x3184u, c.first), std::make_pair(0x3185u, c.second)));
    }
}

TEST_P(BoardFeatures, StandbyRefusesResetsAndFlashWithoutWriting)
{
    auto camera = OpenCamera(GetParam());
    // In standby all four calls must fail before any write. The unchanged word at 0x3184 proves
    // that no reset byte went out.
    mcu->setWorkMode(false);
    mcu->setWord(0x3184, 0x0000);
    kvtest::LogCapture log;
    int value = 0, flag = 0;
    EXPECT_EQ(camera->ResetTimestamp(), -1);
    EXPECT_EQ(camera->ResetFrameCount(), -1);
    EXPECT_EQ(camera->GetFlashMode(value, flag), -1);
    EXPECT_EQ(camera->SetFlashMode(ENABLE), -1);
    EXPECT_EQ(mcu->word(0x3184), 0x0000);
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[ResetTimestamp] Fail to reset the Timestamp. Camera is in standby mode.",
                            "[ResetFrameCount] Fail to reset the Frame Count. Camera is in standby mode.",
                            "[GetFlashMode] Failed to get flash mode. Camera is in standby mode. Please stream on "
                            "the camera.",
                            "[SetFlashMode] Failed to set flash mode. Camera is in standby mode. Please stream on "
                            "the camera."));
}

TEST_P(BoardFeatures, UnreadableWorkModeCountsAsStandby)
{
    auto camera = OpenCamera(GetParam());
    // The MCU is unplugged from both the I2C bus and the tunnel, so the work-mode read fails
    // whichever transport the family uses.
    bus->unplug(kMcu);
    xu->unplug(kMcu);
    // Only errors are captured, and Contains is used because the transport's own messages differ
    // between the families.
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(camera->ResetTimestamp(), -1);
    // The transport adds its own failure messages.
    const auto messages = WithoutLines(log.messages());
    EXPECT_THAT(messages, Contains("[SystemStatusWork] Failed to get sensor work mode."));
    EXPECT_THAT(messages, Contains("[ResetTimestamp] Fail to reset the Timestamp. Camera is in standby mode."));
}

// ---- eHDR source ----

struct SourceCase {
    // inMcu is true when the eHDR registers are expected in the MCU (0x3190 and up), and false
    // when they are expected in the AP1302 (0x52DE and others).
    std::array<uint8_t, 4> version;
    bool inMcu;
};

TEST_P(BoardFeatures, EhdrSourceFollowsTheMcuFirmware)
{
    for (const SourceCase& c : {SourceCase{{26, 3, 0, 0}, false}, SourceCase{{26, 3, 0, 1}, true},
                                SourceCase{{27, 1, 0, 0}, true}, SourceCase{{24, 7, 1, 0}, false},
                                SourceCase{{0, 0, 0, 0}, true}}) {
        SCOPED_TRACE(fmt::format("{}.{}.{}.{}", c.version[0], c.version[1], c.version[2], c.version[3]));
        mcu->setFirmwareVersion(c.version);
        // Both sides start at 0x0001, the mode 0 word. The side that receives the write then shows
        // 0x7FFF, the mode 1 word, and the other stays at 0x0001.
        mcu->setWord(0x3190, 0x0001);
        ap1302->setRegister(0x52DE, 0x0001);
        // The camera is opened after the version is set, because the source is fixed once per
        // camera.
        auto camera = OpenCamera(GetParam());
        ASSERT_EQ(camera->SeteHDRMode(1), 0);
        EXPECT_EQ(mcu->word(0x3190), c.inMcu ? 0x7FFF : 0x0001);
        EXPECT_EQ(ap1302->registerValue(0x52DE), c.inMcu ? 0x0001 : 0x7FFF);
    }
}

// Before 26.03.00.01 every eHDR register, read or written, is the AP1302's.
TEST_P(BoardFeatures, OlderFirmwareKeepsEhdrInTheAp1302)
{
    // Every word here is decoded the same way as the MCU words in the getter table. 0x0021 holds a
    // maximum of 4 in bits 3 to 5. 0x0280 is 2.5 in 8.8 fixed point, which rounds to a ratio of 3.
    // 0x3000 is 3.0 in 4.12 fixed point.
    mcu->setFirmwareVersion({26, 3, 0, 0});
    ap1302->setRegister(0x71EA, 0x0021);
    ap1302->setRegister(0x71EC, 0x0280);
    ap1302->setRegister(0x5342, 0x3000);
    mcu->setWord(0x3192, 0x0000);
    auto camera = OpenCamera(GetParam());
    int value = 0, flag = 0;
    double atmMax = 0;
    ASSERT_EQ(camera->GeteHDRMaximum(value, flag), 0);
    EXPECT_EQ(value, 4);
    ASSERT_EQ(camera->GeteHDRRatioMin(value, flag), 0);
    EXPECT_EQ(value, 3);
    ASSERT_EQ(camera->GeteHDRAtmMax(atmMax, flag), 0);
    EXPECT_DOUBLE_EQ(atmMax, 3.0);
    ASSERT_EQ(camera->SeteHDRMinimum(3), 0);
    // Setting minimum 3 replaces the low bits of 0x0021 and keeps the maximum, giving 0x0023. The
    // MCU word at 0x3192 must stay 0.
    EXPECT_EQ(ap1302->registerValue(0x71EA), 0x0023);
    EXPECT_EQ(mcu->word(0x3192), 0x0000);
}

// The version is read only once (VersionReads is 1) and the fallback message appears once. After
// the upgrade, the AP1302 register 0x52DE is still never read.
TEST_P(BoardFeatures, EhdrSourceIsDecidedOncePerCamera)
{
    mcu->setFirmwareVersion({0, 0, 0, 0});
    auto camera = OpenCamera(GetParam());
    kvtest::LogCapture log;
    int value = 0, flag = 0;
    mcu->setWord(0x3190, 0x7FFF);
    ASSERT_EQ(camera->GeteHDRMode(value, flag), 0);
    // A firmware upgrade underneath does not move this camera's eHDR registers.
    mcu->setFirmwareVersion({26, 3, 0, 0});
    ASSERT_EQ(camera->GeteHDRMode(value, flag), 0);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(VersionReads(), 1);
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[GeteHDRFromMCU] Get QAPU firmware version failed. Get Data from MCU register."));
    EXPECT_EQ(ap1302->readsOf(0x52DE), 0u);
}

// ---- eHDR getters ----

enum class Item { Mode, Minimum, Maximum, RatioMin, RatioMax, AtmWeight, AtmMax };

struct GetCase {
    Item item;
    uint16_t mcuRegister;
    uint16_t word;
    double expected;
};

// The integer getters fill number, which is then widened into value. The ATM getters write value
// directly and return early. flag is dropped in every case.
int GetItem(KvKaveloCamera& camera, Item item, double& value)
{
    int number = 0, flag = -1, result = -1;
    switch (item) {
    case Item::Mode: result = camera.GeteHDRMode(number, flag); break;
    case Item::Minimum: result = camera.GeteHDRMinimum(number, flag); break;
    case Item::Maximum: result = camera.GeteHDRMaximum(number, flag); break;
    case Item::RatioMin: result = camera.GeteHDRRatioMin(number, flag); break;
    case Item::RatioMax: result = camera.GeteHDRRatioMax(number, flag); break;
    case Item::AtmWeight: return camera.GeteHDRAtmWeight(value, flag);
    case Item::AtmMax: return camera.GeteHDRAtmMax(value, flag);
    }
    value = number;
    return result;
}

TEST_P(BoardFeatures, EhdrGettersDecodeTheirWords)
{
    auto camera = OpenCamera(GetParam());
    // Decoding shown by these cases. For 0x3192, the minimum sits in the low bits and the maximum
    // in bits 3 to 5: 0x00C9 gives 1 and 1. The ratios are signed 8.8 fixed point, rounded half
    // away from zero: 0x0280 is 2.5 and gives 3, 0xFF80 is -0.5 and gives -1, 0x0C40 is 12.25 and
    // gives 12. The ATM words are signed 4.12 fixed point without rounding: 0x1800 is 1.5 and
    // 0xF000 is -1.
    const GetCase cases[] = {
        {Item::Mode, 0x3190, 0x0001, 0},      {Item::Mode, 0x3190, 0x7FFF, 1},
        {Item::Minimum, 0x3192, 0x0023, 3},   {Item::Maximum, 0x3192, 0x0023, 4},
        {Item::Minimum, 0x3192, 0x00C9, 1},   {Item::Maximum, 0x3192, 0x00C9, 1},
        {Item::RatioMin, 0x3194, 0x0280, 3},  {Item::RatioMin, 0x3194, 0xFF80, -1},
        {Item::RatioMax, 0x3196, 0x0C40, 12}, {Item::RatioMax, 0x3196, 0x7FFF, 128},
        {Item::AtmWeight, 0x3198, 0x4000, 4}, {Item::AtmWeight, 0x3198, 0x1800, 1.5},
        {Item::AtmMax, 0x319A, 0x7FFF, 8 - 1.0 / 4096}, {Item::AtmMax, 0x319A, 0xF000, -1},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(fmt::format("item {} word 0x{:04X}", static_cast<int>(c.item), c.word));
        mcu->setWord(c.mcuRegister, c.word);
        double value = 99;
        ASSERT_EQ(GetItem(*camera, c.item, value), 0);
        EXPECT_DOUBLE_EQ(value, c.expected);
    }
}

TEST_P(BoardFeatures, InvalidEhdrModeWordIsAFailure)
{
    auto camera = OpenCamera(GetParam());
    // Only 0x0001 and 0x7FFF are valid mode words. Any other word fails and leaves both outputs
    // untouched.
    mcu->setWord(0x3190, 0x0002);
    kvtest::LogCapture log;
    int value = 7, flag = 7;
    EXPECT_EQ(camera->GeteHDRMode(value, flag), -1);
    EXPECT_EQ(value, 7);
    EXPECT_THAT(WithoutLines(log.messages()), ElementsAre("[GeteHDRMode] Invalid eHDR mode value: 0x0002"));
}

// ---- eHDR setters ----

struct SetCase {
    const char* name;
    Item item;
    double value;
    // Registers before the call: the item's own and the one it is checked against.
    uint16_t countWord, ratioMin, ratioMax, atmWeight, atmMax;
    int result;
    uint16_t reg;       // where the write lands (MCU register)
    uint16_t written;   // the word there afterwards
    const char* message;  // without the source line; empty when none
};

// The integer setters get the value truncated to int. -2 comes back only for an Item outside the
// enum, which keeps it apart from the setters' -1.
int SetItem(KvKaveloCamera& camera, Item item, double value)
{
    switch (item) {
    case Item::Mode: return camera.SeteHDRMode(static_cast<int>(value));
    case Item::Minimum: return camera.SeteHDRMinimum(static_cast<int>(value));
    case Item::Maximum: return camera.SeteHDRMaximum(static_cast<int>(value));
    case Item::RatioMin: return camera.SeteHDRRatioMin(static_cast<int>(value));
    case Item::RatioMax: return camera.SeteHDRRatioMax(static_cast<int>(value));
    case Item::AtmWeight: return camera.SeteHDRAtmWeight(value);
    case Item::AtmMax: return camera.SeteHDRAtmMax(value);
    }
    return -2;
}

TEST_P(BoardFeatures, EhdrSettersCheckRangesAndEachOther)
{
    // Encoding shown by these cases. Ratio 128 and ATM maximum 8 are both clamped to 0x7FFF. Ratio
    // 12 becomes 0x0C00. Setting maximum 3 on 0x0022 clears bits 3 to 5 and sets 3 << 3, giving
    // 0x001A. The cross-check against the ratio minimum uses its rounded value: 0x0280 counts as
    // 3, so a maximum of 2 is refused.
    const SetCase cases[] = {
        {"mode 0", Item::Mode, 0, 0, 0, 0, 0, 0, 0, 0x3190, 0x0001, ""},
        {"mode 1", Item::Mode, 1, 0, 0, 0, 0, 0, 0, 0x3190, 0x7FFF, ""},
        {"mode 2", Item::Mode, 2, 0, 0, 0, 0, 0, -1, 0x3190, 0x1234,
         "[SeteHDRMode] eHDR Mode out of range: 2 (valid range: 0 ~ 1)"},
        {"min 3 above max 2", Item::Minimum, 3, 0x0011, 0, 0, 0, 0, -1, 0x3192, 0x0011,
         "[SeteHDRMinimum] eHDR Exposure Min Number can't set value 3 upper than eHDR Exposure Max Number value 2"},
        {"min 3 under max 4", Item::Minimum, 3, 0x0021, 0, 0, 0, 0, 0, 0x3192, 0x0023, ""},
        {"min equal to max", Item::Minimum, 2, 0x0011, 0, 0, 0, 0, 0, 0x3192, 0x0012, ""},
        {"min keeps high bits", Item::Minimum, 2, 0x00E1, 0, 0, 0, 0, 0, 0x3192, 0x00E2, ""},
        {"min 0", Item::Minimum, 0, 0x0021, 0, 0, 0, 0, -1, 0x3192, 0x0021,
         "[SeteHDRMinimum] eHDR Exposure Min Number out of range: 0 (valid range: 1 ~ 4)"},
        {"max 5", Item::Maximum, 5, 0x0021, 0, 0, 0, 0, -1, 0x3192, 0x0021,
         "[SeteHDRMaximum] eHDR Exposure Max Number out of range: 5 (valid range: 1 ~ 4)"},
        {"max 1 below min 2", Item::Maximum, 1, 0x0022, 0, 0, 0, 0, -1, 0x3192, 0x0022,
         "[SeteHDRMaximum] eHDR Exposure Max Number can't set value 1 lower than eHDR Exposure Min Number value 2"},
        {"max 3", Item::Maximum, 3, 0x0022, 0, 0, 0, 0, 0, 0x3192, 0x001A, ""},
        {"max equal to min", Item::Maximum, 2, 0x0022, 0, 0, 0, 0, 0, 0x3192, 0x0012, ""},
        {"ratio min 128", Item::RatioMin, 128, 0, 0x0100, 0x7FFF, 0, 0, 0, 0x3194, 0x7FFF, ""},
        {"ratio min 12", Item::RatioMin, 12, 0, 0x0100, 0x1800, 0, 0, 0, 0x3194, 0x0C00, ""},
        {"ratio min above max", Item::RatioMin, 25, 0, 0x0100, 0x1800, 0, 0, -1, 0x3194, 0x0100,
         "[SeteHDRRatioMin] eHDR Ratio Min (25) cannot exceed eHDR Ratio Max (24)"},
        {"ratio min 0", Item::RatioMin, 0, 0, 0x0100, 0x1800, 0, 0, -1, 0x3194, 0x0100,
         "[SeteHDRRatioMin] eHDR Ratio Min out of range: 0 (valid range: 1 ~ 128)"},
        {"ratio max 129", Item::RatioMax, 129, 0, 0x0100, 0x1800, 0, 0, -1, 0x3196, 0x1800,
         "[SeteHDRRatioMax] eHDR Ratio Max out of range: 129 (valid range: 1 ~ 128)"},
        {"ratio max below rounded min", Item::RatioMax, 2, 0, 0x0280, 0x1800, 0, 0, -1, 0x3196, 0x1800,
         "[SeteHDRRatioMax] eHDR Ratio Max (2) cannot be less than eHDR Ratio Min (3)"},
        {"ratio max 3", Item::RatioMax, 3, 0, 0x0280, 0x1800, 0, 0, 0, 0x3196, 0x0300, ""},
        {"atm weight 4", Item::AtmWeight, 4.0, 0, 0, 0, 0x1000, 0x7FFF, 0, 0x3198, 0x4000, ""},
        {"atm weight 0.5", Item::AtmWeight, 0.5, 0, 0, 0, 0x1000, 0x7FFF, 0, 0x3198, 0x0800, ""},
        // In single precision the value is 1228 / 4096 exactly (the DRA, in double, writes 0x04CB).
        {"atm weight rounded to single", Item::AtmWeight, 0.2998046874, 0, 0, 0, 0x1000, 0x7FFF, 0, 0x3198, 0x04CC,
         ""},
        {"atm weight 4.01", Item::AtmWeight, 4.01, 0, 0, 0, 0x1000, 0x7FFF, -1, 0x3198, 0x1000,
         "[SeteHDRAtmWeight] eHDR ATM Weight out of range: 4.01 (valid range: 0 ~ 4)"},
        {"atm max 8", Item::AtmMax, 8.0, 0, 0, 0, 0x1000, 0x2000, 0, 0x319A, 0x7FFF, ""},
        {"atm max 2.5", Item::AtmMax, 2.5, 0, 0, 0, 0x1000, 0x2000, 0, 0x319A, 0x2800, ""},
        {"atm max below weight", Item::AtmMax, 1.5, 0, 0, 0, 0x2000, 0x7FFF, -1, 0x319A, 0x7FFF,
         "[SeteHDRAtmMax] eHDR ATM Max (1.5) cannot be less than eHDR ATM Weight (2)"},
        {"atm max 0.5", Item::AtmMax, 0.5, 0, 0, 0, 0x0000, 0x7FFF, -1, 0x319A, 0x7FFF,
         "[SeteHDRAtmMax] eHDR ATM Max out of range: 0.5 (valid range: 1 ~ 8)"},
    };
    auto camera = OpenCamera(GetParam());
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 0x3190 starts at 0x1234 in every case, so a refused mode write shows up as the preset
        // left in place. All six words are reset for each case, so no case sees another case's
        // writes.
        mcu->setWord(0x3190, 0x1234);
        mcu->setWord(0x3192, c.countWord);
        mcu->setWord(0x3194, c.ratioMin);
        mcu->setWord(0x3196, c.ratioMax);
        mcu->setWord(0x3198, c.atmWeight);
        mcu->setWord(0x319A, c.atmMax);
        kvtest::LogCapture log;
        EXPECT_EQ(SetItem(*camera, c.item, c.value), c.result);
        EXPECT_EQ(mcu->word(c.reg), c.written);
        // An empty message means no log line at all, not even an informational one.
        if (std::string(c.message).empty())
            EXPECT_THAT(log.messages(), IsEmpty());
        else
            EXPECT_THAT(WithoutLines(log.messages()), ElementsAre(c.message));
    }
}

// The two families word this one cross-check differently.
TEST_P(BoardFeatures, AtmWeightAboveMaximumIsRefused)
{
    auto camera = OpenCamera(GetParam());
    // 0x1000 is a weight of 1 and 0x2000 is a maximum of 2 in 4.12 fixed point, so 2.5 is above
    // the maximum.
    mcu->setWord(0x3198, 0x1000);
    mcu->setWord(0x319A, 0x2000);
    kvtest::LogCapture log;
    EXPECT_EQ(camera->SeteHDRAtmWeight(2.5), -1);
    EXPECT_EQ(mcu->word(0x3198), 0x1000);
    // WithoutLine removes only the bracketed number after the function name, so the missing space
    // in the DRO message is kept and checked.
    const std::string expected = GetParam() == Family::DRO
                                     ? "[SeteHDRAtmWeight]eHDR ATM Weight (2.5) cannot exceed eHDR ATM Max (2)"
                                     : "[SeteHDRAtmWeight] eHDR ATM Weight (2.5) cannot exceed eHDR ATM Max (2)";
    EXPECT_THAT(WithoutLines(log.messages()), ElementsAre(expected));
}

TEST_P(BoardFeatures, EhdrOnAProductWithoutItIsRefusedWithoutARequest)
{
    // QAPE has no eHDR. Traffic() being 0 shows that each call is refused before any request
    // reaches a model.
    auto camera = OpenCamera(GetParam(), KVCAM_PRODUCT_TYPE_QAPE, false);
    kvtest::LogCapture log;
    int value = 0, flag = 0;
    double real = 0;
    EXPECT_EQ(camera->GeteHDRMode(value, flag), -1);
    EXPECT_EQ(camera->SeteHDRMode(1), -1);
    EXPECT_EQ(camera->GeteHDRMinimum(value, flag), -1);
    EXPECT_EQ(camera->SeteHDRMaximum(2), -1);
    EXPECT_EQ(camera->GeteHDRRatioMin(value, flag), -1);
    EXPECT_EQ(camera->SeteHDRRatioMax(2), -1);
    EXPECT_EQ(camera->GeteHDRAtmWeight(real, flag), -1);
    EXPECT_EQ(camera->SeteHDRAtmMax(2), -1);
    EXPECT_EQ(Traffic(), 0u);
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[GeteHDRMode] eHDR Mode is not supported on this device.",
                            "[SeteHDRMode] eHDR Mode is not supported on this device.",
                            "[GeteHDRMinimum] eHDR Min Number is not supported on this device.",
                            "[SeteHDRMaximum] eHDR Max Number is not supported on this device.",
                            "[GeteHDRRatioMin] eHDR Ratio Min is not supported on this device.",
                            "[SeteHDRRatioMax] eHDR Ratio Max is not supported on this device.",
                            "[GeteHDRAtmWeight] eHDR ATM Weight is not supported on this device.",
                            "[SeteHDRAtmMax] eHDR ATM Max is not supported on this device."));
}

// ---- Flash ----

struct FlashCase {
    // chipId is what the MCU reports, and sensor is the sensor's I2C address behind the AP1302.
    // enable and disable are the sensor register writes expected, in order.
    uint16_t chipId;
    const char* product;
    uint8_t sensor;
    std::vector<std::pair<uint16_t, uint16_t>> enable;
    std::vector<std::pair<uint16_t, uint16_t>> disable;
};

const FlashCase kFlashCases[] = {
    {0x0356, "AR0144", 0x20, {{0x3270, 0x0100}}, {{0x3270, 0x0000}}},
    {0x0A56, "AR0234", 0x20, {{0x3270, 0x0100}}, {{0x3270, 0x0000}}},
    {0x1750, "AR0145", 0x6C, {{0x32A2, 0x0100}}, {{0x32A2, 0x0000}}},
    {0x1850, "AR0235", 0x6C, {{0x30FA, 0xFC0C}, {0x32A2, 0x0100}}, {{0x30FA, 0xFC8C}}},
    {0x1F56, "AR0246", 0x20, {{0x340E, 0x0034}, {0x3046, 0x0100}}, {{0x3046, 0x0000}}},
    {0x2557, "AR0821", 0x20, {{0x340E, 0x0034}, {0x3046, 0x0100}}, {{0x3046, 0x0000}}},
    {0x0F56, "AR0822", 0x20, {{0x340E, 0x0034}, {0x3046, 0x0100}}, {{0x3046, 0x0000}}},
    {0x0457, "AR0521", 0x6C, {{0x3046, 0x2608}}, {{0x3046, 0x0608}}},
    {0x1457, "AR0522", 0x6C, {{0x3046, 0x2608}}, {{0x3046, 0x0608}}},
    {0x0153, "AR1335", 0x6C, {{0x3046, 0x2608}}, {{0x3046, 0x0608}}},
    {0x0453, "AR0544", 0x6C, {{0x30C2, 0x0000}, {0x3240, 0x9708}}, {{0x3240, 0x0608}}},
    {0x0553, "AR0830", 0x6C, {{0x30C2, 0x0000}, {0x3240, 0x9708}}, {{0x3240, 0x0608}}},
    {0x0653, "AR2020", 0x6C, {{0x30C2, 0x0000}, {0x3240, 0x9708}}, {{0x3240, 0x0608}}},
};

// Keeps only the writes to the given sensor from the AP1302 transfer log, in log order, dropping
// reads and other sensors.
std::vector<std::pair<uint16_t, uint16_t>> SensorWrites(const kvtest::AP1302Model& ap1302, uint8_t sensor)
{
    std::vector<std::pair<uint16_t, uint16_t>> writes;
    for (const auto& t : ap1302.transfers()) {
        if (t.write && t.sensor == sensor)
            writes.emplace_back(t.reg, t.value);
    }
    return writes;
}

TEST_P(BoardFeatures, FlashPatternOfEverySensor)
{
    for (const FlashCase& c : kFlashCases) {
        SCOPED_TRACE(c.product);
        // Each sensor gets a fresh camera, and the AP1302 gains a sensor at the address in the
        // table.
        mcu->setSensorChipId(c.chipId);
        ap1302->addSensor(c.sensor, c.chipId);
        auto camera = OpenCamera(GetParam());
        int value = -1, flag = -1;

        ASSERT_EQ(camera->SetFlashMode(ENABLE), 0);
        EXPECT_EQ(SensorWrites(*ap1302, c.sensor), c.enable);
        ASSERT_EQ(camera->GetFlashMode(value, flag), 0);
        EXPECT_EQ(value, ENABLE);
        EXPECT_EQ(flag, 0);

        // The log is cleared so that the disable writes are compared on their own, without the
        // enable writes or the read-back.
        ap1302->clearLog();
        ASSERT_EQ(camera->SetFlashMode(DISABLE), 0);
        EXPECT_EQ(SensorWrites(*ap1302, c.sensor), c.disable);
        ASSERT_EQ(camera->GetFlashMode(value, flag), 0);
        // The AR0235's disable pattern leaves the read-back register as the enable set it.
        EXPECT_EQ(value, std::string(c.product) == "AR0235" ? ENABLE : DISABLE);
    }
}

TEST_P(BoardFeatures, FlashReadBackNeedsEveryBitOfTheMask)
{
    mcu->setSensorChipId(0x0453);  // AR0544: register 0x3240, mask 0x9100
    ap1302->addSensor(0x6C, 0x0453);
    auto camera = OpenCamera(GetParam());
    // All three mask bits must be set. 0x9000 lacks bit 0x0100, so it reads DISABLE. 0xFFFF holds
    // every bit, so it reads ENABLE even though it differs from the written 0x9708.
    for (auto [word, mode] : {std::pair<uint16_t, int>{0x9708, ENABLE}, {0x0608, DISABLE}, {0x9000, DISABLE},
                              {0xFFFF, ENABLE}}) {
        ap1302->setSensorRegister(0x6C, 0x3240, word);
        int value = -1, flag = -1;
        ASSERT_EQ(camera->GetFlashMode(value, flag), 0);
        EXPECT_EQ(value, mode) << std::hex << word;
    }
}

TEST_P(BoardFeatures, FlashRefusals)
{
    auto camera = OpenCamera(GetParam());
    kvtest::LogCapture log;
    int value = 0, flag = 0;
    mcu->setSensorChipId(0x0356);
    // The range check comes first, while the known chip ID 0x0356 is in place.
    EXPECT_EQ(camera->SetFlashMode(2), -1);
    // The chip ID is looked up again on each call, so changing it after open takes effect at once.
    // An unknown ID is refused by both the getter and the setter.
    mcu->setSensorChipId(0xBEEF);
    EXPECT_EQ(camera->SetFlashMode(ENABLE), -1);
    EXPECT_EQ(camera->GetFlashMode(value, flag), -1);
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[SetFlashMode] Flash Mode out of range: 2 (valid range: 0 ~ 1)",
                            "[SetFlashMode] Flash mode is not supported for sensor ID: 0xBEEF",
                            "[GetFlashMode] Flash mode is not supported for sensor ID: 0xBEEF"));
    // No refusal reaches the sensor, not even for a read.
    EXPECT_TRUE(ap1302->transfers().empty());
}

}  // namespace
