// The DRO camera's own registers: image properties as MCU registers through the bridge's tunnel,
// exposure flags, the automatic-gain and on-sensor-profile firmware gates, the boot-loader byte,
// and the trigger register.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "McuBoardCameras.h"

namespace {

using namespace modeltest;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::IsEmpty;

// Each test gets a DRO-family camera opened with the QAPU product type, and seeds and reads its
// registers through the base's mcu, xu and node models.
class DroProperties : public McuBoardsTest {
protected:
    void SetUp() override
    {
        McuBoardsTest::SetUp();
        // When the base setup skipped the test, no camera is opened and the pointer stays null;
        // gtest then skips the body.
        if (IsSkipped())
            return;
        camera = OpenCamera(Family::DRO, KVCAM_PRODUCT_TYPE_QAPU);
    }

    // Valid only because SetUp opens Family::DRO, which this static_cast relies on.
    KvDROCamera& Dro() { return static_cast<KvDROCamera&>(*camera); }

    std::unique_ptr<KvKaveloCamera> camera;
};

using IntSetter = int (KvKaveloCamera::*)(int);
using IntGetter = int (KvKaveloCamera::*)(int&, int&);

// One integer property: the setter and getter under test, the MCU register they use, the value
// passed to the setter and the 16-bit word it must leave in the register.
struct IntRow {
    const char* name;
    IntSetter set;
    IntGetter get;
    uint16_t reg;
    int value;
    uint16_t word;
};

// value -> word -> value for the integer rows; mode rows go through their tables.
TEST_F(DroProperties, IntegerRowsWriteTheirWordAndReadItBack)
{
    using K = KvKaveloCamera;
    // Mode rows store a code rather than their value: exposure mode 1 is 0x000C, white balance
    // mode 0 is 0x0007 and flick 1 is 0x3201. Gain, temperature, flip and JPEG quality store the
    // number itself, as 2300 becomes 0x08FC.
    const IntRow rows[] = {
        {"exposure mode 1", &K::SetExposureMode, &K::GetExposureMode, 0x3116, 1, 0x000C},
        {"exposure mode 0", &K::SetExposureMode, &K::GetExposureMode, 0x3116, 0, 0x0000},
        {"gain 255", &K::SetGain, &K::GetGain, 0x3124, 255, 0x00FF},
        {"gain 1", &K::SetGain, &K::GetGain, 0x3124, 1, 0x0001},
        {"white balance mode 1", &K::SetWhiteBalanceMode, &K::GetWhiteBalanceMode, 0x3136, 1, 0x000F},
        {"white balance mode 0", &K::SetWhiteBalanceMode, &K::GetWhiteBalanceMode, 0x3136, 0, 0x0007},
        {"temperature 2300", &K::SetWhiteBalanceTemperature, &K::GetWhiteBalanceTemperature, 0x3138, 2300, 0x08FC},
        {"temperature 15000", &K::SetWhiteBalanceTemperature, &K::GetWhiteBalanceTemperature, 0x3138, 15000, 0x3A98},
        {"flip 3", &K::SetFlip, &K::GetFlip, 0x3162, 3, 0x0003},
        {"effects 1", &K::SetSpecialEffects, &K::GetSpecialEffects, 0x3164, 1, 0x0003},
        {"effects 4", &K::SetSpecialEffects, &K::GetSpecialEffects, 0x3164, 4, 0x000F},
        {"flick 1", &K::SetFlickMode, &K::GetFlickMode, 0x317C, 1, 0x3201},
        {"flick 2", &K::SetFlickMode, &K::GetFlickMode, 0x317C, 2, 0x3C01},
        {"flick 3", &K::SetFlickMode, &K::GetFlickMode, 0x317C, 3, 0x000E},
        {"jpeg quality 200", &K::SetJPEGQuality, &K::GetJPEGQuality, 0x3180, 200, 0x00C8},
    };
    for (const IntRow& row : rows) {
        SCOPED_TRACE(row.name);
        // Seeding 0xABCD first means a setter that skipped its write leaves a word that fails the
        // check below.
        mcu->setWord(row.reg, 0xABCD);
        ASSERT_EQ((camera.get()->*row.set)(row.value), 0);
        EXPECT_EQ(mcu->word(row.reg), row.word);
        // -99 is outside every row's value, so the check fails unless the getter writes value; the
        // flag is not checked here.
        int value = -99, flag = -99;
        ASSERT_EQ((camera.get()->*row.get)(value, flag), 0);
        EXPECT_EQ(value, row.value);
    }
}

// The gain is the register's second byte; the first byte is not part of it.
TEST_F(DroProperties, GainReadsTheSecondByte)
{
    // With 0x7F20 stored the gain comes out as 0x20, so the 0x7F byte plays no part.
    mcu->setWord(0x3124, 0x7F20);
    int value = 0, flag = 0;
    ASSERT_EQ(camera->GetGain(value, flag), 0);
    EXPECT_EQ(value, 0x20);
}

// Fixed-point encodings read off the rows: brightness stores (value + 1) × 0x1000, so 0.5 becomes
// 0x1800; contrast adds 5 at the same scale and saturation adds nothing; backlight stores (value +
// 15) × 0x100, so 0 becomes 0x0F00; zoom, pan and tilt use × 0x100 with no offset.
TEST_F(DroProperties, FractionalRowsWriteTheirWordAndReadItBack)
{
    using K = KvKaveloCamera;
    // Gamma is the one row whose read-back differs from what was set: 0.4 × 4096 is 1638.4, stored
    // as 0x0666 = 1638, so the getter returns 1638 / 4096 rather than 0.4.
    const std::vector<RealRow> rows = {
        {"brightness 1", &K::SetBrightness, &K::GetBrightness, 0x313E, 1.0, 0x2000, 1.0},
        {"brightness -1", &K::SetBrightness, &K::GetBrightness, 0x313E, -1.0, 0x0000, -1.0},
        {"brightness 0.5", &K::SetBrightness, &K::GetBrightness, 0x313E, 0.5, 0x1800, 0.5},
        {"contrast 5", &K::SetContrast, &K::GetContrast, 0x3144, 5.0, 0xA000, 5.0},
        {"contrast -5", &K::SetContrast, &K::GetContrast, 0x3144, -5.0, 0x0000, -5.0},
        {"saturation 5", &K::SetSaturation, &K::GetSaturation, 0x314A, 5.0, 0x5000, 5.0},
        {"gamma 0.4", &K::SetGamma, &K::GetGamma, 0x3150, 0.4, 0x0666, 0x0666 / 4096.0},
        {"gamma 7.9", &K::SetGamma, &K::GetGamma, 0x3150, 7.9, 0x7E66, 0x7E66 / 4096.0},
        {"denoise 0", &K::SetDenoise, &K::GetDenoise, 0x3156, 0.0, 0x2000, 0.0},
        {"denoise -2", &K::SetDenoise, &K::GetDenoise, 0x3156, -2.0, 0x0000, -2.0},
        {"sharpness 2", &K::SetSharpness, &K::GetSharpness, 0x315C, 2.0, 0x4000, 2.0},
        {"backlight 15", &K::SetBacklightCompensation, &K::GetBacklightCompensation, 0x3130, 15.0, 0x1E00, 15.0},
        {"backlight -15", &K::SetBacklightCompensation, &K::GetBacklightCompensation, 0x3130, -15.0, 0x0000, -15.0},
        {"backlight 0", &K::SetBacklightCompensation, &K::GetBacklightCompensation, 0x3130, 0.0, 0x0F00, 0.0},
        {"zoom 8", &K::SetDigitalZoom, &K::GetDigitalZoom, 0x3168, 8.0, 0x0800, 8.0},
        {"zoom 1.5", &K::SetDigitalZoom, &K::GetDigitalZoom, 0x3168, 1.5, 0x0180, 1.5},
        {"pan 0.5", &K::SetPan, &K::GetPan, 0x316E, 0.5, 0x0080, 0.5},
        {"tilt 1", &K::SetTilt, &K::GetTilt, 0x3170, 1.0, 0x0100, 1.0},
    };
    CheckRealRows(*camera, rows, [this](uint32_t reg) { return mcu->word(reg); });
}

// Words the setters never write but the MCU may hold.
TEST_F(DroProperties, SignedReadsOfForeignWords)
{
    // Each case stores a word beyond what the setter writes, to show how that getter turns the
    // word's integer part into a signed value.
    double value = 0;
    int flag = 0;
    mcu->setWord(0x313E, 0xF000);  // integer part -1, minus the offset 1
    ASSERT_EQ(camera->GetBrightness(value, flag), 0);
    EXPECT_DOUBLE_EQ(value, -2.0);
    mcu->setWord(0x3144, 0xF000);  // contrast reads its integer part unsigned: 15 - 5
    ASSERT_EQ(camera->GetContrast(value, flag), 0);
    EXPECT_DOUBLE_EQ(value, 10.0);
    mcu->setWord(0x3130, 0x8000);  // 128 stays positive
    ASSERT_EQ(camera->GetBacklightCompensation(value, flag), 0);
    EXPECT_DOUBLE_EQ(value, 113.0);
    mcu->setWord(0x3130, 0x8100);  // 129 reads as -127
    ASSERT_EQ(camera->GetBacklightCompensation(value, flag), 0);
    EXPECT_DOUBLE_EQ(value, -142.0);
}

// Each value lies just past a limit, e.g. gain 0 and 256 around 1 ~ 255 and backlight 15.5 above
// 15; every call returns -1.
TEST_F(DroProperties, ValuesOutsideTheRangesAreRefusedWithoutAWrite)
{
    kvtest::LogCapture log;
    EXPECT_EQ(camera->SetGain(0), -1);
    EXPECT_EQ(camera->SetGain(256), -1);
    EXPECT_EQ(camera->SetDigitalZoom(0.5), -1);
    EXPECT_EQ(camera->SetFlip(4), -1);
    EXPECT_EQ(camera->SetExposureMode(3), -1);
    EXPECT_EQ(camera->SetWhiteBalanceTemperature(2299), -1);
    EXPECT_EQ(camera->SetBacklightCompensation(15.5), -1);
    EXPECT_EQ(camera->SetExposureMinimum(0), -1);
    EXPECT_EQ(camera->SetExposureMaximum(1000001), -1);
    EXPECT_EQ(camera->SetExposure(1000001), -1);
    EXPECT_EQ(camera->SetJPEGQuality(256), -1);
    // No XU transaction at all means every range check runs before the first write.
    EXPECT_THAT(xu->transactions(), IsEmpty());
    // One message per refused call, in call order, each naming the setter, the value and the valid
    // range.
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[SetGain] Exposure Gain out of range: 0 (valid range: 1 ~ 255)",
                            "[SetGain] Exposure Gain out of range: 256 (valid range: 1 ~ 255)",
                            "[SetDigitalZoom] Digital Zoom out of range: 0.5 (valid range: 1 ~ 8)",
                            "[SetFlip] Flip out of range: 4 (valid range: 0 ~ 3)",
                            "[SetExposureMode] Exposure Mode out of range: 3 (valid range: 0 ~ 2)",
                            "[SetWhiteBalanceTemperature] White Balance Temperature out of range: 2299 (valid "
                            "range: 2300 ~ 15000)",
                            "[SetBacklightCompensation] Backlight Compensation out of range: 15.5 (valid range: "
                            "-15 ~ 15)",
                            "[SetExposureMinimum] Exposure Minimum Time out of range: 0 (valid range: 1 ~ 1000000)",
                            "[SetExposureMaximum] Exposure Upper Time out of range: 1000001 (valid range: 1 ~ "
                            "1000000)",
                            "[SetExposure] Exposure Time out of range: 1000001 (valid range: 1 ~ 1000000)",
                            "[SetJPEGQuality] JPEG Quality out of range: 256 (valid range: 0 ~ 255)"));
}

// 0x0005 is not among the words the effects setter writes (0x0003, 0x000F), so the getter leaves
// value at its 3 but still sets flag to 0.
TEST_F(DroProperties, ModeWordOutsideTheTableLeavesTheValueAlone)
{
    mcu->setWord(0x3164, 0x0005);
    int value = 3, flag = 9;
    ASSERT_EQ(camera->GetSpecialEffects(value, flag), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(flag, 0);
}

// A 32-bit value is split high word first: 1000000 is 0x000F4240, so 0x000F goes to 0x310C and
// 0x4240 to 0x310E; 70000 is 0x00011170 and 33333 fits in the low word as 0x8235.
TEST_F(DroProperties, WideRowsSpanTwoRegisters)
{
    ASSERT_EQ(camera->SetExposureMinimum(1000000), 0);
    EXPECT_EQ(mcu->word(0x310C), 0x000F);
    EXPECT_EQ(mcu->word(0x310E), 0x4240);
    ASSERT_EQ(camera->SetExposureMaximum(70000), 0);
    EXPECT_EQ(mcu->word(0x3110), 0x0001);
    EXPECT_EQ(mcu->word(0x3112), 0x1170);
    ASSERT_EQ(camera->SetExposure(33333), 0);
    EXPECT_EQ(mcu->word(0x3118), 0x0000);
    EXPECT_EQ(mcu->word(0x311A), 0x8235);
    int value = 0, flag = 0;
    ASSERT_EQ(camera->GetExposureMaximum(value, flag), 0);
    EXPECT_EQ(value, 70000);
}

// The lower half is still written when the upper write fails, and the failure is reported.
TEST_F(DroProperties, WideSetterReportsAFailedWrite)
{
    // Both halves start at zero so the half that was written shows; the failure injected for the
    // next request hits the 0x310C write, and 0x310E still receives 0x4240.
    mcu->setWord(0x310C, 0);
    mcu->setWord(0x310E, 0);
    node->failNext(1, EPIPE);
    EXPECT_EQ(camera->SetExposureMinimum(1000000), -1);
    EXPECT_EQ(mcu->word(0x310C), 0x0000);
    EXPECT_EQ(mcu->word(0x310E), 0x4240);
}

TEST_F(DroProperties, ExposureFlagsFollowTheExposureMode)
{
    // The lambda stores the word SetExposureMode writes for each mode, 0x0000, 0x000C and 0x0009
    // for 0, 1 and 2, so CheckExposureFlags can put the camera in each mode.
    CheckExposureFlags(*camera, [this](int mode) {
        const uint16_t modeWords[] = {0x0000, 0x000C, 0x0009};
        mcu->setWord(0x3116, modeWords[mode]);
    });
    // The white-balance-temperature flag follows the white-balance mode word: 0x000F, written for
    // mode 1, gives 1, and 0x0007, written for mode 0, gives 0.
    for (auto [word, flag] : {std::pair<uint16_t, int>{0x000F, 1}, {0x0007, 0}}) {
        mcu->setWord(0x3136, word);
        int value = 0, got = -1;
        ASSERT_EQ(camera->GetWhiteBalanceTemperature(value, got), 0);
        EXPECT_EQ(got, flag);
    }
}

TEST_F(DroProperties, CurrentValuesFrameRateAndThroughput)
{
    // The current gain is taken from the second byte, with 0 reported as 1: {0x12, 0x00} reads 1
    // and {0x12, 0x08} reads 8.
    mcu->set(0x312E, Bytes{0x12, 0x00});
    uint8_t gain = 0;
    ASSERT_EQ(camera->GetCurrentGain(gain), 0);
    EXPECT_EQ(gain, 1);
    mcu->set(0x312E, Bytes{0x12, 0x08});
    ASSERT_EQ(camera->GetCurrentGain(gain), 0);
    EXPECT_EQ(gain, 8);
    mcu->setCurrentExposure(100000);
    uint32_t exposure = 0;
    ASSERT_EQ(camera->GetCurrentExposure(exposure), 0);
    EXPECT_EQ(exposure, 100000u);
    // SetMaxFPS writes 0x00 and then the rate; GetMaxFPS reads only the second byte, so the 0x01
    // stored before it does not change the 30 read back.
    ASSERT_EQ(camera->SetMaxFPS(60), 0);
    EXPECT_EQ(mcu->get(0x310A, 2), (Bytes{0x00, 60}));
    uint8_t fps = 0;
    mcu->set(0x310A, Bytes{0x01, 30});
    ASSERT_EQ(camera->GetMaxFPS(fps), 0);
    EXPECT_EQ(fps, 30);
    ASSERT_EQ(camera->SetThroughPut(0x1234), 0);
    uint16_t throughput = 0;
    ASSERT_EQ(camera->GetThroughPut(throughput), 0);
    EXPECT_EQ(throughput, 0x1234);
}

// The boot-loader byte goes through XU selector 12 as one-byte transfers, one GET and one SET, not
// through the MCU registers.
TEST_F(DroProperties, BootLoaderModeIsSelector12)
{
    xu->setBootLoaderMode(5);
    uint8_t mode = 0;
    ASSERT_EQ(camera->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 5);
    ASSERT_EQ(camera->SetBSLMode(1), 0);
    EXPECT_EQ(xu->bootLoaderMode(), 1);
    EXPECT_THAT(Show(xu->requests()), ElementsAre("GET 12 1 [05]", "SET 12 1 [01]"));
    node->failNext(1, EPIPE);
    EXPECT_EQ(camera->SetBSLMode(0), -1);
}

// One firmware-gate case: the bridge and MCU version bytes to load, the expected
// SetExposureMode(2) result, the warning expected (empty for none) and the count VersionReads must
// report.
struct GateCase {
    std::array<uint8_t, 4> bridge;
    std::array<uint8_t, 4> mcuVersion;
    int result;
    const char* message;
    int versionReads;
};

TEST_F(DroProperties, AutomaticGainNeedsBothFirmwareVersions)
{
    const GateCase cases[] = {
        {{24, 7, 3, 0}, {24, 7, 1, 1}, -1, "[SetExposureMode] UVC version not support AE mode AUTO_GAIN", 0},
        {{0, 0, 0, 0}, {24, 7, 1, 1}, -1, "[SetExposureMode] UVC version not support AE mode AUTO_GAIN", 0},
        {{24, 7, 3, 1}, {24, 7, 1, 0}, -1, "[SetExposureMode] QAPU version not support AE mode AUTO_GAIN", 1},
        {{24, 7, 3, 1}, {0, 0, 0, 0}, -1, "[SetExposureMode] QAPU version not support AE mode AUTO_GAIN", 1},
        {{24, 7, 3, 1}, {24, 7, 1, 1}, 0, "", 1},
        {{25, 1, 0, 0}, {26, 3, 0, 1}, 0, "", 1},
    };
    for (const GateCase& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.bridge[3], c.mcuVersion[3]));
        xu->setFirmwareVersion(c.bridge);
        mcu->setFirmwareVersion(c.mcuVersion);
        // Resetting the mode register makes a refusal visible: it stays 0x0000, while an accepted
        // mode 2 writes 0x0009.
        mcu->setWord(0x3116, 0x0000);
        // A new camera is opened for each case after the versions are loaded, and the log is
        // captured only from then on, at warning level.
        auto gated = OpenCamera(Family::DRO, KVCAM_PRODUCT_TYPE_QAPU);
        kvtest::LogCapture log(KV_LOG_LEVEL_WARN);
        EXPECT_EQ(gated->SetExposureMode(2), c.result);
        EXPECT_EQ(mcu->word(0x3116), c.result == 0 ? 0x0009 : 0x0000);
        EXPECT_EQ(VersionReads(), c.versionReads);
        const auto messages = WithoutLines(log.messages());
        if (std::string(c.message).empty())
            EXPECT_THAT(messages, IsEmpty());
        else
            EXPECT_THAT(messages, ::testing::Contains(c.message));
    }
}

// Modes 0 and 1 need no firmware check.
TEST_F(DroProperties, OtherExposureModesSkipTheGates)
{
    xu->setFirmwareVersion({20, 1, 1, 1});
    auto old = OpenCamera(Family::DRO, KVCAM_PRODUCT_TYPE_QAPU);
    ASSERT_EQ(old->SetExposureMode(1), 0);
    EXPECT_EQ(mcu->word(0x3116), 0x000C);
    EXPECT_EQ(VersionReads(), 0);
}

TEST_F(DroProperties, ProfileOperationsNeedMcuFirmware240701)
{
    struct Case {
        std::array<uint8_t, 4> version;
        bool refused;
    };
    for (const Case& c : {Case{{24, 7, 1, 0}, false}, Case{{26, 3, 0, 1}, false}, Case{{24, 7, 0, 99}, true},
                          Case{{0, 0, 0, 0}, true}}) {
        SCOPED_TRACE(fmt::format("{}.{}.{}.{}", c.version[0], c.version[1], c.version[2], c.version[3]));
        mcu->setFirmwareVersion(c.version);
        kvtest::LogCapture log;
        KV_OSP_PROFILE_FLAG flag = DISABLED;
        std::string json;
        // The MCU holds no version-3 header, so the profile object behind the gate refuses too.
        EXPECT_EQ(camera->GetOSPProfileFlag(flag), -1);
        EXPECT_EQ(camera->GetOSPProfileConfig(json), -1);
        EXPECT_EQ(camera->SetOSPProfileFlag(ENABLED), -1);
        const std::string refusal = "OSP profile only support QAPU firmware version higher than 24.07.01.00.";
        // Refused versions log exactly the three gate refusals in call order; accepted ones get
        // past the gate and log only the header refusal.
        if (c.refused)
            EXPECT_THAT(WithoutLines(log.messages()),
                        ElementsAre("[GetOSPProfileFlag] " + refusal, "[GetOSPProfileConfig] " + refusal,
                                    "[SetOSPProfileFlag] " + refusal));
        else
            EXPECT_THAT(WithoutLines(log.messages()),
                        Each(::testing::HasSubstr("OSP profile only support header v3 or higher.")));
    }
}

TEST_F(DroProperties, TriggerModeIsMcuRegister0x317A)
{
    ASSERT_EQ(camera->SetTriggerMode(2), 0);
    // Mode 2 is stored as the bytes 0x03 and 0x82, with the mode in the low bits of the second
    // byte and 0x80 set.
    EXPECT_EQ(mcu->get(0x317A, 2), (Bytes{0x03, 0x82}));
    int value = -1, flag = -1;
    ASSERT_EQ(camera->GetTriggerMode(value, flag), 0);
    EXPECT_EQ(value, 2);
    EXPECT_EQ(flag, 0);
    for (auto [word, mode] : {std::pair<uint16_t, int>{0x0383, 3}, {0x0380, 0}, {0x0400, 0}, {0x0000, 0}}) {
        mcu->setWord(0x317A, word);
        value = -1;
        ASSERT_EQ(camera->GetTriggerMode(value, flag), 0);
        EXPECT_EQ(value, mode) << std::hex << word;
    }
    kvtest::LogCapture log;
    // Seeding 0x0381 shows that the refused modes 4 and -1, outside 0 ~ 3, leave the register as
    // it was.
    mcu->setWord(0x317A, 0x0381);
    EXPECT_EQ(camera->SetTriggerMode(4), -1);
    EXPECT_EQ(camera->SetTriggerMode(-1), -1);
    EXPECT_EQ(mcu->word(0x317A), 0x0381);
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[SetTriggerMode] Trigger Mode out of range: 4 (valid range: 0 ~ 3)",
                            "[SetTriggerMode] Trigger Mode out of range: -1 (valid range: 0 ~ 3)"));
}

}  // namespace
