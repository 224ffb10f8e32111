// Every operation of the two QAPU-board camera classes on a camera that is not open fails at once,
// without a request to the board and without a message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "McuBoardCameras.h"

namespace {

using namespace modeltest;
using ::testing::IsEmpty;

// Each instance runs with one Family value; the McuBoardsTest base supplies OpenCamera, the subdev
// model, Traffic and ClearLogs used below.
class ClosedCameras : public McuBoardsTest, public ::testing::WithParamInterface<Family> {};

// The test runs twice, once for DRO and once for QAPU, and FamilyName turns each value into the
// instance's name.
INSTANTIATE_TEST_SUITE_P(Families, ClosedCameras, ::testing::Values(Family::DRO, Family::QAPU), FamilyName);

TEST_P(ClosedCameras, EveryOperationFailsWithoutARequest)
{
    // The camera is opened and then closed, so the checks cover a camera closed after a successful
    // open rather than one never opened.
    auto camera = OpenCamera(GetParam());
    camera->Close();
    // Clearing both logs here, and starting the capture only after Close, keeps whatever opening
    // and closing did out of the checks at the end.
    ClearLogs();
    subdev->log().clear();
    kvtest::LogCapture log;
    // The calls go through a KvKaveloCamera reference, so one table serves both families.
    KvKaveloCamera& c = *camera;
    // These outputs exist only to be passed in; their values are never checked, only the return
    // codes.
    int i = 0, flag = 0;
    double d = 0;
    uint8_t byte = 0;
    uint16_t word = 0;
    uint32_t wide = 0;
    float real = 0;
    std::string text, other;
    std::vector<float> samples;
    KV_SENSOR_MODE mode = STANDBY;
    KV_MCU_TYPE mcuType = KV_MCU_TI;
    KV_OSP_PROFILE_FLAG profile = DISABLED;
    KvImuIspu ispu;
    IMUSelfTest selfTest;
    KvIntrinsics intrinsics{};
    // Each row pairs a name with a call; the name is streamed into a failing expectation so the
    // report says which operation returned something other than -1.
    const std::vector<std::pair<const char*, std::function<int()>>> operations = {
        {"GetQAPUFirmwareVersion", [&] { return c.GetQAPUFirmwareVersion(text); }},
        {"GetMCUType", [&] { return c.GetMCUType(mcuType); }},
        {"CheckProduct", [&] { return c.CheckProduct(text, other); }},
        {"GetIntrinsics", [&] { return c.GetIntrinsics(intrinsics); }},
        {"GetBSLMode", [&] { return c.GetBSLMode(byte); }},
        {"SetBSLMode", [&] { return c.SetBSLMode(1); }},
        {"AP1302I2CRead", [&] { return c.AP1302I2CRead(0x0002, word); }},
        {"AP1302I2CWrite", [&] { return c.AP1302I2CWrite(0x0002, 1); }},
        {"GetCurrentGain", [&] { return c.GetCurrentGain(byte); }},
        {"GetCurrentExposure", [&] { return c.GetCurrentExposure(wide); }},
        {"GetMaxFPS", [&] { return c.GetMaxFPS(byte); }},
        {"SetMaxFPS", [&] { return c.SetMaxFPS(30); }},
        {"GetThroughPut", [&] { return c.GetThroughPut(word); }},
        {"SetThroughPut", [&] { return c.SetThroughPut(1); }},
        {"GetExposureMode", [&] { return c.GetExposureMode(i, flag); }},
        {"SetExposureMode", [&] { return c.SetExposureMode(2); }},
        {"GetExposure", [&] { return c.GetExposure(i, flag); }},
        {"SetExposure", [&] { return c.SetExposure(1000); }},
        {"GetExposureMinimum", [&] { return c.GetExposureMinimum(i, flag); }},
        {"SetExposureMaximum", [&] { return c.SetExposureMaximum(1000); }},
        {"GetGain", [&] { return c.GetGain(i, flag); }},
        {"SetGain", [&] { return c.SetGain(0); }},
        {"GetBrightness", [&] { return c.GetBrightness(d, flag); }},
        {"SetBrightness", [&] { return c.SetBrightness(5.0); }},
        {"GetWhiteBalanceTemperature", [&] { return c.GetWhiteBalanceTemperature(i, flag); }},
        {"SetFlip", [&] { return c.SetFlip(1); }},
        {"GetFlip", [&] { return c.GetFlip(i, flag); }},
        {"GetSensorWorkMode", [&] { return c.GetSensorWorkMode(mode); }},
        {"GetTimestamp", [&] { return c.GetTimestamp(real); }},
        {"ResetTimestamp", [&] { return c.ResetTimestamp(); }},
        {"GetFrameCount", [&] { return c.GetFrameCount(byte); }},
        {"ResetFrameCount", [&] { return c.ResetFrameCount(); }},
        {"GetTriggerMode", [&] { return c.GetTriggerMode(i, flag); }},
        {"SetTriggerMode", [&] { return c.SetTriggerMode(9); }},
        {"GetFlashMode", [&] { return c.GetFlashMode(i, flag); }},
        {"SetFlashMode", [&] { return c.SetFlashMode(5); }},
        {"GeteHDRMode", [&] { return c.GeteHDRMode(i, flag); }},
        {"SeteHDRMinimum", [&] { return c.SeteHDRMinimum(9); }},
        {"SeteHDRAtmWeight", [&] { return c.SeteHDRAtmWeight(9.0); }},
        {"EnableIMUMode", [&] { return c.EnableIMUMode(KV_IMU_MODE::ISPU); }},
        {"RebootIMUMode", [&] { return c.RebootIMUMode(KV_IMU_MODE::ISPU); }},
        {"GetIMUAccData", [&] { return c.GetIMUAccData(samples, NOT_ALLOWED); }},
        {"GetISPUData", [&] { return c.GetISPUData(ispu); }},
        {"GetIMUTemperature", [&] { return c.GetIMUTemperature(real); }},
        {"GetIMUSensorTime", [&] { return c.GetIMUSensorTime(real); }},
        {"EnableIMUSelfTestMode", [&] { return c.EnableIMUSelfTestMode(POSITIVE); }},
        {"GetIMUSelfTestData", [&] { return c.GetIMUSelfTestData(selfTest); }},
        {"GetOSPProfileFlag", [&] { return c.GetOSPProfileFlag(profile); }},
    };
    // Every operation must return -1; a different result fails that row, but the loop goes on with
    // the next.
    for (const auto& [name, operation] : operations)
        EXPECT_EQ(operation(), -1) << name;
    // Across all the calls together, nothing reached the board models, nothing was logged and no
    // sleep was recorded, so a closed camera fails without a request and without waiting.
    EXPECT_EQ(Traffic(), 0u);
    EXPECT_THAT(log.messages(), IsEmpty());
    EXPECT_THAT(kvtest::recordedSleeps(), IsEmpty());
}

}  // namespace
