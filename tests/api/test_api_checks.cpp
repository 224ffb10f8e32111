// Every public function that takes a camera, given a null camera and a camera of the wrong class:
// the result and the exact log text. Then what the functions hand to a camera that can serve them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ApiTestCameras.h"
#include "KaveloSDK.h"
#include "harness/FakeCommand.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"

namespace {

using apitest::BareCamera;
using apitest::BareMakerCamera;
using apitest::Record;
using apitest::RecordingMakerCamera;
using CameraPtr = std::shared_ptr<KvCamera>;

// Which check a function runs on its camera.
enum class Check {
    // A null camera still makes these functions return the row's failure value, but nothing is
    // logged and the last error's reason is left empty.
    Silent,     // identity queries: a null camera fails without a message, any class is served
    Any,        // any camera is served; a null one is reported
    Stream,     // any camera; a class without the operation gets the root's failure result silently
    Usb,        // generic cameras on USB
    UvcProperty, // generic cameras on USB, and off it those that are not the maker's
    Maker,      // the maker's cameras
    MakerUsb,   // the maker's USB cameras
    ResetOsp,   // checks through the ISP default function it calls
    Header,     // a null camera is reported; the class is checked by KvGetHeaderVersion, which it calls
    Margin,     // the maker's cameras; a null camera is reported as one of the wrong class
    Deprecated, // warns first, then checks as the maker's USB cameras under its successor's name
};

// One row of the check table. It holds the exported function's name, the check it runs, a call
// with fixed arguments, and the result the function must give when its check refuses the camera.
struct ApiCase {
    const char* name;
    Check check;
    // Wraps each function so that every row has the same signature. Functions that answer a bool
    // or another kind of status are mapped to 0 or -1 inside the lambda.
    std::function<int(const CameraPtr&)> call;
    // -1 for most functions; the frame-reading calls refuse with KV_OTHER_ERROR instead.
    int failure = -1;
};

// Lists every exported function that takes a camera first, together with the check it runs.
// TheTableNamesEveryExportedCameraFunctionOnce holds this list equal to the library's exported
// symbols, so each new camera function needs a row here.
std::vector<ApiCase> AllCameraFunctions()
{
    return {
        // Device family.
        {"KvOpen", Check::Any, [](const CameraPtr& c) { return KvOpen(c); }},
        {"KvClose", Check::Any, [](const CameraPtr& c) { return KvClose(c); }},
        {"KvIsKaveloCamera", Check::Silent, [](const CameraPtr& c) { return KvIsKaveloCamera(c); }},
        {"KvGetDevicePath", Check::Silent, [](const CameraPtr& c) { std::string s; return KvGetDevicePath(c, s); }},
        {"KvGetDeviceName", Check::Silent, [](const CameraPtr& c) { std::string s; return KvGetDeviceName(c, s); }},
        {"KvGetDeviceInterfaceType", Check::Silent,
         [](const CameraPtr& c) { KV_CAMERA_INTERFACE_TYPE t; return KvGetDeviceInterfaceType(c, t); }},
        {"KvGetDeviceProductType", Check::Silent,
         [](const CameraPtr& c) { KV_CAMERA_PRODUCT_TYPE t; return KvGetDeviceProductType(c, t); }},
        {"KvGetSerialNumber", Check::Silent, [](const CameraPtr& c) { std::string s; return KvGetSerialNumber(c, s); }},
        {"KvGetUSBDeviceSpeed", Check::Usb,
         [](const CameraPtr& c) { KV_USB_DEVICE_SPEED s; return KvGetUSBDeviceSpeed(c, s); }},
        {"KvGetHardwareID", Check::Usb, [](const CameraPtr& c) { std::string s; return KvGetHardwareID(c, s); }},
        // Stream family.
        {"KvGetFormatList", Check::Stream,
         [](const CameraPtr& c) { std::vector<KvFormat> f; return KvGetFormatList(c, f); }},
        {"KvGetFormatAt", Check::Stream, [](const CameraPtr& c) { KvFormat f; return KvGetFormatAt(c, 0, f); }},
        {"KvSetFormat", Check::Stream, [](const CameraPtr& c) { return KvSetFormat(c, KvFormat{}); }},
        {"KvStartStreaming", Check::Stream, [](const CameraPtr& c) { return KvStartStreaming(c); }},
        {"KvStopStreaming", Check::Stream, [](const CameraPtr& c) { return KvStopStreaming(c); }},
        {"KvGetImage", Check::Stream,
         [](const CameraPtr& c) { uint8_t b[16]; int32_t n = 0; return KvGetImage(c, b, &n, 10); }, KV_OTHER_ERROR},
        {"KvGetImageWithInfo", Check::Stream,
         [](const CameraPtr& c) { uint8_t b[16]; KvFrameInfo i; return KvGetImageWithInfo(c, b, sizeof(b), &i, 10); },
         KV_OTHER_ERROR},
        {"KvGetImageFd", Check::Stream, [](const CameraPtr& c) { int fd = -1; return KvGetImageFd(c, &fd, 10); },
         KV_OTHER_ERROR},
        {"KvGetImageFdWithInfo", Check::Stream,
         [](const CameraPtr& c) { int fd = -1; KvFrameInfo i; return KvGetImageFdWithInfo(c, &fd, &i, 10); },
         KV_OTHER_ERROR},
        {"KvReleaseImageFd", Check::Stream, [](const CameraPtr& c) { return KvReleaseImageFd(c, 5); }},
        {"KvLendImage", Check::Stream, [](const CameraPtr& c) { KvLentImage i; return KvLendImage(c, &i, 10); },
         KV_OTHER_ERROR},
        {"KvGetFrameIntervals", Check::Stream,
         [](const CameraPtr& c) { KvFrameIntervals i; return KvGetFrameIntervals(c, KvFormat{}, i); }},
        {"KvGetFrameSizes", Check::Stream,
         [](const CameraPtr& c) { KvFrameSizes s; return KvGetFrameSizes(c, KV_IMAGE_FORMAT_YUY2, s); }},
        {"KvGetFormatEntries", Check::Stream,
         [](const CameraPtr& c) { std::vector<KvFormatEntry> e; return KvGetFormatEntries(c, e); }},
        {"KvGetFormatDetails", Check::Stream,
         [](const CameraPtr& c) { KvFormatDetails d; return KvGetFormatDetails(c, KvFormat{}, d); }},
        {"KvSetFormatInterval", Check::Stream,
         [](const CameraPtr& c) { return KvSetFormatInterval(c, KvFormat{}, KvFrameInterval{1, 30}); }},
        // Control family.
        {"KvGetUVCImageProcessingRange", Check::UvcProperty,
         [](const CameraPtr& c) {
             // The outputs are never read; these rows compare only the result.
             int64_t a, b, s, d;
             return KvGetUVCImageProcessingRange(c, UVC_IMAGE_GAIN, a, b, s, d);
         }},
        {"KvGetUVCImageProcessing", Check::UvcProperty,
         [](const CameraPtr& c) { int64_t v; int f; return KvGetUVCImageProcessing(c, UVC_IMAGE_GAIN, v, f); }},
        {"KvSetUVCImageProcessing", Check::UvcProperty,
         [](const CameraPtr& c) { return KvSetUVCImageProcessing(c, UVC_IMAGE_GAIN, 1, 0); }},
        {"KvGetISPImageProcessingRange", Check::Maker,
         [](const CameraPtr& c) { int a, b, s, d; return KvGetISPImageProcessingRange(c, ISP_IMAGE_GAMMA, a, b, s, d); }},
        {"KvGetISPImageProcessing", Check::Maker,
         [](const CameraPtr& c) { int v, f; return KvGetISPImageProcessing(c, ISP_IMAGE_GAMMA, v, f); }},
        {"KvSetISPImageProcessing", Check::Maker,
         [](const CameraPtr& c) { return KvSetISPImageProcessing(c, ISP_IMAGE_GAMMA, 22); }},
        {"KvSetISPImageProcessingDefault", Check::Maker,
         [](const CameraPtr& c) { return KvSetISPImageProcessingDefault(c); }},
        {"KvGetCurrentGain", Check::Maker, [](const CameraPtr& c) { uint8_t v; return KvGetCurrentGain(c, v); }},
        {"KvGetCurrentExposure", Check::Maker,
         [](const CameraPtr& c) { uint32_t v; return KvGetCurrentExposure(c, v); }},
        {"KvGetMaxFPS", Check::Maker, [](const CameraPtr& c) { uint8_t v; return KvGetMaxFPS(c, v); }},
        {"KvSetMaxFPS", Check::Maker, [](const CameraPtr& c) { return KvSetMaxFPS(c, 30); }},
        {"KvGetThroughPut", Check::Maker, [](const CameraPtr& c) { uint16_t v; return KvGetThroughPut(c, v); }},
        {"KvSetThroughPut", Check::Maker, [](const CameraPtr& c) { return KvSetThroughPut(c, 100); }},
        {"KvGetThroughPutRange", Check::Maker,
         [](const CameraPtr& c) { uint16_t a, b; return KvGetThroughPutRange(c, a, b); }},
        {"KvGetMaxFPSRange", Check::Maker, [](const CameraPtr& c) { uint8_t a, b; return KvGetMaxFPSRange(c, a, b); }},
        {"KvIsISPImageProcessingSupported", Check::Maker,
         [](const CameraPtr& c) { bool s; return KvIsISPImageProcessingSupported(c, ISP_IMAGE_BRIGHTNESS, s); }},
        {"KvGetISPImageProcessingReadOnly", Check::Maker,
         [](const CameraPtr& c) {
             bool r;
             KV_ISP_IMAGE_PROPERTIES m;
             return KvGetISPImageProcessingReadOnly(c, ISP_IMAGE_EXPOSURE_TIME, r, m);
         }},
        {"KvLoadProfileConfig", Check::Maker, [](const CameraPtr& c) { return KvLoadProfileConfig(c, "{}"); }},
        {"KvActivateProfileStreaming", Check::Maker, [](const CameraPtr& c) { return KvActivateProfileStreaming(c); }},
        {"KvActivateProfileImageProcessing", Check::Maker,
         [](const CameraPtr& c) { return KvActivateProfileImageProcessing(c); }},
        {"KvGetOSPProfileConfig", Check::Maker,
         [](const CameraPtr& c) { std::string s; return KvGetOSPProfileConfig(c, s); }},
        {"KvSetOSPProfileFlag", Check::Maker, [](const CameraPtr& c) { return KvSetOSPProfileFlag(c, ENABLED); }},
        {"KvGetOSPProfileFlag", Check::Maker,
         [](const CameraPtr& c) { KV_OSP_PROFILE_FLAG f; return KvGetOSPProfileFlag(c, f); }},
        {"KvResetOSPProfileConfig", Check::ResetOsp, [](const CameraPtr& c) { return KvResetOSPProfileConfig(c); }},
        {"KvGetTimestamp", Check::Maker, [](const CameraPtr& c) { float v; return KvGetTimestamp(c, v); }},
        {"KvResetTimestamp", Check::Maker, [](const CameraPtr& c) { return KvResetTimestamp(c); }},
        {"KvGetFrameCount", Check::Maker, [](const CameraPtr& c) { uint8_t v; return KvGetFrameCount(c, v); }},
        {"KvResetFrameCount", Check::Maker, [](const CameraPtr& c) { return KvResetFrameCount(c); }},
        {"KvResetUVC", Check::MakerUsb, [](const CameraPtr& c) { return KvResetUVC(c); }},
        // IMU family.
        {"KvEnableIMUMode", Check::Maker, [](const CameraPtr& c) { return KvEnableIMUMode(c, KV_IMU_MODE::ISPU); }},
        {"KvRebootIMUMode", Check::Maker, [](const CameraPtr& c) { return KvRebootIMUMode(c, KV_IMU_MODE::ISPU); }},
        {"KvGetIMUAccData", Check::Maker,
         [](const CameraPtr& c) { std::vector<float> d; return KvGetIMUAccData(c, d, NORMAL); }},
        {"KvGetIMUGyrData", Check::Maker,
         [](const CameraPtr& c) { std::vector<float> d; return KvGetIMUGyrData(c, d, NORMAL); }},
        {"KvGetISPUData", Check::Maker, [](const CameraPtr& c) { KvImuIspu d; return KvGetISPUData(c, d); }},
        {"KvGetIMUTemperature", Check::Maker, [](const CameraPtr& c) { float v; return KvGetIMUTemperature(c, v); }},
        {"KvGetIMUSensorTime", Check::Maker, [](const CameraPtr& c) { float v; return KvGetIMUSensorTime(c, v); }},
        {"KvEnableIMUSelfTestMode", Check::Maker,
         [](const CameraPtr& c) { return KvEnableIMUSelfTestMode(c, POSITIVE); }},
        {"KvGetIMUSelfTestData", Check::Maker,
         [](const CameraPtr& c) { IMUSelfTest d; return KvGetIMUSelfTestData(c, d); }},
        // Register family.
        {"KvGenericI2CRead", Check::Maker,
         [](const CameraPtr& c) { uint8_t b[2]; return KvGenericI2CRead(c, 0x48, 2, 0x10, 2, b); }},
        {"KvGenericI2CWrite", Check::Maker,
         [](const CameraPtr& c) { uint8_t b[2] = {1, 2}; return KvGenericI2CWrite(c, 0x48, 2, 0x10, 2, b); }},
        {"KvAP1302I2CRead", Check::Maker, [](const CameraPtr& c) { uint16_t v; return KvAP1302I2CRead(c, 0, v); }},
        {"KvAP1302I2CWrite", Check::Maker, [](const CameraPtr& c) { return KvAP1302I2CWrite(c, 0, 1); }},
        {"KvAP1302SensorRegisterRead", Check::Maker,
         [](const CameraPtr& c) { uint16_t v; return KvAP1302SensorRegisterRead(c, 0x20, 0x3000, v); }},
        {"KvAP1302SensorRegisterWrite", Check::Maker,
         [](const CameraPtr& c) { return KvAP1302SensorRegisterWrite(c, 0x20, 0x3000, 1); }},
        // Firmware family: the boot-data header.
        {"KvGetHeaderVersion", Check::Maker, [](const CameraPtr& c) { return KvGetHeaderVersion(c); }},
        {"KvGetBootdataHeaderV2", Check::Maker,
         [](const CameraPtr& c) { std::unique_ptr<KvHeaderV2> h; return KvGetBootdataHeaderV2(c, h); }},
        {"KvGetBootdataHeaderV3", Check::Maker,
         [](const CameraPtr& c) { std::unique_ptr<KvHeaderV3> h; return KvGetBootdataHeaderV3(c, h); }},
        {"KvGetSensorFirmwareVersion", Check::Header,
         [](const CameraPtr& c) { std::string s; return KvGetSensorFirmwareVersion(c, s); }},
        {"KvReadSensorFuseId", Check::Maker, [](const CameraPtr& c) { std::string s; return KvReadSensorFuseId(c, s); }},
        {"KvVerifySensorFWFromData", Check::Maker,
         [](const CameraPtr& c) { bool same = false; return KvVerifySensorFWFromData(c, {}, same); }},
        // Firmware family: the camera board's sensor firmware and product check.
        {"KvUpgradeSensorFW", Check::Maker,
         [](const CameraPtr& c) { return KvUpgradeSensorFW(c, "/nonexistent/firmware.bin", nullptr); }},
        {"KvUpgradeSensorFWFromData", Check::Maker,
         [](const CameraPtr& c) { return KvUpgradeSensorFWFromData(c, {1, 2, 3}, nullptr); }},
        {"KvCheckProduct", Check::Maker,
         [](const CameraPtr& c) { std::string name, colour; return KvCheckProduct(c, name, colour); }},
        // Sensor family.
        {"KvExportSensorConfig", Check::Maker,
         [](const CameraPtr& c) { return KvExportSensorConfig(c, "/nonexistent/dump.bin"); }},
        {"KvGetSensorUniqueID", Check::Maker, [](const CameraPtr& c) { std::string s; return KvGetSensorUniqueID(c, s); }},
        {"KvGetSensorFormat", Check::Maker,
         [](const CameraPtr& c) { int w, h; std::string f; return KvGetSensorFormat(c, w, h, f); }},
        {"KvGetSensorWorkMode", Check::Maker,
         [](const CameraPtr& c) { KV_SENSOR_MODE m; return KvGetSensorWorkMode(c, m); }},
        {"KvWriteIntrinsicsFromBinary", Check::Maker,
         [](const CameraPtr& c) { return KvWriteIntrinsicsFromBinary(c, "/nonexistent/calibration.bin"); }},
        {"KvWriteIntrinsics", Check::Maker, [](const CameraPtr& c) { return KvWriteIntrinsics(c, KvIntrinsics{}); }},
        {"KvWriteIntrinsicsFromBinaryWithProgress", Check::Maker,
         [](const CameraPtr& c) {
             return KvWriteIntrinsicsFromBinaryWithProgress(c, "/nonexistent/calibration.bin", nullptr);
         }},
        {"KvWriteIntrinsicsFromBinaryDataWithProgress", Check::Maker,
         [](const CameraPtr& c) { return KvWriteIntrinsicsFromBinaryDataWithProgress(c, {1, 2, 3}, nullptr); }},
        {"KvWriteIntrinsicsWithProgress", Check::Maker,
         [](const CameraPtr& c) { return KvWriteIntrinsicsWithProgress(c, KvIntrinsics{}, nullptr); }},
        {"KvGetIntrinsics", Check::Maker, [](const CameraPtr& c) { KvIntrinsics i; return KvGetIntrinsics(c, i); }},
        // Link diagnostics.
        {"KvGetQAPUFirmwareVersion", Check::Maker,
         [](const CameraPtr& c) { std::string s; return KvGetQAPUFirmwareVersion(c, s); }},
        {"KvGetMCUType", Check::Maker,
         [](const CameraPtr& c) { KV_MCU_TYPE t = KV_MCU_OTHER; return KvGetMCUType(c, t); }},
        {"KvGetMCUState", Check::Maker,
         [](const CameraPtr& c) {
             KvMcuState s = KvMcuState::NoAnswer;
             KV_MCU_TYPE t = KV_MCU_OTHER;
             return KvGetMCUState(c, s, t);
         }},
        {"KvFlashProductInfo", Check::Maker,
         [](const CameraPtr& c) { return KvFlashProductInfo(c, "/nonexistent/product.bin"); }},
        {"KvFlashEraseAllUnsecure", Check::Maker, [](const CameraPtr& c) { return KvFlashEraseAllUnsecure(c); }},
        {"KvFlashProductInfoWithProgress", Check::Maker,
         [](const CameraPtr& c) { return KvFlashProductInfoWithProgress(c, "/nonexistent/product.bin", nullptr); }},
        {"KvFlashProductInfoFromData", Check::Maker,
         [](const CameraPtr& c) { return KvFlashProductInfoFromData(c, {1, 2, 3}, nullptr); }},
        {"KvFlashEraseAllUnsecureWithProgress", Check::Maker,
         [](const CameraPtr& c) { return KvFlashEraseAllUnsecureWithProgress(c, nullptr); }},
        {"KvLockCameraForWrite", Check::Any,
         [](const CameraPtr& c) {
             // The lock call answers a bool. Mapping true to 0 and false to -1 lets the row's
             // default failure of -1 check it.
             std::string holder;
             return KvLockCameraForWrite(c, holder) ? 0 : -1;
         }},
        {"KvGetCameraWriter", Check::Silent,
         [](const CameraPtr& c) {
             // A negative answer counts as the -1 failure, and any other answer as 0.
             std::string writer;
             return KvGetCameraWriter(c, writer) < 0 ? -1 : 0;
         }},
        {"KvCheckFirmwareImageForCamera", Check::Maker,
         [](const CameraPtr& c) {
             KvFirmwareImageInfo info;
             return KvCheckFirmwareImageForCamera(c, "/nonexistent/image.bin", info);
         }},
        {"KvCheckFirmwareImageDataForCamera", Check::Maker,
         [](const CameraPtr& c) {
             KvFirmwareImageInfo info;
             return KvCheckFirmwareImageDataForCamera(c, {'C', 'Y'}, info);
         }},
        {"KvGetUSBFirmwareVersion", Check::MakerUsb,
         [](const CameraPtr& c) { std::string s; return KvGetUSBFirmwareVersion(c, s); }},
        {"KvGotoUSBProgramMode", Check::MakerUsb, [](const CameraPtr& c) { return KvGotoUSBProgramMode(c); }},
        {"KvGotoFX3ProgramMode", Check::Deprecated, [](const CameraPtr& c) { return KvGotoFX3ProgramMode(c); }},
        {"KvUpgradeUSBFirmwareWithProgramMode", Check::Any,
         [](const CameraPtr& c) {
             // Listed as Any, so a null camera is reported under this function's name and no wrong
             // class is tried.
             return KvUpgradeUSBFirmwareWithProgramMode(c, FW_TARGET_RAM, "/nonexistent/fx3.img", nullptr);
         }},
        {"KvUpgradeUSBFirmwareWithProgramModeFromData", Check::Any,
         [](const CameraPtr& c) {
             return KvUpgradeUSBFirmwareWithProgramModeFromData(c, FW_TARGET_RAM, {'C', 'Y'}, nullptr);
         }},
        {"KvGMSLMarginAlgo", Check::Margin,
         [](const CameraPtr& c) { GMSLMarginResult r{}; return KvGMSLMarginAlgo(c, r, 1, nullptr); }},
    };
}

// Builds the exact log text of a class refusal. For example, Unsupported("Bare Cam", "KvOpen")
// gives "Bare Cam: Cannot Support this Function: KvOpen".
std::string Unsupported(const std::string& camera, const std::string& function)
{
    return camera + ": Cannot Support this Function: " + function;
}

// Holds one camera of each class that some check refuses, plus a FakeCommand named udevadm, for
// the table-driven tests below.
class CameraCheckTable : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        // When the base set-up has skipped the test, nothing more is built and gtest does not run
        // the test body.
        if (IsSkipped())
            return;
        udevadm = std::make_unique<kvtest::FakeCommand>("udevadm", "");
        // usbGeneric and mipiGeneric differ only in their interface. notGeneric and unnamed are
        // bare root-class cameras, and unnamed has an empty name, which the expected messages show
        // as "<unknown camera>". mipiMaker is a maker camera that is not on USB.
        usbGeneric = std::make_shared<KvGenericCamera>(
            Record(INTERFACE_USB, KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, "UVC Cam"));
        mipiGeneric = std::make_shared<KvGenericCamera>(
            Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, "MIPI Cam"));
        notGeneric = std::make_shared<BareCamera>(Record(INTERFACE_USB, KVCAM_PRODUCT_TYPE_NONE_CAMERA, "Bare Cam"));
        mipiMaker = std::make_shared<BareMakerCamera>(Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPU, "QAPU-X"));
        unnamed = std::make_shared<BareCamera>(Record(INTERFACE_USB, KVCAM_PRODUCT_TYPE_NONE_CAMERA, ""));
    }

    // The cameras of the wrong class for a check, each with the message it must produce.
    std::vector<std::pair<CameraPtr, std::string>> WrongClass(const ApiCase& c) const
    {
        // Each case lists the cameras its check must refuse, each with the message expected. An
        // empty message means the refusal must be silent.
        switch (c.check) {
        case Check::Usb:
            return {{notGeneric, Unsupported("Bare Cam", c.name)},
                    {mipiGeneric, Unsupported("MIPI Cam", c.name)},
                    {unnamed, Unsupported("<unknown camera>", c.name)}};
        case Check::UvcProperty:
            // mipiGeneric is not listed: generic cameras off USB are served here, while the
            // maker's off USB are refused.
            return {{notGeneric, Unsupported("Bare Cam", c.name)},
                    {mipiMaker, Unsupported("QAPU-X", c.name)},
                    {unnamed, Unsupported("<unknown camera>", c.name)}};
        case Check::Maker:
        // Margin refuses the same classes as Maker; the two differ only in how they report a null
        // camera.
        case Check::Margin:
            return {{usbGeneric, Unsupported("UVC Cam", c.name)}, {notGeneric, Unsupported("Bare Cam", c.name)}};
        case Check::Header:
            // The refusal is logged under KvGetHeaderVersion, the function that ran the check, not
            // under the caller's name.
            return {{usbGeneric, Unsupported("UVC Cam", "KvGetHeaderVersion")},
                    {notGeneric, Unsupported("Bare Cam", "KvGetHeaderVersion")}};
        case Check::MakerUsb:
            return {{mipiMaker, Unsupported("QAPU-X", c.name)}, {usbGeneric, Unsupported("UVC Cam", c.name)}};
        case Check::Deprecated:
            // The refusal names the successor. The deprecation warning logged before it is checked
            // by the tests, not listed here.
            return {{mipiMaker, Unsupported("QAPU-X", "KvGotoUSBProgramMode")},
                    {usbGeneric, Unsupported("UVC Cam", "KvGotoUSBProgramMode")}};
        case Check::ResetOsp:
            // Reported once, under the name of the function that made the check.
            return {{usbGeneric, Unsupported("UVC Cam", "KvSetISPImageProcessingDefault")}};
        // The root class has no stream operations, so the call returns the failure value without
        // any message.
        case Check::Stream:
            return {{notGeneric, ""}};
        case Check::Silent:
        case Check::Any:
            // Silent and Any serve every class, so they have no wrong-class cameras.
            break;
        }
        return {};
    }

    std::unique_ptr<kvtest::FakeCommand> udevadm;
    CameraPtr usbGeneric, mipiGeneric, notGeneric, mipiMaker, unnamed;
};

// Each function, given nullptr, must return its failure value and log exactly the expected
// messages.
TEST_F(CameraCheckTable, NullCamera)
{
    for (const ApiCase& c : AllCameraFunctions()) {
        SCOPED_TRACE(c.name);
        // A new capture for each row, so each row sees only its own messages.
        kvtest::LogCapture log;
        EXPECT_EQ(c.call(nullptr), c.failure);
        if (c.check == Check::Silent) {
            EXPECT_THAT(log.messages(), ::testing::IsEmpty());
        } else if (c.check == Check::Margin) {
            EXPECT_THAT(log.messages(), ::testing::ElementsAre(Unsupported("<null camera>", c.name)));
        } else if (c.check == Check::Deprecated) {
            // The deprecated function logs two records: first the warning naming itself, then the
            // refusal under its successor's name.
            EXPECT_THAT(log.messages(), ::testing::ElementsAre(::testing::HasSubstr(std::string(c.name) + " is deprecated"),
                                                               "KvGotoUSBProgramMode: Invalid Camera Pointer"));
        } else {
            EXPECT_THAT(log.messages(), ::testing::ElementsAre(std::string(c.name) + ": Invalid Camera Pointer"));
            // The level is read from the first record, which in this branch is the only one.
            EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
        }
    }
}

// Each function is called with each wrong-class camera for its check. The test compares the
// result, the message list and the level of the first message.
TEST_F(CameraCheckTable, CameraOfTheWrongClass)
{
    for (const ApiCase& c : AllCameraFunctions()) {
        for (const auto& wrong : WrongClass(c)) {
            SCOPED_TRACE(std::string(c.name) + " with '" + wrong.first->GetCameraInfo().productName + "'");
            kvtest::LogCapture log;
            EXPECT_EQ(c.call(wrong.first), c.failure);
            // An empty expected message is the Stream case, where nothing may be logged.
            if (wrong.second.empty()) {
                EXPECT_THAT(log.messages(), ::testing::IsEmpty());
            } else if (c.check == Check::Deprecated) {
                EXPECT_THAT(log.messages(), ::testing::ElementsAre(::testing::HasSubstr("is deprecated"), wrong.second));
            } else {
                EXPECT_THAT(log.messages(), ::testing::ElementsAre(wrong.second));
                EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
            }
        }
    }
}

// Leaves a failure of another call in this thread's record, so that a function that forgets to
// start the record afresh shows.
void FailAnotherCall()
{
    // Fails on purpose on a file that does not exist, then confirms that the record holds -1 and
    // that reason. A failed ASSERT returns from this helper only, and the calling test goes on.
    std::unique_ptr<KvHeaderV3> header;
    ASSERT_EQ(KvGetBootdataHeaderV3FromFile("/nonexistent/other-call.bin", header), -1);
    std::string reason;
    ASSERT_EQ(KvGetLastError(reason), -1);
    ASSERT_EQ(reason, "Open Bootdata File Fail! binfile path=/nonexistent/other-call.bin");
}

// The record KvGetLastError gives now: "code: reason".
std::string LastError()
{
    std::string reason;
    // Formats the record as "code: reason". For example, a null camera passed to KvOpen gives "-1:
    // KvOpen: Invalid Camera Pointer", and a served call gives "0: ".
    const int code = KvGetLastError(reason);
    return std::to_string(code) + ": " + reason;
}

// Every camera function's refusal of a null camera is what KvGetLastError then says: the result
// and the message the log carried (none for the silent identity queries); the log level does not
// matter.
TEST_F(CameraCheckTable, TheRefusalOfANullCameraIsTheLastError)
{
    // Runs once at TRACE and once with logging OFF, so the last-error record must hold the message
    // even when nothing is logged.
    for (const KV_LOG_LEVEL level : {KV_LOG_LEVEL_TRACE, KV_LOG_LEVEL_OFF}) {
        kvtest::LogCapture log(level);
        for (const ApiCase& c : AllCameraFunctions()) {
            SCOPED_TRACE(std::string(c.name) + " at log level " + std::to_string(level));
            // Runs before every row, so a row whose function does not start the record afresh
            // would still show the other call's reason.
            FailAnotherCall();
            EXPECT_EQ(c.call(nullptr), c.failure);
            // Mirrors NullCamera's expectations: an empty reason for Silent, the "<null camera>"
            // refusal for Margin, and the successor's message for Deprecated.
            std::string reason = std::string(c.name) + ": Invalid Camera Pointer";
            if (c.check == Check::Silent)
                reason = "";
            else if (c.check == Check::Margin)
                reason = Unsupported("<null camera>", c.name);
            else if (c.check == Check::Deprecated)
                reason = "KvGotoUSBProgramMode: Invalid Camera Pointer";
            EXPECT_EQ(LastError(), std::to_string(c.failure) + ": " + reason);
        }
    }
}

// The same check as above for wrong-class cameras. The expected reason is WrongClass's message,
// which is empty for the silent Stream refusal.
TEST_F(CameraCheckTable, TheRefusalOfACameraOfTheWrongClassIsTheLastError)
{
    for (const ApiCase& c : AllCameraFunctions()) {
        for (const auto& wrong : WrongClass(c)) {
            SCOPED_TRACE(std::string(c.name) + " with '" + wrong.first->GetCameraInfo().productName + "'");
            FailAnotherCall();
            EXPECT_EQ(c.call(wrong.first), c.failure);
            EXPECT_EQ(LastError(), std::to_string(c.failure) + ": " + wrong.second);
        }
    }
}

// The functions the library exports that take a camera first, read from its dynamic symbols.
std::set<std::string> ExportedCameraFunctions(kvtest::Testbed& bed)
{
    // Without the build folder the test fails rather than passing on an empty set.
    const char* buildDir = std::getenv("KAVELO_BUILD_DIR");
    if (buildDir == nullptr) {
        ADD_FAILURE() << "KAVELO_BUILD_DIR is not set";
        return {};
    }
    // The library path is passed to sh as $0, so the shell quotes it instead of splicing it into
    // the command text. -D reads the dynamic symbols, -C demangles them and --defined-only drops
    // the imported ones.
    const auto nm = bed.runProcess({"/bin/sh", "-c", "nm -DC --defined-only \"$0\"",
                                    std::string(buildDir) + "/libKaveloSDK.so"});
    EXPECT_EQ(nm.exitCode, 0) << nm.err;
    // Matches a demangled text-section symbol whose first parameter is std::shared_ptr<KvCamera>,
    // followed by a comma or the closing parenthesis. The function's name is group 1. For example,
    // "0000000000012340 T KvOpen(std::shared_ptr<KvCamera>)" gives KvOpen.
    static const std::regex function(R"(^[0-9a-f]+ T (Kv\w+)\(std::shared_ptr<KvCamera>[,)])");
    // A set, so overloads of one name count once and the names come out sorted for the comparison
    // below.
    std::set<std::string> names;
    std::istringstream lines(nm.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, function))
            names.insert(match[1].str());
    }
    return names;
}

// The table must not repeat a name, and its names must equal the exported set exactly. A function
// added to the library without a row fails here, and so does a row for a function that is no
// longer exported.
TEST_F(CameraCheckTable, TheTableNamesEveryExportedCameraFunctionOnce)
{
    std::vector<std::string> names;
    for (const ApiCase& c : AllCameraFunctions())
        names.push_back(c.name);
    std::sort(names.begin(), names.end());
    // On the sorted names, adjacent_find returns the first repeated name, or end when there is
    // none.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());

    const std::set<std::string> exported = ExportedCameraFunctions(bed);
    // Tells an unread symbol listing apart from a real mismatch, which would otherwise show only
    // as every name missing.
    EXPECT_THAT(exported, ::testing::Contains("KvOpen")) << "the symbol listing was not read";
    // Both sides are sorted by std::string's ordering, so the ordered comparison is exact.
    EXPECT_THAT(names, ::testing::ElementsAreArray(exported.begin(), exported.end()));
}

// The camera keeps its own copy of the record, so changing `info` after construction does not
// change what the identity queries return.
TEST_F(CameraCheckTable, IdentityQueriesReadTheCamerasOwnRecord)
{
    cameraInfo info = Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPE, "QAPE-AR0234", "/dev/video3");
    CameraPtr camera = std::make_shared<BareMakerCamera>(info);
    info.productName = "changed later";

    std::string path, name;
    // The outputs start with values other than the expected ones, so an output the query leaves
    // untouched fails the test.
    KV_CAMERA_INTERFACE_TYPE iface = INTERFACE_USB;
    KV_CAMERA_PRODUCT_TYPE product = KVCAM_PRODUCT_TYPE_NONE_CAMERA;
    EXPECT_EQ(KvGetDevicePath(camera, path), 0);
    EXPECT_EQ(KvGetDeviceName(camera, name), 0);
    EXPECT_EQ(KvGetDeviceInterfaceType(camera, iface), 0);
    EXPECT_EQ(KvGetDeviceProductType(camera, product), 0);
    EXPECT_EQ(path, "/dev/video3");
    EXPECT_EQ(name, "QAPE-AR0234");
    EXPECT_EQ(iface, INTERFACE_MIPI_CSI2);
    EXPECT_EQ(product, KVCAM_PRODUCT_TYPE_QAPE);
}

TEST_F(CameraCheckTable, MakerCameraTestByProductType)
{
    // Only NONE and GENERIC answer -1; every other product type counts as the maker's and answers
    // 0.
    const std::pair<KV_CAMERA_PRODUCT_TYPE, int> cases[] = {
        {KVCAM_PRODUCT_TYPE_NONE_CAMERA, -1}, {KVCAM_PRODUCT_TYPE_GENERIC_CAMERA, -1}, {KVCAM_PRODUCT_TYPE_QAPU, 0},
        {KVCAM_PRODUCT_TYPE_QAPO, 0},         {KVCAM_PRODUCT_TYPE_OV5640, 0},          {KVCAM_PRODUCT_TYPE_QAPE, 0},
        {KVCAM_PRODUCT_TYPE_RECOVERY, 0},
    };
    for (const auto& c : cases) {
        // The product type decides, not the class.
        CameraPtr camera = std::make_shared<BareCamera>(Record(INTERFACE_USB, c.first, "cam"));
        EXPECT_EQ(KvIsKaveloCamera(camera), c.second) << c.first;
    }
}

// Two closes in a row on a camera that was never opened both answer 0 and log nothing.
TEST_F(CameraCheckTable, ClosingACameraThatWasNeverOpenedSucceeds)
{
    kvtest::LogCapture log;
    EXPECT_EQ(KvClose(usbGeneric), 0);
    EXPECT_EQ(KvClose(usbGeneric), 0);
    EXPECT_THAT(log.messages(), ::testing::IsEmpty());
}

// What the functions hand to the camera and what they hand back.
struct PassCase {
    const char* name;
    // Runs the function with fixed arguments and writes what it handed back into `out` as text;
    // `out` stays empty when the function has no output.
    std::function<int(const CameraPtr&, std::string& out)> call;
    std::string expectedCall;  // as the recording camera writes it; empty: the camera is not called
    std::string expectedOut;
    // kAnswer, because the camera's answer passes through unchanged. A row whose function answers
    // without calling the camera sets 0.
    int expectedResult = RecordingMakerCamera::kAnswer;
};

// Writes each float followed by a space, so {1, 2, 3} gives "1 2 3 ".
std::string Floats(const std::vector<float>& v)
{
    std::string s;
    for (float f : v)
        s += fmt::format("{} ", f);
    return s;
}

// Lists the maker functions that hand something to the camera or back, with the call text
// RecordingMakerCamera records and the output text expected.
std::vector<PassCase> MakerPassCases()
{
    using O = std::string;
    // The arguments differ from the camera's fixed outputs, so a passed-through argument cannot be
    // mistaken for one. The gamma range row expects no camera call and a result of 0. Each
    // WithProgress row expects the same recorded call as its plain form.
    return {
        {"KvGetCurrentGain", [](const CameraPtr& c, O& o) { uint8_t v = 0; int r = KvGetCurrentGain(c, v); o = fmt::format("{}", v); return r; },
         "GetCurrentGain()", "42"},
        {"KvGetCurrentExposure", [](const CameraPtr& c, O& o) { uint32_t v = 0; int r = KvGetCurrentExposure(c, v); o = fmt::format("{}", v); return r; },
         "GetCurrentExposure()", "70000"},
        {"KvGetMaxFPS", [](const CameraPtr& c, O& o) { uint8_t v = 0; int r = KvGetMaxFPS(c, v); o = fmt::format("{}", v); return r; },
         "GetMaxFPS()", "60"},
        {"KvSetMaxFPS", [](const CameraPtr& c, O&) { return KvSetMaxFPS(c, 25); }, "SetMaxFPS(25)", ""},
        {"KvGetThroughPut", [](const CameraPtr& c, O& o) { uint16_t v = 0; int r = KvGetThroughPut(c, v); o = fmt::format("{}", v); return r; },
         "GetThroughPut()", "900"},
        {"KvSetThroughPut", [](const CameraPtr& c, O&) { return KvSetThroughPut(c, 1200); }, "SetThroughPut(1200)", ""},
        {"KvGetOSPProfileConfig", [](const CameraPtr& c, O& o) { return KvGetOSPProfileConfig(c, o); },
         "GetOSPProfileConfig()", "{osp}"},
        {"KvSetOSPProfileFlag", [](const CameraPtr& c, O&) { return KvSetOSPProfileFlag(c, DISABLED); },
         "SetOSPProfileFlag(0)", ""},
        {"KvGetOSPProfileFlag", [](const CameraPtr& c, O& o) { KV_OSP_PROFILE_FLAG f = DISABLED; int r = KvGetOSPProfileFlag(c, f); o = fmt::format("{}", static_cast<int>(f)); return r; },
         "GetOSPProfileFlag()", "1"},
        {"KvGetTimestamp", [](const CameraPtr& c, O& o) { float v = 0; int r = KvGetTimestamp(c, v); o = fmt::format("{}", v); return r; },
         "GetTimestamp()", "1.5"},
        {"KvResetTimestamp", [](const CameraPtr& c, O&) { return KvResetTimestamp(c); }, "ResetTimestamp()", ""},
        {"KvGetFrameCount", [](const CameraPtr& c, O& o) { uint8_t v = 0; int r = KvGetFrameCount(c, v); o = fmt::format("{}", v); return r; },
         "GetFrameCount()", "9"},
        {"KvResetFrameCount", [](const CameraPtr& c, O&) { return KvResetFrameCount(c); }, "ResetFrameCount()", ""},
        {"KvGetISPImageProcessing", [](const CameraPtr& c, O& o) { int v = 0, f = 0; int r = KvGetISPImageProcessing(c, ISP_IMAGE_EXPOSURE_MODE, v, f); o = fmt::format("{} {}", v, f); return r; },
         "GetExposureMode()", "2 1"},
        // Fractional properties reach the camera in their own unit.
        {"KvSetISPImageProcessing", [](const CameraPtr& c, O&) { return KvSetISPImageProcessing(c, ISP_IMAGE_GAMMA, 22); },
         "SetGamma(2.2)", ""},
        {"KvGetISPImageProcessingRange", [](const CameraPtr& c, O& o) { int a = 0, b = 0, s = 0, d = 0; int r = KvGetISPImageProcessingRange(c, ISP_IMAGE_GAMMA, a, b, s, d); o = fmt::format("{} {} {} {}", a, b, s, d); return r; },
         "", "4 79 1 22", 0},
        {"KvEnableIMUMode", [](const CameraPtr& c, O&) { return KvEnableIMUMode(c, KV_IMU_MODE::SELF_TEST); }, "EnableIMUMode(2)", ""},
        {"KvRebootIMUMode", [](const CameraPtr& c, O&) { return KvRebootIMUMode(c, KV_IMU_MODE::ISPU); }, "RebootIMUMode(1)", ""},
        {"KvGetIMUAccData", [](const CameraPtr& c, O& o) { std::vector<float> d; int r = KvGetIMUAccData(c, d, POSITIVE); o = Floats(d); return r; },
         "GetIMUAccData(1)", "1 2 3 "},
        {"KvGetIMUGyrData", [](const CameraPtr& c, O& o) { std::vector<float> d; int r = KvGetIMUGyrData(c, d, NEGATIVE); o = Floats(d); return r; },
         "GetIMUGyrData(2)", "4 5 6 "},
        {"KvGetISPUData", [](const CameraPtr& c, O& o) { KvImuIspu d; int r = KvGetISPUData(c, d); o = fmt::format("{}", d.yaw); return r; },
         "GetISPUData()", "10"},
        {"KvGetIMUTemperature", [](const CameraPtr& c, O& o) { float v = 0; int r = KvGetIMUTemperature(c, v); o = fmt::format("{}", v); return r; },
         "GetIMUTemperature()", "36.5"},
        {"KvGetIMUSensorTime", [](const CameraPtr& c, O& o) { float v = 0; int r = KvGetIMUSensorTime(c, v); o = fmt::format("{}", v); return r; },
         "GetIMUSensorTime()", "0.25"},
        {"KvEnableIMUSelfTestMode", [](const CameraPtr& c, O&) { return KvEnableIMUSelfTestMode(c, NOT_ALLOWED); },
         "EnableIMUSelfTestMode(3)", ""},
        {"KvGetIMUSelfTestData", [](const CameraPtr& c, O& o) { IMUSelfTest d; int r = KvGetIMUSelfTestData(c, d); o = fmt::format("{}", d.gyrZ); return r; },
         "GetIMUSelfTestData()", "-1"},
        {"KvGenericI2CRead", [](const CameraPtr& c, O& o) { uint8_t b[3] = {}; int r = KvGenericI2CRead(c, 0x3c, 4, 0x60ac, 3, b); o = fmt::format("{:x} {:x} {:x}", b[0], b[1], b[2]); return r; },
         "GenericI2CRead(0x3c, 4, 0x60ac, 3)", "a0 a1 a2"},
        {"KvGenericI2CWrite", [](const CameraPtr& c, O&) { uint8_t b[1] = {0x5a}; return KvGenericI2CWrite(c, 0x54, 2, 0x10, 1, b); },
         "GenericI2CWrite(0x54, 2, 0x10, 1, 0x5a)", ""},
        {"KvAP1302I2CRead", [](const CameraPtr& c, O& o) { uint16_t v = 0; int r = KvAP1302I2CRead(c, 0x601a, v); o = fmt::format("{:#x}", v); return r; },
         "AP1302I2CRead(0x601a)", "0x1234"},
        {"KvAP1302I2CWrite", [](const CameraPtr& c, O&) { return KvAP1302I2CWrite(c, 0x60ac, 0x6032); }, "AP1302I2CWrite(0x60ac, 0x6032)", ""},
        {"KvAP1302SensorRegisterRead", [](const CameraPtr& c, O& o) { uint16_t v = 0; int r = KvAP1302SensorRegisterRead(c, 0x6c, 0x3000, v); o = fmt::format("{:#x}", v); return r; },
         "AP1302SensorRegisterRead(0x6c, 0x3000)", "0x5678"},
        {"KvAP1302SensorRegisterWrite", [](const CameraPtr& c, O&) { return KvAP1302SensorRegisterWrite(c, 0x6e, 0x304c, 0x100); },
         "AP1302SensorRegisterWrite(0x6e, 0x304c, 0x100)", ""},
        {"KvExportSensorConfig", [](const CameraPtr& c, O&) { return KvExportSensorConfig(c, "/tmp/dump.bin"); },
         "ExportSensorConfig(/tmp/dump.bin)", ""},
        {"KvGetSensorWorkMode", [](const CameraPtr& c, O& o) { KV_SENSOR_MODE m = STANDBY; int r = KvGetSensorWorkMode(c, m); o = fmt::format("{}", static_cast<int>(m)); return r; },
         "GetSensorWorkMode()", "1"},
        {"KvWriteIntrinsicsFromBinary", [](const CameraPtr& c, O&) { return KvWriteIntrinsicsFromBinary(c, "/tmp/cal.bin"); },
         "WriteIntrinsicsFromBinary(/tmp/cal.bin)", ""},
        {"KvWriteIntrinsics", [](const CameraPtr& c, O&) { KvIntrinsics i{}; i.w = 640; i.h = 480; i.fx = 2.5f; return KvWriteIntrinsics(c, i); },
         "WriteIntrinsics(640, 480, 2.5)", ""},
        {"KvWriteIntrinsicsFromBinaryWithProgress", [](const CameraPtr& c, O&) { return KvWriteIntrinsicsFromBinaryWithProgress(c, "/tmp/cal.bin", nullptr); },
         "WriteIntrinsicsFromBinary(/tmp/cal.bin)", ""},
        // The bytes forms hand the camera the very bytes given.
        {"KvWriteIntrinsicsFromBinaryDataWithProgress", [](const CameraPtr& c, O&) { return KvWriteIntrinsicsFromBinaryDataWithProgress(c, {0xca, 0x1b, 0x00}, nullptr); },
         "WriteIntrinsicsFromBinaryData(ca1b00)", ""},
        {"KvUpgradeSensorFWFromData", [](const CameraPtr& c, O&) { return KvUpgradeSensorFWFromData(c, {0x18, 0x08, 0x01}, nullptr); },
         "UpgradeSensorFWFromData(180801)", ""},
        {"KvFlashProductInfoFromData", [](const CameraPtr& c, O&) { return KvFlashProductInfoFromData(c, {0x00, 0xfc, 0x01, 0x00}, nullptr); },
         "FlashProductInfoFromData(00fc0100)", ""},
        {"KvWriteIntrinsicsWithProgress", [](const CameraPtr& c, O&) { KvIntrinsics i{}; i.w = 640; i.h = 480; i.fx = 2.5f; return KvWriteIntrinsicsWithProgress(c, i, nullptr); },
         "WriteIntrinsics(640, 480, 2.5)", ""},
        {"KvGetIntrinsics", [](const CameraPtr& c, O& o) { KvIntrinsics i{}; int r = KvGetIntrinsics(c, i); o = fmt::format("{} {}", i.w, i.cy); return r; },
         "GetIntrinsics()", "1920 540.5"},
    };
}

// A new recording camera for each row, so `calls` holds only that row's calls. The camera is a
// MIPI QAPU, which Maker checks accept.
TEST(MakerFunctions, ReachTheirOperationWithTheirArgumentsAndPassTheResultThrough)
{
    for (const PassCase& c : MakerPassCases()) {
        SCOPED_TRACE(c.name);
        auto camera = std::make_shared<RecordingMakerCamera>(Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPU, "QAPU-X"));
        std::string out;
        EXPECT_EQ(c.call(camera, out), c.expectedResult);
        EXPECT_EQ(out, c.expectedOut);
        // An empty expectedCall means the library answers on its own and calls nothing on the
        // camera.
        if (c.expectedCall.empty())
            EXPECT_THAT(camera->calls, ::testing::IsEmpty());
        else
            EXPECT_THAT(camera->calls, ::testing::ElementsAre(c.expectedCall));
    }
}

// The camera answers kAnswer (3), yet the record must then read code 0 with no reason. Any served
// call clears what FailAnotherCall left.
TEST(MakerFunctions, ACallTheCameraServedLeavesNoLastError)
{
    for (const PassCase& c : MakerPassCases()) {
        SCOPED_TRACE(c.name);
        auto camera = std::make_shared<RecordingMakerCamera>(Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPU, "QAPU-X"));
        FailAnotherCall();
        std::string out;
        EXPECT_GE(c.call(camera, out), 0);
        EXPECT_EQ(LastError(), "0: ");
    }
}

// BareMakerCamera keeps the base versions, which must answer -1, log nothing, and reset the record
// to -1 with an empty reason. The "ISP" match is on a substring, so KvGetISPUData is skipped too.
TEST(MakerFunctions, AClassWithoutTheOperationAnswersMinusOneSilently)
{
    // ... and KvGetLastError then gives -1 without a reason.
    for (const PassCase& c : MakerPassCases()) {
        // The ISP layer and the sensor registers behind the AP1302 do their own work in the base.
        if (c.expectedCall.empty() || std::string(c.name).find("ISP") != std::string::npos ||
            std::string(c.name).find("SensorRegister") != std::string::npos)
            continue;
        SCOPED_TRACE(c.name);
        auto camera = std::make_shared<BareMakerCamera>(Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPU, "QAPU-X"));
        FailAnotherCall();
        kvtest::LogCapture log;
        std::string out;
        EXPECT_EQ(c.call(camera, out), -1);
        EXPECT_THAT(log.messages(), ::testing::IsEmpty());
        EXPECT_EQ(LastError(), "-1: ");
    }
}

TEST(MakerFunctions, ProfilesGoToTheCamerasHolder)
{
    auto camera = std::make_shared<RecordingMakerCamera>(Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPU, "QAPU-X"));
    kvtest::LogCapture log;
    // An incomplete profile is refused, so the holder has nothing to activate.
    EXPECT_EQ(KvLoadProfileConfig(camera, R"({"CameraProfile": {}})"), -1);
    EXPECT_EQ(KvActivateProfileStreaming(camera), -1);
    EXPECT_EQ(KvActivateProfileImageProcessing(camera), -1);
    EXPECT_THAT(camera->calls, ::testing::IsEmpty());
    const std::vector<std::string> messages = log.messages();
    // The loader's refusal of the incomplete profile.
    EXPECT_THAT(messages, ::testing::Contains("Invalid keyword: required"));
    // Each of the two activations logs the holder message once.
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Document holder is not initialized"), 2);
    // The last error is the second activation's refusal.
    EXPECT_EQ(LastError(), "-1: Document holder is not initialized");
}

// The reset works only through the camera's setters, so the recording camera shows each default
// written, followed by the flag.
TEST(MakerFunctions, ResetOfTheOnSensorProfileWritesTheDefaultsThenEnablesAndSaves)
{
    auto camera = std::make_shared<RecordingMakerCamera>(Record(INTERFACE_MIPI_CSI2, KVCAM_PRODUCT_TYPE_QAPU, "QAPU-X"));
    // The reset passes the recording camera's kAnswer through to the caller.
    EXPECT_EQ(KvResetOSPProfileConfig(camera), RecordingMakerCamera::kAnswer);
    ASSERT_FALSE(camera->calls.empty());
    // The defaults write the gamma among others; the flag comes last.
    EXPECT_THAT(camera->calls, ::testing::Contains("SetGamma(2.2)"));
    // Only the position of the flag call is checked; the default writes before it may come in any
    // order.
    EXPECT_EQ(camera->calls.back(), "SetOSPProfileFlag(2)");
}

}  // namespace
