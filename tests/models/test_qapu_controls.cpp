// The QAPU camera's own operations: image properties as sensor-driver controls on the sensor
// sub-device, their encodings, ranges and flags, flip over two controls, the trigger and boot-
// loader controls, and the MCU registers on the I2C bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "McuBoardCameras.h"

namespace {

using namespace modeltest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fixture whose tests each start with a QAPU-family camera already opened by the shared board
// fixture, so every test talks to the fake sensor sub-device, MCU and I2C bus that `McuBoardsTest`
// provides.
class QapuControls : public McuBoardsTest {
protected:
    // The base setup must run first, because it builds the fakes that `OpenCamera` needs; if it
    // skipped the test, no camera is opened and gtest does not run the body.
    void SetUp() override
    {
        McuBoardsTest::SetUp();
        if (IsSkipped())
            return;
        camera = OpenCamera(Family::QAPU);
    }

    // Held as the common camera base class, so the tests reach the QAPU behaviour only through the
    // shared interface.
    std::unique_ptr<KvKaveloCamera> camera;
};

TEST_F(QapuControls, FractionalControlsEncodeAndDecode)
{
    using K = KvKaveloCamera;
    // Each row gives a name, the setter, the getter, the control id, the value set, the raw
    // control value expected and the value read back. Brightness, for example, is offset by one
    // and scaled by 4096: 0.5 gives 1.5 × 4096 = 0x1800. Gamma shows the truncation: 0.4 × 4096 =
    // 1638.4 is stored as 0x0666 = 1638, which reads back as 1638 / 4096 = 0.39990234375.
    const std::vector<RealRow> rows = {
        {"brightness -1", &K::SetBrightness, &K::GetBrightness, 0x980900, -1.0, 0x0000, -1.0},
        {"brightness 0", &K::SetBrightness, &K::GetBrightness, 0x980900, 0.0, 0x1000, 0.0},
        {"brightness 0.5", &K::SetBrightness, &K::GetBrightness, 0x980900, 0.5, 0x1800, 0.5},
        {"brightness 1", &K::SetBrightness, &K::GetBrightness, 0x980900, 1.0, 0x2000, 1.0},
        {"contrast -5", &K::SetContrast, &K::GetContrast, 0x980901, -5.0, 0x0000, -5.0},
        {"contrast 0", &K::SetContrast, &K::GetContrast, 0x980901, 0.0, 0x5000, 0.0},
        {"contrast 5", &K::SetContrast, &K::GetContrast, 0x980901, 5.0, 0xA000, 5.0},
        {"saturation 5", &K::SetSaturation, &K::GetSaturation, 0x980902, 5.0, 0x5000, 5.0},
        {"sharpness 2", &K::SetSharpness, &K::GetSharpness, 0x98091B, 2.0, 0x4000, 2.0},
        {"sharpness -2", &K::SetSharpness, &K::GetSharpness, 0x98091B, -2.0, 0x0000, -2.0},
        {"denoise 0", &K::SetDenoise, &K::GetDenoise, 0x982902, 0.0, 0x2000, 0.0},
        {"gamma 0.4", &K::SetGamma, &K::GetGamma, 0x980910, 0.4, 0x0666, 0.39990234375},
        {"gamma 7.9", &K::SetGamma, &K::GetGamma, 0x980910, 7.9, 0x7E66, 0x7E66 / 4096.0},
        {"backlight -15", &K::SetBacklightCompensation, &K::GetBacklightCompensation, 0x98091C, -15.0, 0x0000, -15.0},
        {"backlight 0", &K::SetBacklightCompensation, &K::GetBacklightCompensation, 0x98091C, 0.0, 0x0F00, 0.0},
        {"backlight 15", &K::SetBacklightCompensation, &K::GetBacklightCompensation, 0x98091C, 15.0, 0x1E00, 15.0},
        {"zoom 1", &K::SetDigitalZoom, &K::GetDigitalZoom, 0x9A090D, 1.0, 0x0100, 1.0},
        {"zoom 1.5", &K::SetDigitalZoom, &K::GetDigitalZoom, 0x9A090D, 1.5, 0x0180, 1.5},
        {"zoom 8", &K::SetDigitalZoom, &K::GetDigitalZoom, 0x9A090D, 8.0, 0x0800, 8.0},
        {"pan 0.5", &K::SetPan, &K::GetPan, 0x9A0908, 0.5, 0x0080, 0.5},
        {"tilt 0.5", &K::SetTilt, &K::GetTilt, 0x9A0909, 0.5, 0x0080, 0.5},
    };
    // The lambda reads the raw value the fake sub-device holds for a control, so each row's
    // expected encoding is checked against what was really written.
    CheckRealRows(*camera, rows, [this](uint32_t control) { return subdev->controlValue(control); });
}

// Only the low 16 bits of a control value carry the property.
TEST_F(QapuControls, DecodingKeepsTheLow16Bits)
{
    // 0x12000 has bit 16 set, and its low 16 bits, 0x2000, are the "brightness 1" encoding, so the
    // getter must mask down to 1.0.
    subdev->addControl(0x980900, 0x12000);
    double value = 0;
    int flag = 0;
    ASSERT_EQ(camera->GetBrightness(value, flag), 0);
    EXPECT_DOUBLE_EQ(value, 1.0);
}

TEST_F(QapuControls, RangesAndTheirMessages)
{
    kvtest::LogCapture log;
    EXPECT_EQ(camera->SetGamma(0.39), -1);
    EXPECT_EQ(camera->SetGamma(7.91), -1);
    EXPECT_EQ(camera->SetDigitalZoom(0.99), -1);
    EXPECT_EQ(camera->SetWhiteBalanceTemperature(2299), -1);
    EXPECT_EQ(camera->SetWhiteBalanceTemperature(15001), -1);
    EXPECT_EQ(camera->SetGain(0), -1);
    EXPECT_EQ(camera->SetGain(256), -1);
    EXPECT_EQ(camera->SetExposure(0), -1);
    // Every out-of-range value is refused before any control write reaches the sub-device.
    EXPECT_THAT(subdev->controlWrites(), IsEmpty());
    EXPECT_THAT(WithoutLines(log.messages()),
                ElementsAre("[SetGamma] Gamma out of range: 0.39 (valid range: 0.4 ~ 7.9)",
                            "[SetGamma] Gamma out of range: 7.91 (valid range: 0.4 ~ 7.9)",
                            "[SetDigitalZoom] Digital Zoom out of range: 0.99 (valid range: 1 ~ 8)",
                            "[SetWhiteBalanceTemperature] White Balance Temperature out of range: 2299 (valid "
                            "range: 2300 ~ 15000)",
                            "[SetWhiteBalanceTemperature] White Balance Temperature out of range: 15001 (valid "
                            "range: 2300 ~ 15000)",
                            "[SetGain] Gain out of range: 0 (valid range: 1 ~ 255)",
                            "[SetGain] Gain out of range: 256 (valid range: 1 ~ 255)",
                            "[SetExposure] Exposure Time out of range: 0 (valid range: 1 ~ 1000000)"));
    // Both ends of the white balance range are inclusive: 2300 and 15000 pass, while 2299 and
    // 15001 failed above.
    ASSERT_EQ(camera->SetWhiteBalanceTemperature(2300), 0);
    ASSERT_EQ(camera->SetWhiteBalanceTemperature(15000), 0);
    EXPECT_EQ(subdev->controlValue(0x98091A), 15000);
    ASSERT_EQ(camera->SetGain(255), 0);
    EXPECT_EQ(subdev->controlValue(0x980913), 255);
    ASSERT_EQ(camera->SetExposure(1000000), 0);
    EXPECT_EQ(subdev->controlValue(0x980911), 1000000);
}

// Controls without a range pass any value; the driver's refusal is the only failure.
TEST_F(QapuControls, UncheckedControlsPassAnyValue)
{
    using K = KvKaveloCamera;
    // Each setter is paired with the control it writes. None of them checks a range, so only the
    // sub-device can fail them.
    const std::pair<int (K::*)(int), uint32_t> rows[] = {
        {&K::SetExposureMode, 0x9A0901}, {&K::SetWhiteBalanceMode, 0x98090C}, {&K::SetSpecialEffects, 0x98091F},
        {&K::SetFlickMode, 0x980918},    {&K::SetExposureMinimum, 0x982903},  {&K::SetExposureMaximum, 0x982904},
        {&K::SetTriggerMode, kTriggerControl},
    };
    for (const auto& [set, control] : rows) {
        SCOPED_TRACE(control);
        // -7 reaches the control unchanged. The refusal that follows applies only to this row's
        // control, so the next row starts with a working one.
        ASSERT_EQ((camera.get()->*set)(-7), 0);
        EXPECT_EQ(subdev->controlValue(control), -7);
        subdev->refuseControl(control, ERANGE);
        EXPECT_EQ((camera.get()->*set)(1), -1);
    }
    ASSERT_EQ(camera->SetMaxFPS(200), 0);
    EXPECT_EQ(subdev->controlValue(0x982901), 200);
    // 0x1E1E is stored directly on the control, and the getter keeps only the low byte, 0x1E (30).
    subdev->addControl(0x982901, 0x1E1E);
    uint8_t fps = 0;
    ASSERT_EQ(camera->GetMaxFPS(fps), 0);
    EXPECT_EQ(fps, 0x1E);
}

TEST_F(QapuControls, TriggerAndBootLoaderModeAreDriverControls)
{
    subdev->addControl(kTriggerControl, 3);
    int value = 0, flag = -1;
    ASSERT_EQ(camera->GetTriggerMode(value, flag), 0);
    EXPECT_EQ(value, 3);
    EXPECT_EQ(flag, 0);
    // The boot-loader control holds 0x102; the mode reads back as its low byte, 0x02.
    subdev->addControl(0x982900, 0x102);
    uint8_t mode = 0;
    ASSERT_EQ(camera->GetBSLMode(mode), 0);
    EXPECT_EQ(mode, 0x02);
    ASSERT_EQ(camera->SetBSLMode(1), 0);
    EXPECT_EQ(subdev->controlValue(0x982900), 1);
    subdev->refuseControl(kTriggerControl, EIO);
    EXPECT_EQ(camera->GetTriggerMode(value, flag), -1);
    // A failed getter leaves the previous output, 3, in place.
    EXPECT_EQ(value, 3);
}

TEST_F(QapuControls, FlipSpansTheTwoMirrorControls)
{
    using Writes = std::vector<std::pair<uint32_t, int32_t>>;
    // Bit 0 of the flip value drives 0x980914 and bit 1 drives 0x980915: 3 writes 1 to both, and 2
    // writes 0 then 1. Reading back 1 and 0 therefore gives 1.
    ASSERT_EQ(camera->SetFlip(3), 0);
    ASSERT_EQ(camera->SetFlip(2), 0);
    EXPECT_EQ(subdev->controlWrites(), (Writes{{0x980914, 1}, {0x980915, 1}, {0x980914, 0}, {0x980915, 1}}));
    int value = -1, flag = -1;
    ASSERT_EQ(camera->GetFlip(value, flag), 0);
    EXPECT_EQ(value, 2);
    subdev->addControl(0x980914, 1);
    subdev->addControl(0x980915, 0);
    ASSERT_EQ(camera->GetFlip(value, flag), 0);
    EXPECT_EQ(value, 1);

    kvtest::LogCapture log;
    EXPECT_EQ(camera->SetFlip(4), -1);
    EXPECT_EQ(camera->SetFlip(-1), -1);
    // Flip values outside 0 to 3 fail without logging anything.
    EXPECT_THAT(log.messages(), IsEmpty());
    // A refused horizontal control stops before the vertical one.
    subdev->refuseControl(0x980914, EIO);
    // Counted after the refusal is installed, so an unchanged count means the refused write was
    // not recorded and the vertical write never started.
    const size_t before = subdev->controlWrites().size();
    EXPECT_EQ(camera->SetFlip(3), -1);
    EXPECT_EQ(subdev->controlWrites().size(), before);
    EXPECT_EQ(camera->GetFlip(value, flag), -1);
}

TEST_F(QapuControls, FlagsFollowTheModes)
{
    // `CheckExposureFlags` receives a way to set the exposure-mode control, 0x9A0901, and checks
    // the flags against it.
    CheckExposureFlags(*camera, [this](int mode) { subdev->addControl(0x9A0901, mode); });
    subdev->addControl(0x98091A, 6500);
    // White balance mode 1 gives flag 1 and mode 0 gives flag 0, while the temperature reads 6500
    // in both cases.
    for (auto [mode, flag] : {std::pair<int32_t, int>{1, 1}, {0, 0}}) {
        subdev->addControl(0x98090C, mode);
        int value = 0, got = -1;
        ASSERT_EQ(camera->GetWhiteBalanceTemperature(value, got), 0);
        EXPECT_EQ(value, 6500);
        EXPECT_EQ(got, flag);
    }
    // A failed mode read fails the exposure getter after its value is stored.
    subdev->addControl(0x980911, 500);
    subdev->refuseControl(0x9A0901, EIO);
    int value = 0, flag = -1;
    EXPECT_EQ(camera->GetExposure(value, flag), -1);
    // The exposure value is stored before the mode read fails, so the caller sees 500 along with
    // the -1.
    EXPECT_EQ(value, 500);
}

TEST_F(QapuControls, OnlyTheExposureMinimumLogsAFailedRead)
{
    subdev->refuseControl(0x982903, EIO);
    subdev->refuseControl(0x982904, EIO);
    kvtest::LogCapture log;
    int value = 7, flag = 7;
    EXPECT_EQ(camera->GetExposureMinimum(value, flag), -1);
    EXPECT_EQ(camera->GetExposureMaximum(value, flag), -1);
    EXPECT_EQ(value, 7);
    // Both getters fail and leave `value` untouched, but only the minimum logs its failure.
    EXPECT_THAT(WithoutLines(log.messages()), ElementsAre("[GetExposureMinimum] GetV4L2Control failed with code: -1"));
}

TEST_F(QapuControls, McuRegistersOnTheBus)
{
    mcu->set(0x312E, Bytes{0x12, 0x00});
    uint8_t gain = 0;
    ASSERT_EQ(camera->GetCurrentGain(gain), 0);
    EXPECT_EQ(gain, 1);
    // The four bytes are big-endian: 0x000186A0 = 100000.
    mcu->set(0x312A, Bytes{0x00, 0x01, 0x86, 0xA0});
    uint32_t exposure = 0;
    ASSERT_EQ(camera->GetCurrentExposure(exposure), 0);
    EXPECT_EQ(exposure, 100000u);
    // Throughput goes to the MCU over the bus and back, so the round trip checks both directions
    // of that register.
    ASSERT_EQ(camera->SetThroughPut(0xBEEF), 0);
    uint16_t throughput = 0;
    ASSERT_EQ(camera->GetThroughPut(throughput), 0);
    EXPECT_EQ(throughput, 0xBEEF);
    // Clearing the log leaves only the AP1302 transfer to compare.
    bus->clearMessages();
    ap1302->setRegister(0x0002, 0x1234);
    uint16_t value = 0;
    ASSERT_EQ(camera->AP1302I2CRead(0x0002, value), 0);
    EXPECT_EQ(value, 0x1234);
    // The window read sends a 4-byte address: 0xF000 as the upper half and register 0x0002 as the
    // lower half. A 2-byte read then follows.
    EXPECT_THAT(Show(bus->messages()), ElementsAre("W 48 [f0 00 00 02]", "R 48 [12 34]"));
}

}  // namespace
