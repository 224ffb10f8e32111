// Decoded documents are camera profiles: a decode with a table set loads through
// KvLoadProfileConfig, one without tables (or with the registers cut short) is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "KvControlApi.h"
#include "KvSensorApi.h"
#include "SampleDumps.h"
#include "SensorConfigFiles.h"
#include "harness/LogCapture.h"
#include "models/KvDRACamera.h"

namespace {

using namespace sensorconfig;

// A small profile that conforms to the camera-profile schema.
const char* kMinimalProfile = R"({
    "CameraProfile": {"Framerate": 30, "Height": 1080, "PixelFormat": "UYVY", "Width": 1920},
    "ControlMode": "ISP", "GenerateDate": "", "ProductName": "DRA", "ProfileName": "p", "ProfileVersion": "1",
    "ISPProfiles": {"ExposureGain": 1, "ExposureMode": 1, "ExposureTime": 1, "ExposureMinTime": 1,
        "ExposureMaxTime": 1, "WhiteBalanceMode": 1, "WhiteBalanceTemperature": 1, "BacklightCompensation": 0,
        "Brightness": 0, "JpegQual": 0, "Contrast": 0, "Denoise": 0, "SpecialEffectMode": 0, "FlipMode": 0,
        "FlickMode": 0, "Gamma": 0, "Saturation": 0, "Sharpness": 0, "Zoom": 0, "Pan": 0, "Tilt": 0},
    "UVCProfiles": {"WhiteBalanceTemperature": 0, "WhiteBalanceMode": 0, "Brightness": 0, "Contrast": 0,
        "ExposureMode": 0, "ExposureTime": 0, "ExposureGain": 0, "Gamma": 0, "Saturation": 0, "Sharpness": 0,
        "Zoom": 0, "Pan": 0, "Tilt": 0, "BacklightCompensation": 0}
})";

// Each test gets its own camera, scratch folder and series configuration from this fixture, and
// the camera has already taken kMinimalProfile before the test body runs.
class ProfileRoundTrip : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The record describes a USB camera of product type QAPO; the KvDRACamera built from it is
        // held through the KvCamera base pointer that KvLoadProfileConfig takes.
        cameraInfo record;
        record.interfaceType = INTERFACE_USB;
        record.productType = KVCAM_PRODUCT_TYPE_QAPO;
        record.productName = "DRA-AR0234";
        camera = std::make_shared<KvDRACamera>(record);
        // The holder takes a conforming profile, so a refusal below is the decoded document's.
        ASSERT_EQ(KvLoadProfileConfig(camera, kMinimalProfile), 0);
    }

    // Writes the dump to dump.bin, decodes it into dump.json and returns that file's text; a
    // failed decode is an EXPECT, not an ASSERT, so the caller still goes on to load the returned
    // text.
    std::string Decoded(const Dump& dump)
    {
        WriteFile(files / "dump.bin", dump.bytes);
        EXPECT_EQ(KvDecodeSensorConfig(files / "dump.bin", files / "dump.json"), 0);
        return ReadFile(files / "dump.json");
    }

    // Members are built in declaration order, so the configuration folder exists before files and
    // camera and is torn down after them.
    ConfigFolder config{kSeriesConfig};
    TempFolder files;
    std::shared_ptr<KvCamera> camera;
};

TEST_F(ProfileRoundTrip, DecodedQapuAndQapoDumpsLoad)
{
    EXPECT_EQ(KvLoadProfileConfig(camera, Decoded(QapuDump())), 0);
    EXPECT_EQ(KvLoadProfileConfig(camera, Decoded(QapoDump())), 0);
}

TEST_F(ProfileRoundTrip, DocumentsWithoutTheRequiredSectionsAreRefused)
{
    const struct {
        const char* name;
        // The first case is a QAPU dump for OV5640; the second holds only the words at 0x3000 and
        // 0x3100.
        Dump dump;
    } cases[] = {
        {"no table set", QapuDump("OV5640")},
        {"registers cut short", Dump::Current("QAPU-AR0234-C").Reg(0x3000, 0x1807).Reg(0x3100, 1920)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = Decoded(c.dump);
        // The capture begins after decoding, so the check below sees only what the load logged.
        kvtest::LogCapture log;
        EXPECT_EQ(KvLoadProfileConfig(camera, text), -1);
        // On a miss the captured messages are printed, to show which refusal was logged instead.
        EXPECT_TRUE(log.contains("Invalid keyword: required")) << ::testing::PrintToString(log.messages());
    }
}

}  // namespace
