// A maker camera class that overrides nothing: every feature operation that its transport base
// does not provide answers -1 (frame fetches KV_OTHER_ERROR) and sends nothing to the device; the
// three sensor operations go to the AP1302 member, which needs the class's AP1302 register access.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera/KvKaveloMIPICamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "harness/FakeCommand.h"
#include "harness/I2cBusModel.h"
#include "harness/LogCapture.h"
#include "harness/RegisterChip.h"
#include "harness/MakerXuModel.h"
#include "harness/TestbedTest.h"
#include "harness/V4L2NodeModel.h"

#include <linux/i2c-dev.h>

namespace {
namespace maker_camera_base {

// Inherits the constructors and nothing else, so every result below comes from the MIPI transport
// base and the classes above it.
class PlainMipiCamera : public KvKaveloMIPICamera {
public:
    using KvKaveloMIPICamera::KvKaveloMIPICamera;
};

// Same as PlainMipiCamera but on the UVC transport base, so the two transports can be checked with
// one operation list.
class PlainUvcCamera : public KvKaveloUVCCamera {
public:
    using KvKaveloUVCCamera::KvKaveloUVCCamera;
};

// Pairs each call with its name so that failure messages identify the operation and the provided
// and sensor sets can skip it by name.
struct Operation {
    std::string name;
    std::function<int(KvKaveloCamera&)> call;
};

// Output arguments of the operations below; an unsupported operation must leave them alone.
std::string text = "untouched";
// These globals are shared by every lambda and every test and are never reset, so a write by any
// call would show in this test's check and in all later ones.
int value = 77;
int flag = 77;
double real = 7.5;
uint8_t byte = 77;
uint16_t word = 77;
uint32_t dword = 77;
float number = 7.5f;
// Passed as the data buffer to the raw and generic I2C calls.
uint8_t buffer[16] = {};
// Starts empty; an IMU read that appended even one sample would make ExpectOutputsUntouched fail.
std::vector<float> samples;

// Exact equality is used, also for the floating values, because an untouched variable still holds
// the very constant it was given.
void ExpectOutputsUntouched()
{
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(value, 77);
    EXPECT_EQ(flag, 77);
    EXPECT_EQ(real, 7.5);
    EXPECT_EQ(byte, 77);
    EXPECT_EQ(word, 77);
    EXPECT_EQ(dword, 77u);
    EXPECT_EQ(number, 7.5f);
    EXPECT_TRUE(samples.empty());
}

// The sensor operations that go to the AP1302 member unless a class overrides them.
const std::set<std::string> kSensorOperations = {"GetSensorUniqueID", "AP1302SensorRegisterRead",
                                                 "AP1302SensorRegisterWrite"};

// Every feature operation of a maker camera.
std::vector<Operation> FeatureOperations()
{
    using K = KvKaveloCamera&;
    // A fresh vector is built on each call. The lambdas capture nothing, and each one takes the
    // camera as the base class KvKaveloCamera, so the calls go through whatever the plain classes
    // inherit. Arguments that the lambdas declare locally, such as KvIntrinsics or KvImuIspu, are
    // not checked afterwards. Only the globals are checked.
    return {
        {"GetUSBFirmwareVersion", [](K c) { return c.GetUSBFirmwareVersion(text); }},
        {"GetQAPUFirmwareVersion", [](K c) { return c.GetQAPUFirmwareVersion(text); }},
        {"RawI2CRead", [](K c) { return c.RawI2CRead(0x48, 2, buffer); }},
        {"GenericI2CRead", [](K c) { return c.GenericI2CRead(0x48, 2, 0x3100, 2, buffer); }},
        {"GenericI2CWrite", [](K c) { return c.GenericI2CWrite(0x48, 2, 0x3100, 2, buffer); }},
        {"GetHeaderVersion", [](K c) { return c.GetHeaderVersion(byte); }},
        {"UpgradeSensorFW", [](K c) { return c.UpgradeSensorFW("/tmp/none.bin", [](int) {}); }},
        {"WriteIntrinsicsFromBinary", [](K c) { return c.WriteIntrinsicsFromBinary("/tmp/none.bin"); }},
        {"FlashProductInfo", [](K c) { return c.FlashProductInfo("/tmp/none.bin"); }},
        {"FlashEraseAllUnsecure", [](K c) { return c.FlashEraseAllUnsecure(); }},
        {"WriteIntrinsics", [](K c) { return c.WriteIntrinsics(KvIntrinsics{}); }},
        {"GetIntrinsics", [](K c) { KvIntrinsics i; return c.GetIntrinsics(i); }},
        {"CheckProduct", [](K c) { return c.CheckProduct(text, text); }},
        {"GetBSLMode", [](K c) { return c.GetBSLMode(byte); }},
        {"SetBSLMode", [](K c) { return c.SetBSLMode(1); }},
        {"AP1302I2CRead", [](K c) { return c.AP1302I2CRead(0x0000, word); }},
        {"AP1302I2CWrite", [](K c) { return c.AP1302I2CWrite(0x0000, 1); }},
        {"GetOSPProfileConfig", [](K c) { return c.GetOSPProfileConfig(text); }},
        {"GetOSPProfileFlag", [](K c) { KV_OSP_PROFILE_FLAG f = ENABLED; return c.GetOSPProfileFlag(f); }},
        {"SetOSPProfileFlag", [](K c) { return c.SetOSPProfileFlag(ENABLED); }},
        {"GetCurrentGain", [](K c) { return c.GetCurrentGain(byte); }},
        {"GetCurrentExposure", [](K c) { return c.GetCurrentExposure(dword); }},
        {"GetMaxFPS", [](K c) { return c.GetMaxFPS(byte); }},
        {"SetMaxFPS", [](K c) { return c.SetMaxFPS(30); }},
        {"GetThroughPut", [](K c) { return c.GetThroughPut(word); }},
        {"SetThroughPut", [](K c) { return c.SetThroughPut(100); }},
        {"GetExposureMode", [](K c) { return c.GetExposureMode(value, flag); }},
        {"SetExposureMode", [](K c) { return c.SetExposureMode(1); }},
        {"GetExposure", [](K c) { return c.GetExposure(value, flag); }},
        {"SetExposure", [](K c) { return c.SetExposure(1); }},
        {"GetExposureMinimum", [](K c) { return c.GetExposureMinimum(value, flag); }},
        {"SetExposureMinimum", [](K c) { return c.SetExposureMinimum(1); }},
        {"GetExposureMaximum", [](K c) { return c.GetExposureMaximum(value, flag); }},
        {"SetExposureMaximum", [](K c) { return c.SetExposureMaximum(1); }},
        {"GetGain", [](K c) { return c.GetGain(value, flag); }},
        {"SetGain", [](K c) { return c.SetGain(1); }},
        {"GetBacklightCompensation", [](K c) { return c.GetBacklightCompensation(real, flag); }},
        {"SetBacklightCompensation", [](K c) { return c.SetBacklightCompensation(1.0); }},
        {"GetWhiteBalanceMode", [](K c) { return c.GetWhiteBalanceMode(value, flag); }},
        {"SetWhiteBalanceMode", [](K c) { return c.SetWhiteBalanceMode(1); }},
        {"GetWhiteBalanceTemperature", [](K c) { return c.GetWhiteBalanceTemperature(value, flag); }},
        {"SetWhiteBalanceTemperature", [](K c) { return c.SetWhiteBalanceTemperature(5000); }},
        {"GetBrightness", [](K c) { return c.GetBrightness(real, flag); }},
        {"SetBrightness", [](K c) { return c.SetBrightness(0.5); }},
        {"GetGamma", [](K c) { return c.GetGamma(real, flag); }},
        {"SetGamma", [](K c) { return c.SetGamma(2.2); }},
        {"GetSaturation", [](K c) { return c.GetSaturation(real, flag); }},
        {"SetSaturation", [](K c) { return c.SetSaturation(1.0); }},
        {"GetContrast", [](K c) { return c.GetContrast(real, flag); }},
        {"SetContrast", [](K c) { return c.SetContrast(1.0); }},
        {"GetSharpness", [](K c) { return c.GetSharpness(real, flag); }},
        {"SetSharpness", [](K c) { return c.SetSharpness(1.0); }},
        {"GetDenoise", [](K c) { return c.GetDenoise(real, flag); }},
        {"SetDenoise", [](K c) { return c.SetDenoise(1.0); }},
        {"GetDigitalZoom", [](K c) { return c.GetDigitalZoom(real, flag); }},
        {"SetDigitalZoom", [](K c) { return c.SetDigitalZoom(1.0); }},
        {"GetPan", [](K c) { return c.GetPan(real, flag); }},
        {"SetPan", [](K c) { return c.SetPan(0.5); }},
        {"GetTilt", [](K c) { return c.GetTilt(real, flag); }},
        {"SetTilt", [](K c) { return c.SetTilt(0.5); }},
        {"GetSpecialEffects", [](K c) { return c.GetSpecialEffects(value, flag); }},
        {"SetSpecialEffects", [](K c) { return c.SetSpecialEffects(1); }},
        {"GetFlip", [](K c) { return c.GetFlip(value, flag); }},
        {"SetFlip", [](K c) { return c.SetFlip(1); }},
        {"GetJPEGQuality", [](K c) { return c.GetJPEGQuality(value, flag); }},
        {"SetJPEGQuality", [](K c) { return c.SetJPEGQuality(1); }},
        {"GetFlickMode", [](K c) { return c.GetFlickMode(value, flag); }},
        {"SetFlickMode", [](K c) { return c.SetFlickMode(1); }},
        {"GetTimestamp", [](K c) { return c.GetTimestamp(number); }},
        {"ResetTimestamp", [](K c) { return c.ResetTimestamp(); }},
        {"GetFrameCount", [](K c) { return c.GetFrameCount(byte); }},
        {"ResetFrameCount", [](K c) { return c.ResetFrameCount(); }},
        {"GetTriggerMode", [](K c) { return c.GetTriggerMode(value, flag); }},
        {"SetTriggerMode", [](K c) { return c.SetTriggerMode(1); }},
        {"GetFlashMode", [](K c) { return c.GetFlashMode(value, flag); }},
        {"SetFlashMode", [](K c) { return c.SetFlashMode(1); }},
        {"GeteHDRMode", [](K c) { return c.GeteHDRMode(value, flag); }},
        {"SeteHDRMode", [](K c) { return c.SeteHDRMode(1); }},
        {"GeteHDRMinimum", [](K c) { return c.GeteHDRMinimum(value, flag); }},
        {"SeteHDRMinimum", [](K c) { return c.SeteHDRMinimum(1); }},
        {"GeteHDRMaximum", [](K c) { return c.GeteHDRMaximum(value, flag); }},
        {"SeteHDRMaximum", [](K c) { return c.SeteHDRMaximum(1); }},
        {"GeteHDRRatioMin", [](K c) { return c.GeteHDRRatioMin(value, flag); }},
        {"SeteHDRRatioMin", [](K c) { return c.SeteHDRRatioMin(1); }},
        {"GeteHDRRatioMax", [](K c) { return c.GeteHDRRatioMax(value, flag); }},
        {"SeteHDRRatioMax", [](K c) { return c.SeteHDRRatioMax(1); }},
        {"GeteHDRAtmWeight", [](K c) { return c.GeteHDRAtmWeight(real, flag); }},
        {"SeteHDRAtmWeight", [](K c) { return c.SeteHDRAtmWeight(1.0); }},
        {"GeteHDRAtmMax", [](K c) { return c.GeteHDRAtmMax(real, flag); }},
        {"SeteHDRAtmMax", [](K c) { return c.SeteHDRAtmMax(1.0); }},
        {"ExportSensorConfig", [](K c) { return c.ExportSensorConfig("/tmp/none.json"); }},
        {"GetMCUType", [](K c) { KV_MCU_TYPE t = KV_MCU_OTHER; return c.GetMCUType(t); }},
        {"GetSensorWorkMode", [](K c) { KV_SENSOR_MODE m = WORK; return c.GetSensorWorkMode(m); }},
        {"EnableIMUMode", [](K c) { return c.EnableIMUMode(KV_IMU_MODE::ISPU); }},
        {"RebootIMUMode", [](K c) { return c.RebootIMUMode(KV_IMU_MODE::ISPU); }},
        {"GetIMUAccData", [](K c) { return c.GetIMUAccData(samples, NORMAL); }},
        {"GetIMUGyrData", [](K c) { return c.GetIMUGyrData(samples, NORMAL); }},
        {"GetISPUData", [](K c) { KvImuIspu d; return c.GetISPUData(d); }},
        {"GetIMUTemperature", [](K c) { return c.GetIMUTemperature(number); }},
        {"GetIMUSensorTime", [](K c) { return c.GetIMUSensorTime(number); }},
        {"EnableIMUSelfTestMode", [](K c) { return c.EnableIMUSelfTestMode(POSITIVE); }},
        {"GetIMUSelfTestData", [](K c) { IMUSelfTest d; return c.GetIMUSelfTestData(d); }},
        {"GetSensorUniqueID", [](K c) { return c.GetSensorUniqueID(text); }},
        {"AP1302SensorRegisterRead", [](K c) { return c.AP1302SensorRegisterRead(0x20, 0x3000, word); }},
        {"AP1302SensorRegisterWrite", [](K c) { return c.AP1302SensorRegisterWrite(0x20, 0x3000, 1); }},
    };
}

// Runs every operation but the sensor ones and those the transport base provides; all must fail
// and leave their arguments alone.
void ExpectAllUnsupported(KvKaveloCamera& camera, const std::set<std::string>& provided)
{
    // The operations are called in list order, so a failure message appears next to the name of
    // the first operation that misbehaved.
    for (const Operation& op : FeatureOperations()) {
        // Operations named in the set the transport provides would really reach the device, and
        // the sensor operations have their own test, so neither may be expected to give -1 here.
        if (provided.count(op.name) || kSensorOperations.count(op.name))
            continue;
        // The streamed name is added to the failure message, for example "GetGain" when GetGain
        // returns 0.
        EXPECT_EQ(op.call(camera), -1) << op.name;
    }
    // Checked once after the whole loop, so this shows that some call wrote an output but not
    // which call did it.
    ExpectOutputsUntouched();
}

// The sensor operations reach the AP1302 member, which finds no AP1302 access in the class.
void ExpectSensorOperationsFail(KvKaveloCamera& camera)
{
    // Collects messages at error level for the duration of the function, so the exact list of
    // three can be compared below.
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    for (const Operation& op : FeatureOperations()) {
        if (kSensorOperations.count(op.name)) {
            // Only the three names in kSensorOperations run here, in the order they appear in
            // FeatureOperations.
            EXPECT_EQ(op.call(camera), -1) << op.name;
        }
    }
    ExpectOutputsUntouched();
    // Each message starts with the product name, for example "QAPU-PLAIN: GetSensorUniqueID Check
    // ISP ID Fail!" for the MIPI record.
    const std::string name = camera.GetCameraInfo().productName;
    // The whole vector is compared, so an extra message, a missing one or a change of order fails
    // the test. The write stops at the I2C bus check, while the two reads stop at the ISP ID
    // check.
    EXPECT_EQ(log.messages(), (std::vector<std::string>{name + ": GetSensorUniqueID Check ISP ID Fail!",
                                                         name + ": AP1302SensorRegisterRead Check ISP ID Fail!",
                                                         name + ": AP1302SensorRegisterWrite I2C BUS 1 Check Fail!"}));
}

// The fixture supplies the bed that the bus, node and XU models are installed into.
class MakerCameraBase : public kvtest::TestbedTest {};

// The camera record shared by the MIPI tests. It uses the same bus number and chip address that
// those tests install and plug.
cameraInfo MipiRecord()
{
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.productName = "QAPU-PLAIN";
    // This must name bus 2, the one that I2cBusModel::install creates in each MIPI test.
    info.i2cNode = "/dev/i2c-2";
    // This matches the address where each MIPI test plugs its RegisterChip.
    info.i2cAddress = 0x48;
    return info;
}

TEST_F(MakerCameraBase, MipiClassWithoutOverridesSendsNothing)
{
    // Traffic on this bus is logged, and the tests use that log to show whether any I2C transfer
    // took place.
    auto bus = kvtest::I2cBusModel::install(bed, 2);
    bus->plug(0x48, std::make_shared<kvtest::RegisterChip>());
    PlainMipiCamera camera(MipiRecord(), 0x48, 0x48);
    // No bus log entries are cleared after Open, so the empty-log check below also covers Open
    // itself.
    ASSERT_EQ(camera.Open(), 0);

    // Captures at the default level. With the empty check below, any log message from the
    // unsupported calls fails the test.
    kvtest::LogCapture log;
    // RawI2CRead, GenericI2CRead, GenericI2CWrite and GetHeaderVersion are what the MIPI base
    // implements, so they are excluded from the -1 check.
    ExpectAllUnsupported(camera, {"RawI2CRead", "GenericI2CRead", "GenericI2CWrite", "GetHeaderVersion"});
    // On failure, the names of the logged transfers are printed to show which call reached the
    // device.
    EXPECT_EQ(bus->log().size(), 0u) << testing::PrintToString(bus->log().names());
    EXPECT_TRUE(log.messages().empty());
}

TEST_F(MakerCameraBase, MipiSensorOperationsNeedTheClassesAP1302Access)
{
    auto bus = kvtest::I2cBusModel::install(bed, 2);
    // The chip is kept in a variable so its register can be set before it is plugged in.
    auto mcu = std::make_shared<kvtest::RegisterChip>();
    mcu->set(0x4000, 2);  // an older header: no fuse ID in it
    bus->plug(0x48, mcu);
    PlainMipiCamera camera(MipiRecord(), 0x48, 0x48);
    ASSERT_EQ(camera.Open(), 0);
    // The sensor operations must return -1 with the three expected messages even though the chip
    // answers the header read.
    ExpectSensorOperationsFail(camera);
    // Only the header version was read from the device.
    EXPECT_EQ(bus->log().count(I2C_RDWR), 1u);
}

TEST_F(MakerCameraBase, UvcClassWithoutOverridesSendsNothing)
{
    // A fake udevadm command that prints nothing is installed for the duration of this test.
    kvtest::FakeCommand udevadm("udevadm", "");
    auto node = kvtest::V4L2NodeModel::install(bed, 0, "DRO Camera");
    // The maker XU model sits on the video node, and the chip plugged into it takes the UVC path's
    // register traffic.
    auto xu = kvtest::MakerXuModel::install(*node);
    xu->plug(0x48, std::make_shared<kvtest::RegisterChip>());
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productName = "DRO-PLAIN";
    info.videoNode = node->devnode();
    // The UVC constructor takes a fourth argument that the MIPI one does not.
    PlainUvcCamera camera(info, 0x48, 0x48, 0x4000);
    ASSERT_EQ(camera.Open(), 0);
    // Clearing the log here means that traffic from Open is not counted and only the feature calls
    // are checked.
    node->log().clear();

    kvtest::LogCapture log;
    // The UVC set provides GetUSBFirmwareVersion instead of RawI2CRead, so on this transport
    // RawI2CRead must return -1 and send nothing.
    ExpectAllUnsupported(camera, {"GetUSBFirmwareVersion", "GenericI2CRead", "GenericI2CWrite", "GetHeaderVersion"});
    // An empty node log shows that no ioctl reached the node after Open.
    EXPECT_EQ(node->log().size(), 0u) << testing::PrintToString(node->log().names());
    EXPECT_TRUE(log.messages().empty());
}

// No chip is plugged on the bus in this test, so any transfer would appear in the bus log checked
// at the end.
TEST_F(MakerCameraBase, ConstructionAndDestructionTouchNoDevice)
{
    auto bus = kvtest::I2cBusModel::install(bed, 2);
    {
        PlainMipiCamera camera(MipiRecord(), 0x48, 0x48);
        // The flip default is 0 and no profile document is loaded when the camera has not been
        // opened.
        EXPECT_EQ(camera.GetDefaultFlip(), 0);
        EXPECT_FALSE(camera.GetProfileConfig().HasDocument());
        // This equals the 0x48 passed to the constructor.
        EXPECT_EQ(camera.GetSensorFormatDeviceAddr(), 0x48);
        // The width, height and format register addresses are spaced two apart: 0x3100, 0x3102 and
        // 0x3104.
        EXPECT_EQ(camera.GetWidthRegisterAddr(), 0x3100);
        EXPECT_EQ(camera.GetHeightRegisterAddr(), 0x3102);
        EXPECT_EQ(camera.GetFormatRegisterAddr(), 0x3104);
    }
    {
        // Deleted through the root of the tree while open.
        std::unique_ptr<KvCamera> root = std::make_unique<PlainMipiCamera>(MipiRecord(), 0x48, 0x48);
        // The camera is opened and then goes out of scope still open, so its destructor runs
        // through the KvCamera pointer.
        ASSERT_EQ(root->Open(), 0);
    }
    // Construction, the getters, Open and destruction together produced no transfer on bus 2.
    EXPECT_EQ(bus->log().size(), 0u);
}

}  // namespace maker_camera_base
}  // namespace
