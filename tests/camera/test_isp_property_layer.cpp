// The ISP property layer: property look-up, scaling of fractional values, ranges with the flip and
// exposure defaults, the default writer, the eHDR test and the exposure-range file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "KvControlApi.h"
#include "camera/KvKaveloMIPICamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "harness/LogCapture.h"

namespace {
namespace isp_property_layer {

// One recorded property call. Getters record the value 0, and equality compares the doubles
// exactly.
struct Call {
    std::string name;
    double value;
    bool operator==(const Call& o) const { return name == o.name && value == o.value; }
};

// Lets gtest print a recorded call as Name(value) when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Call& c) { return os << c.name << "(" << c.value << ")"; }

// Records every property call. Getters answer the configured doubles/ints; the sensor-format
// registers are served from a map so that the exposure-range look-up can be steered.
template <class Base>
class RecordingCamera : public Base {
public:
    using Base::Base;

    // Every Set and Get call made through the macros below, in the order made.
    std::vector<Call> calls;
    // Returned by every recorded setter, so a test can make all writes fail together.
    int setResult = 0;
    // The value every double getter reports. The int getters report intAnswer instead.
    double doubleAnswer = 0.0;
    int intAnswer = 0;
    // The two bytes served for each 16-bit sensor register, high byte first.
    std::map<uint16_t, std::pair<uint8_t, uint8_t>> sensorRegisters;  // register -> two bytes
    // The device address of every I2C read, in order, including reads that fail.
    std::vector<uint8_t> i2cDevices;

    // A read succeeds only for a known register and a length of exactly 2. The register is
    // narrowed to 16 bits before the lookup. On failure the buffer is not written.
    int GenericI2CRead(uint8_t device, uint8_t, uint32_t reg, uint16_t length, uint8_t* buffer) override
    {
        i2cDevices.push_back(device);
        auto it = sensorRegisters.find(static_cast<uint16_t>(reg));
        if (it == sensorRegisters.end() || length != 2)
            return -1;
        buffer[0] = it->second.first;
        buffer[1] = it->second.second;
        return 0;
    }

// Double getters report flag 7 and int getters report flag 1, so a test can tell which path filled
// the caller's flag.
#define KV_RECORD_DOUBLE(Name)                                   \
    int Set##Name(double v) override                             \
    {                                                            \
        calls.push_back({"Set" #Name, v});                       \
        return setResult;                                        \
    }                                                            \
    int Get##Name(double& v, int& f) override                    \
    {                                                            \
        calls.push_back({"Get" #Name, 0});                       \
        v = doubleAnswer;                                        \
        f = 7;                                                   \
        return 0;                                                \
    }
#define KV_RECORD_INT(Name)                                      \
    int Set##Name(int v) override                                \
    {                                                            \
        calls.push_back({"Set" #Name, static_cast<double>(v)});  \
        return setResult;                                        \
    }                                                            \
    int Get##Name(int& v, int& f) override                       \
    {                                                            \
        calls.push_back({"Get" #Name, 0});                       \
        v = intAnswer;                                           \
        f = 1;                                                   \
        return 0;                                                \
    }
    // Each property the layer reaches is overridden here. BareCamera, which has none of these
    // overrides, shows what the base versions do.
    KV_RECORD_DOUBLE(Brightness)
    KV_RECORD_DOUBLE(Contrast)
    KV_RECORD_DOUBLE(Saturation)
    KV_RECORD_DOUBLE(Gamma)
    KV_RECORD_DOUBLE(Sharpness)
    KV_RECORD_DOUBLE(BacklightCompensation)
    KV_RECORD_DOUBLE(Denoise)
    KV_RECORD_DOUBLE(Pan)
    KV_RECORD_DOUBLE(Tilt)
    KV_RECORD_DOUBLE(DigitalZoom)
    KV_RECORD_DOUBLE(eHDRAtmWeight)
    KV_RECORD_DOUBLE(eHDRAtmMax)
    KV_RECORD_INT(WhiteBalanceMode)
    KV_RECORD_INT(WhiteBalanceTemperature)
    KV_RECORD_INT(ExposureMode)
    KV_RECORD_INT(Exposure)
    KV_RECORD_INT(ExposureMinimum)
    KV_RECORD_INT(ExposureMaximum)
    KV_RECORD_INT(Gain)
    KV_RECORD_INT(SpecialEffects)
    KV_RECORD_INT(Flip)
    KV_RECORD_INT(FlickMode)
    KV_RECORD_INT(JPEGQuality)
    KV_RECORD_INT(TriggerMode)
    KV_RECORD_INT(FlashMode)
    KV_RECORD_INT(eHDRMode)
    KV_RECORD_INT(eHDRMinimum)
    KV_RECORD_INT(eHDRMaximum)
    KV_RECORD_INT(eHDRRatioMin)
    KV_RECORD_INT(eHDRRatioMax)
#undef KV_RECORD_DOUBLE
#undef KV_RECORD_INT
};

// The layer looks only at the record, so one transport base serves USB and MIPI records alike.
using PropertyCamera = RecordingCamera<KvKaveloMIPICamera>;

// Only the brightness and white-balance-mode operations are missing here: the base versions answer.
class BareCamera : public KvKaveloMIPICamera {
public:
    using KvKaveloMIPICamera::KvKaveloMIPICamera;
};

// A MIPI record with I2C address 0x48. Its product type defaults to QAPU unless the test asks for
// another.
cameraInfo MipiRecord(const std::string& productName, KV_CAMERA_PRODUCT_TYPE type = KVCAM_PRODUCT_TYPE_QAPU)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.productType = type;
    info.productName = productName;
    info.i2cAddress = 0x48;
    return info;
}

// A USB record of product type QAPO with vendor 0x2b03. Its product ID decides the eHDR answer.
cameraInfo UsbRecord(const std::string& productName, uint16_t productId)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productType = KVCAM_PRODUCT_TYPE_QAPO;
    info.productName = productName;
    info.vendorId = 0x2b03;
    info.productId = productId;
    return info;
}

// A private configuration folder named by KAVELOSDK_CONFIG_PATH for the life of the fixture.
class ConfigFolder {
public:
    // mkdtemp fills in the XXXXXX of the local pattern, and m_path copies the result. The
    // environment variable then points the exposure-file lookup at this empty folder until the
    // destructor runs.
    ConfigFolder()
    {
        char pattern[] = "/tmp/kv-exposure-XXXXXX";
        m_path = mkdtemp(pattern);
        setenv("KAVELOSDK_CONFIG_PATH", m_path.c_str(), 1);
    }
    // The variable is unset, not restored, and the folder is removed with every file written into
    // it.
    ~ConfigFolder()
    {
        unsetenv("KAVELOSDK_CONFIG_PATH");
        std::filesystem::remove_all(m_path);
    }
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the camera reads it.
    void Write(const std::string& text) const { std::ofstream(m_path + "/KvExposure.yaml") << text; }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// Fractional properties are divided by their scale on the way to the setter: brightness 5 gives
// 0.5, gamma 22 gives 2.2, eHDR ATM weight 25 gives 1.0 and ATM max 50 gives 5.0. Integer
// properties such as exposure pass through unchanged.
TEST(IspSetter, FractionalValuesAreDividedByTheScale)
{
    struct Case {
        KV_ISP_IMAGE_PROPERTIES property;
        int value;
        Call expected;
    };
    const Case cases[] = {
        {ISP_IMAGE_BRIGHTNESS, 5, {"SetBrightness", 0.5}},
        {ISP_IMAGE_BRIGHTNESS, -10, {"SetBrightness", -1.0}},
        {ISP_IMAGE_GAMMA, 22, {"SetGamma", 2.2}},
        {ISP_IMAGE_BACKLIGHT_COMPENSATION, -150, {"SetBacklightCompensation", -15.0}},
        {ISP_IMAGE_ZOOM, 15, {"SetDigitalZoom", 1.5}},
        {ISP_EHDR_ATM_WEIGHT, 25, {"SeteHDRAtmWeight", 1.0}},
        {ISP_EHDR_ATM_MAX, 50, {"SeteHDRAtmMax", 5.0}},
        {ISP_IMAGE_EXPOSURE_TIME, 33333, {"SetExposure", 33333}},
        {ISP_IMAGE_FLIP_MODE, 3, {"SetFlip", 3}},
        {ISP_EHDR_RATIO_MAX, 24, {"SeteHDRRatioMax", 24}},
    };
    for (const Case& c : cases) {
        // A fresh camera for each case, so `calls` holds only the one setter call.
        PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
        camera.setResult = 0;
        EXPECT_EQ(camera.SetISPImageProcessing(c.property, c.value), 0);
        EXPECT_EQ(camera.calls, std::vector<Call>{c.expected}) << "property " << c.property;
    }
}

// 999 lies far outside brightness's -10..10 range, yet it reaches the setter as 99.9. The setter's
// -5 comes back as the result.
TEST(IspSetter, SetterResultIsPassedOnAndNoRangeIsChecked)
{
    PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
    camera.setResult = -5;
    EXPECT_EQ(camera.SetISPImageProcessing(ISP_IMAGE_BRIGHTNESS, 999), -5);
    EXPECT_EQ(camera.calls, std::vector<Call>{Call({"SetBrightness", 99.9})});
}

// Property IDs with no table row fail with -1, reach no camera call and log one error each. The
// message starts with "[Function][" and ends with the numeric ID, -1 included.
TEST(IspSetter, PropertyWithoutRowIsLoggedAndRejected)
{
    kvtest::LogCapture log;
    PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
    EXPECT_EQ(camera.SetISPImageProcessing(ISP_IMAGE_IMU_MODE, 1), -1);
    int value = 4;
    int flag = 4;
    EXPECT_EQ(camera.GetISPImageProcessing(ISP_IMAGE_PROP_MAX, value, flag), -1);
    int a = 0;
    EXPECT_EQ(camera.GetISPImageProcessingRange(static_cast<KV_ISP_IMAGE_PROPERTIES>(-1), a, a, a, a), -1);
    EXPECT_TRUE(camera.calls.empty());
    ASSERT_EQ(log.records().size(), 3u);
    EXPECT_EQ(log.records()[0].level, KV_LOG_LEVEL_ERROR);
    EXPECT_NE(log.messages()[0].find("] SetISPImageProcessing failed: PropID: 30"), std::string::npos);
    EXPECT_EQ(log.messages()[0].rfind("[SetISPImageProcessing][", 0), 0u);
    EXPECT_NE(log.messages()[1].find("] GetISPImageProcessing failed: PropID: 31"), std::string::npos);
    EXPECT_NE(log.messages()[2].find("] GetISPImageProcessingRange failed: PropID: -1"), std::string::npos);
}

// The getter's double is rounded to two decimals, multiplied by the scale, then truncated toward
// zero. For example, 1.999 becomes 2.00 and then 20, 0.349 becomes 0.35 and then 3, -0.25 times 10
// is -2.5 and gives -2, and an ATM weight of 0.5 times 25 is 12.5 and gives 12.
TEST(IspGetter, FractionalValuesAreRoundedToTwoDecimalsThenTruncated)
{
    struct Case {
        KV_ISP_IMAGE_PROPERTIES property;
        double answer;
        int expected;
    };
    const Case cases[] = {
        {ISP_IMAGE_BRIGHTNESS, 0.349, 3},  {ISP_IMAGE_BRIGHTNESS, -0.25, -2}, {ISP_IMAGE_BRIGHTNESS, 1.999, 20},
        {ISP_IMAGE_BRIGHTNESS, 0.345, 3},  {ISP_IMAGE_GAMMA, 2.2, 22},        {ISP_IMAGE_SATURATION, 0.06, 0},
        {ISP_EHDR_ATM_WEIGHT, 1.0, 25},    {ISP_EHDR_ATM_WEIGHT, 0.5, 12},    {ISP_IMAGE_PAN, 0.999, 10},
    };
    for (const Case& c : cases) {
        PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
        camera.doubleAnswer = c.answer;
        // Preset to 1234 so the test shows the value is overwritten.
        int value = 1234;
        int flag = 0;
        EXPECT_EQ(camera.GetISPImageProcessing(c.property, value, flag), 0);
        EXPECT_EQ(value, c.expected) << "answer " << c.answer;
        EXPECT_EQ(flag, 7);
    }
}

// Integer getters pass both the value and the flag through unchanged, with exactly one Get call.
TEST(IspGetter, IntegerValuesAndFlagsComeThroughUnchanged)
{
    PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
    camera.intAnswer = 4321;
    int value = 0;
    int flag = 0;
    EXPECT_EQ(camera.GetISPImageProcessing(ISP_IMAGE_WHITEBALANCE_TEMPERATURE, value, flag), 0);
    EXPECT_EQ(value, 4321);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(camera.calls, std::vector<Call>{Call({"GetWhiteBalanceTemperature", 0})});
}

// Without overrides, a fractional getter fails and zeroes the value. An integer getter fails and
// leaves the value and flag as they were. A setter fails with -1.
TEST(IspGetter, UnsupportedGetterZeroesFractionalValuesOnlyAndFails)
{
    BareCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
    int value = 9;
    int flag = 9;
    EXPECT_EQ(camera.GetISPImageProcessing(ISP_IMAGE_BRIGHTNESS, value, flag), -1);
    EXPECT_EQ(value, 0);
    value = 9;
    EXPECT_EQ(camera.GetISPImageProcessing(ISP_IMAGE_WHITEBALANCE_MODE, value, flag), -1);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(flag, 9);
    EXPECT_EQ(camera.SetISPImageProcessing(ISP_IMAGE_CONTRAST, 3), -1);
}

// Ranges come from the table in interface units, for example gamma 4..79 with default 22. The ATM
// weight step is 0. With no exposure file, the exposure-limit defaults fall back to 66666 and
// 16666. A range query makes no camera call.
TEST(IspRange, TableValuesInInterfaceUnits)
{
    struct Case {
        KV_ISP_IMAGE_PROPERTIES property;
        int min, max, step, def;
    };
    const Case cases[] = {
        {ISP_IMAGE_BRIGHTNESS, -10, 10, 1, 0},
        {ISP_IMAGE_GAMMA, 4, 79, 1, 22},
        {ISP_EHDR_ATM_WEIGHT, 0, 100, 0, 25},
        {ISP_IMAGE_BACKLIGHT_COMPENSATION, -150, 150, 1, 10},
        {ISP_IMAGE_WHITEBALANCE_TEMPERATURE, 2300, 15000, 1, 5000},
        {ISP_IMAGE_FLIP_MODE, 0, 3, 1, 0},
        {ISP_IMAGE_EXPOSURE_MAX_TIME, 1, 1000000, 1, 66666},
        {ISP_IMAGE_EXPOSURE_MIN_TIME, 1, 1000000, 1, 16666},
    };
    ConfigFolder noFile;
    for (const Case& c : cases) {
        PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
        int min = 0, max = 0, step = 0, def = 0;
        EXPECT_EQ(camera.GetISPImageProcessingRange(c.property, min, max, step, def), 0);
        EXPECT_EQ(std::vector<int>({min, max, step, def}), std::vector<int>({c.min, c.max, c.step, c.def}))
            << "property " << c.property;
        EXPECT_TRUE(camera.calls.empty());
    }
}

// Key order matters here. "QAPU-AR02" comes before "QAPU-AR0234", and under "CAM-B" the sensor
// "AR02" comes before "AR0234".
const char* kExposureYaml = R"(
QAPU-AR02:
  sensors:
    AR0234:
      formats:
        UYVY:
          ranges:
            - {width: 1280, height: 720, min: 1, max: 11}
QAPU-AR0234:
  sensors:
    AR0234:
      formats:
        UYVY:
          ranges:
            - {width: 1280, height: 720, min: 7, max: 77}
CAM-B:
  sensors:
    AR02:
      formats:
        UYVY:
          ranges:
            - {width: 1280, height: 720, min: 5, max: 55}
    AR0234:
      formats:
        UYVY:
          ranges:
            - {width: 1280, height: 720, min: 6, max: 66}
)";

// A camera whose sensor streams the given size and format (format register low byte).
void StreamAs(PropertyCamera& camera, uint16_t width, uint16_t height, uint8_t formatHigh, uint8_t formatLow)
{
    // Each register holds its value big-endian. For example, width 1280 is 0x0500 and is stored as
    // {0x05, 0x00}.
    camera.sensorRegisters[0x3100] = {static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width)};
    camera.sensorRegisters[0x3102] = {static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height)};
    camera.sensorRegisters[0x3104] = {formatHigh, formatLow};
}

// Both the product key and the sensor key are the first keys, in file order, that the product name
// contains. "QAPU-AR0235" picks "QAPU-AR02" but contains no "AR0234", so it fails. Every failing
// case leaves max and min at -7. Format low byte 0x01 is MJPG, which the file lacks.
TEST(IspExposureRange, FirstContainedKeysInDocumentOrderAndTheMatchingSize)
{
    ConfigFolder folder;
    folder.Write(kExposureYaml);
    struct Case {
        std::string productName;
        uint16_t width, height;
        uint8_t formatLow;
        int result, min, max;
    };
    // "QAPU-AR02" comes first in the file and is contained in "QAPU-AR0234": it always wins; the
    // same holds for the sensor key "AR02" under "CAM-B".
    const Case cases[] = {
        {"QAPU-AR0234", 1280, 720, 0x50, 0, 1, 11},
        {"CAM-B-AR0234", 1280, 720, 0x50, 0, 5, 55},
        {"QAPU-AR0234", 1920, 1200, 0x50, -1, -7, -7},
        {"QAPU-AR0235", 1280, 720, 0x50, -1, -7, -7},
        {"QAPU-AR0234", 1280, 720, 0x01, -1, -7, -7},
        {"OTHER", 1280, 720, 0x50, -1, -7, -7},
    };
    for (const Case& c : cases) {
        PropertyCamera camera(MipiRecord(c.productName), 0x48, 0x48);
        StreamAs(camera, c.width, c.height, 0x00, c.formatLow);
        int max = -7, min = -7;
        // The outputs are passed max first, then min.
        EXPECT_EQ(camera.GetISPExposureRange(c.productName, max, min), c.result) << c.productName;
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(max, c.max);
    }
}

// The entry without a width is skipped, and 1920x1080 does not match the size. The first 1920x1200
// entry wins over the later 99/99 one. Format byte 0x01 selects MJPG instead of UYVY.
TEST(IspExposureRange, EntriesWithoutSizeAreSkippedAndTheFirstMatchWins)
{
    ConfigFolder folder;
    folder.Write(R"(
QAPU-AR0234:
  sensors:
    AR0234:
      formats:
        UYVY:
          ranges:
            - {height: 1200, min: 2, max: 22}
            - {width: 1920, height: 1080, min: 3, max: 33}
            - {width: 1920, height: 1200, min: 10, max: 33000}
            - {width: 1920, height: 1200, min: 99, max: 99}
        MJPG:
          ranges:
            - {width: 1920, height: 1200, min: 20, max: 20000}
)");
    struct Case {
        uint8_t formatLow;
        int min, max;
    };
    for (const Case& c : {Case{0x50, 10, 33000}, Case{0x01, 20, 20000}}) {
        PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
        StreamAs(camera, 1920, 1200, 0x00, c.formatLow);
        int max = 0, min = 0;
        EXPECT_EQ(camera.GetISPExposureRange("QAPU-AR0234", max, min), 0);
        EXPECT_EQ(min, c.min);
        EXPECT_EQ(max, c.max);
        // The sensor format comes from the camera's sensor-format device.
        EXPECT_EQ(camera.i2cDevices, std::vector<uint8_t>({0x48, 0x48, 0x48}));
    }
}

// For the exposure-limit properties, min, max and step stay 1, 1000000 and 1. Only the default
// comes from the file: 11 for the maximum time and 1 for the minimum time.
TEST(IspExposureRange, RangeDefaultsComeFromTheFile)
{
    ConfigFolder folder;
    folder.Write(kExposureYaml);
    PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
    StreamAs(camera, 1280, 720, 0x00, 0x50);
    int min = 0, max = 0, step = 0, def = 0;
    EXPECT_EQ(camera.GetISPImageProcessingRange(ISP_IMAGE_EXPOSURE_MAX_TIME, min, max, step, def), 0);
    EXPECT_EQ(std::vector<int>({min, max, step, def}), std::vector<int>({1, 1000000, 1, 11}));
    EXPECT_EQ(camera.GetISPImageProcessingRange(ISP_IMAGE_EXPOSURE_MIN_TIME, min, max, step, def), 0);
    EXPECT_EQ(std::vector<int>({min, max, step, def}), std::vector<int>({1, 1000000, 1, 1}));
}

// A file that parses but lacks a piece fails with -1, leaves max and min at -7 and logs nothing at
// error level. The missing pieces are: the root is not a map, the product value is a scalar, there
// are no sensors, formats are empty, ranges are not a sequence, or the matching entry has no min
// or no max.
TEST(IspExposureRange, MissingPiecesAreOrdinaryFailures)
{
    const char* documents[] = {
        "just text",
        "- a\n- b\n",
        "QAPU-AR0234: 5\n",
        "QAPU-AR0234:\n  other: 1\n",
        "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats: {}\n",
        "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats:\n        UYVY:\n          ranges: 5\n",
        "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats:\n        UYVY: {}\n",
        // The matching size without one of its limits.
        "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats:\n        UYVY:\n          ranges:\n"
        "            - {width: 1920, height: 1200, max: 2}\n",
        "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats:\n        UYVY:\n          ranges:\n"
        "            - {width: 1920, height: 1200, min: 1}\n",
    };
    for (const char* document : documents) {
        ConfigFolder folder;
        folder.Write(document);
        kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
        PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
        StreamAs(camera, 1920, 1200, 0x00, 0x50);
        int max = -7, min = -7;
        EXPECT_EQ(camera.GetISPExposureRange("QAPU-AR0234", max, min), -1) << document;
        EXPECT_EQ(max, -7);
        EXPECT_EQ(min, -7);
        EXPECT_TRUE(log.messages().empty()) << document;
    }
}

// No StreamAs call here, so the register reads fail. The failure is logged once, under
// GetISPExposureRange's prefix.
TEST(IspExposureRange, UnreadableSensorFormatIsLogged)
{
    ConfigFolder folder;
    folder.Write(kExposureYaml);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
    int max = 0, min = 0;
    EXPECT_EQ(camera.GetISPExposureRange("QAPU-AR0234", max, min), -1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0].rfind("[GetISPExposureRange][", 0), 0u);
    EXPECT_NE(log.messages()[0].find("] GetCurrentSensorFormat failed"), std::string::npos);
}

// Files the YAML reader refuses: bad syntax, a size or a limit that is no integer.
const char* const kBrokenExposureFiles[] = {
    "QAPU-AR0234: [unclosed\n",
    "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats:\n        UYVY:\n          ranges:\n"
    "            - {width: wide, height: 1200, min: 1, max: 2}\n",
    "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats:\n        UYVY:\n          ranges:\n"
    "            - {width: 1920, height: 1200, min: [1], max: 2}\n",
};

// A file the reader refuses fails the range query, yet min, max, step and the table default 66666
// are still written. One line is logged naming the file's full path.
TEST(IspExposureRange, ABrokenFileIsLoggedAndFailsTheRangeQuery)
{
    for (const char* document : kBrokenExposureFiles) {
        ConfigFolder folder;
        folder.Write(document);
        kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
        PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
        StreamAs(camera, 1920, 1200, 0x00, 0x50);
        int min = 0, max = 0, step = 0, def = 0;
        EXPECT_EQ(camera.GetISPImageProcessingRange(ISP_IMAGE_EXPOSURE_MAX_TIME, min, max, step, def), -1)
            << document;
        EXPECT_EQ(std::vector<int>({min, max, step, def}), std::vector<int>({1, 1000000, 1, 66666}));
        ASSERT_EQ(log.messages().size(), 1u) << document;
        EXPECT_EQ(log.messages()[0].rfind("[GetISPExposureRange][", 0), 0u);
        EXPECT_NE(log.messages()[0].find("] Failed to read " + folder.Path() + "/KvExposure.yaml: "),
                  std::string::npos)
            << log.messages()[0];
    }
}

// The bounds of the exposure-range file, each at the bound and one past it: its size (256 KiB),
// the text of the keys passed in one map (256 KiB: at the top level, in the product's map and in
// the formats), the keys of range entries passed while looking for the size (65536) and the bytes
// of one value (64); aliases count each time they are used.
TEST(IspExposureRange, TheFilesBoundsHoldAtTheBoundAndRefuseOnePast)
{
    // Every document shares this path down to the UYVY ranges. `match` is the entry for the
    // 1920x1200 size that every test streams.
    const std::string head =
        "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats:\n        UYVY:\n          ranges: [";
    const std::string match = "{width: 1920, height: 1200, min: 10, max: 33000}";
    // Pads with a YAML comment so the file is exactly `size` bytes: the head, the match and
    // "]\n#", then size minus that length minus one 'p', then a final newline.
    const auto padded = [&](std::size_t size) {
        const std::string text = head + match + "]\n#";
        return text + std::string(size - text.size() - 1, 'p') + "\n";
    };
    // Each use of {height, width} passes three keys (two for "width", one for "height"); the match
    // passes ten (1 + 2 + 3 + 4).
    const auto aliased = [&](std::size_t uses, const std::string& entry) {
        // The anchored entry sits under a "pool" key and is used `uses` times before the match.
        // 21842 uses make 21842 × 3 + 10 = 65536 keys, which is at the bound. 21843 uses make
        // 65539, which is past it.
        std::string text = "pool: &r " + entry + "\n" + head;
        for (std::size_t i = 0; i < uses; ++i)
            text += "*r, ";
        return text + match + "]\n";
    };
    // 2000 filler keys before "width", so each use of this entry passes far more keys than the
    // others.
    std::string wide = "{";
    for (int i = 1; i <= 2000; ++i)
        wide += "k" + std::to_string(i) + ": 0, ";
    wide += "width: 1920}";
    const std::string keysPast = "more than 65536 keys of range entries, each counted as often as the file uses it";
    // Top-level keys: "QAPU-AR0234" (11 bytes), "p" (1) and `uses` uses of a key of 65533 bytes.
    const auto aliasedKeys = [&](std::size_t uses) {
        // The long key is anchored as the value of "p", and each "*k" uses it as a key. 11 + 1 + 4
        // × 65533 = 262144 bytes, which is allowed. Five uses make 327677 bytes, which is refused.
        std::string text = head + match + "]\np: &k " + std::string(65533, 'k') + "\n";
        for (std::size_t i = 0; i < uses; ++i)
            text += "*k : 0\n";
        return text;
    };

    // Keys of the product's map (the look-up of "sensors") and of the "formats" map (the look-up of
    // the format): "p" (1 byte), `uses` uses of a key of 65533 bytes, then the key looked up.
    const std::string longKey = "p: &k " + std::string(65533, 'k') + "\n";
    // 1 + 4 × 65533 + 7 bytes for "sensors" = 262140. Five uses make 327673.
    const auto productKeys = [&](std::size_t uses) {
        std::string text = "QAPU-AR0234:\n  " + longKey;
        for (std::size_t i = 0; i < uses; ++i)
            text += "  *k : 0\n";
        return text + "  sensors:\n    AR0234:\n      formats:\n        UYVY:\n          ranges: [" + match + "]\n";
    };
    // 1 + 4 × 65533 + 4 bytes for "UYVY" = 262137. Five uses make 327670.
    const auto formatKeys = [&](std::size_t uses) {
        std::string text = "QAPU-AR0234:\n  sensors:\n    AR0234:\n      formats:\n        " + longKey;
        for (std::size_t i = 0; i < uses; ++i)
            text += "        *k : 0\n";
        return text + "        UYVY:\n          ranges: [" + match + "]\n";
    };
    const std::string keysOfOneMap = "the keys of one map hold more than 262144 bytes";

    const struct {
        const char* name;
        std::string text;
        int result;
        int min;
        // Empty means the file must be accepted with nothing logged.
        std::string error;  // the end of the logged line of a refused file
    } cases[] = {
        {"262144 bytes", padded(262144), 0, 10, ""},
        {"262145 bytes", padded(262145), KvKaveloCamera::kExposureFileBroken, 0,
         "holds 262145 bytes, more than the 262144 bytes allowed"},
        {"65536 keys passed", aliased(21842, "{height: 1, width: 1}"), 0, 10, ""},
        {"65539 keys passed", aliased(21843, "{height: 1, width: 1}"), KvKaveloCamera::kExposureFileBroken, 0,
         keysPast},
        {"2,000 uses of an entry of 2,001 keys", aliased(2000, wide), KvKaveloCamera::kExposureFileBroken, 0,
         keysPast},
        {"262144 bytes of top-level keys", aliasedKeys(4), 0, 10, ""},
        {"327677 bytes of top-level keys", aliasedKeys(5), KvKaveloCamera::kExposureFileBroken, 0, keysOfOneMap},
        {"262140 bytes of the product's keys", productKeys(4), 0, 10, ""},
        {"327673 bytes of the product's keys", productKeys(5), KvKaveloCamera::kExposureFileBroken, 0, keysOfOneMap},
        {"262137 bytes of the format keys", formatKeys(4), 0, 10, ""},
        {"327670 bytes of the format keys", formatKeys(5), KvKaveloCamera::kExposureFileBroken, 0, keysOfOneMap},
        {"a value of 64 bytes", head + "{width: 1920, height: 1200, min: " + std::string(63, '0') + "7, max: 1}]\n", 0,
         7, ""},
        {"a value of 65 bytes", head + "{width: 1920, height: 1200, min: " + std::string(64, '0') + "7, max: 1}]\n",
         KvKaveloCamera::kExposureFileBroken, 0, "range value \"min\" has 65 bytes, more than 64"},
    };
    for (const auto& c : cases) {
        // Names the case in every failure message of this iteration.
        SCOPED_TRACE(c.name);
        ConfigFolder folder;
        folder.Write(c.text);
        kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
        PropertyCamera camera(MipiRecord("QAPU-AR0234"), 0x48, 0x48);
        StreamAs(camera, 1920, 1200, 0x00, 0x50);
        int max = 0, min = 0;
        EXPECT_EQ(camera.GetISPExposureRange("QAPU-AR0234", max, min), c.result);
        EXPECT_EQ(min, c.min);
        if (c.error.empty()) {
            EXPECT_TRUE(log.messages().empty());
        } else {
            ASSERT_EQ(log.messages().size(), 1u);
            const std::string message = log.messages()[0];
            EXPECT_EQ(message.rfind("[GetISPExposureRange][", 0), 0u) << message;
            EXPECT_NE(message.find("] Failed to read " + folder.Path() + "/KvExposure.yaml: "), std::string::npos)
                << message;
            // A suffix test: the message must end with the expected error text.
            EXPECT_TRUE(message.size() >= c.error.size() &&
                        message.compare(message.size() - c.error.size(), c.error.size(), c.error) == 0)
                << message;
        }
    }
}

// Top-level keys come back in document order, not sorted. A sequence or a null node gives an empty
// list.
TEST(IspYaml, RootNamesInDocumentOrder)
{
    PropertyCamera camera(MipiRecord("Q"), 0x48, 0x48);
    EXPECT_EQ(camera.GetYamlRootName(YAML::Load("zeta: 1\nalpha: 2\nmid: 3\n")),
              (std::vector<std::string>{"zeta", "alpha", "mid"}));
    EXPECT_TRUE(camera.GetYamlRootName(YAML::Load("- a\n- b\n")).empty());
    EXPECT_TRUE(camera.GetYamlRootName(YAML::Node()).empty());
}

// The lookup is an exact string match: a trailing space, upper-case hex or an empty string fails.
TEST(IspEhdr, ProductIdListIsExact)
{
    EXPECT_TRUE(IsProductIDSupportsEHDR("0821"));
    EXPECT_TRUE(IsProductIDSupportsEHDR("953b"));
    EXPECT_FALSE(IsProductIDSupportsEHDR("0821 "));
    EXPECT_FALSE(IsProductIDSupportsEHDR("0D3B"));
    EXPECT_FALSE(IsProductIDSupportsEHDR(""));
}

// USB cameras are judged by product ID, so "AR0821" in the name does not help ID 0x1234, while ID
// 0x0d3b passes. MIPI cameras are judged by name: AR0821 and AR0246 pass and AR0234 does not.
TEST(IspEhdr, UsbCamerasAskTheProductIdOthersTheName)
{
    EXPECT_FALSE(PropertyCamera(UsbRecord("DRA-AR0821", 0x1234), 0x3D, 0x54).IsEHDRSupported());
    EXPECT_TRUE(PropertyCamera(UsbRecord("DRA-AR0234", 0x0d3b), 0x3D, 0x54).IsEHDRSupported());
    EXPECT_TRUE(PropertyCamera(MipiRecord("QAPU-AR0821"), 0x48, 0x48).IsEHDRSupported());
    EXPECT_TRUE(PropertyCamera(MipiRecord("QAPU-AR0246"), 0x48, 0x48).IsEHDRSupported());
    EXPECT_FALSE(PropertyCamera(MipiRecord("QAPU-AR0234"), 0x48, 0x48).IsEHDRSupported());
}

// Keeps the calls whose names start with "Set", in their original order.
std::vector<Call> Setters(const std::vector<Call>& calls)
{
    std::vector<Call> out;
    for (const Call& c : calls)
        if (c.name.rfind("Set", 0) == 0)
            out.push_back(c);
    return out;
}

// The default walk writes rows in a fixed order. With eHDR, the eHDR rows come first and are
// followed by flash and trigger. USB QAPO skips those and writes JPEG quality 233 between the
// middle and tail rows. Fractional defaults arrive scaled, for example gamma 2.2.
TEST(IspDefaults, RowsInWalkOrderWithTheCameraKindsSkips)
{
    ConfigFolder noFile;
    const std::vector<Call> ehdr = {{"SeteHDRAtmMax", 5.0},  {"SeteHDRAtmWeight", 1.0}, {"SeteHDRRatioMax", 24},
                                    {"SeteHDRRatioMin", 12}, {"SeteHDRMaximum", 4},     {"SeteHDRMinimum", 1},
                                    {"SeteHDRMode", 0}};
    const std::vector<Call> middle = {{"SetSpecialEffects", 0}, {"SetGamma", 2.2}, {"SetTilt", 0.5},
                                      {"SetPan", 0.5},          {"SetDigitalZoom", 1.0}};
    const std::vector<Call> tail = {{"SetFlickMode", 0},
                                    {"SetDenoise", 0.0},
                                    {"SetSharpness", 0.0},
                                    {"SetSaturation", 1.0},
                                    {"SetContrast", 0.0},
                                    {"SetBrightness", 0.0},
                                    {"SetBacklightCompensation", 1.0},
                                    {"SetWhiteBalanceTemperature", 5000},
                                    {"SetWhiteBalanceMode", 1},
                                    {"SetGain", 1},
                                    {"SetExposureMaximum", 66666},
                                    {"SetExposureMinimum", 16666},
                                    {"SetExposure", 33333},
                                    {"SetExposureMode", 1}};
    // Concatenates the groups in the order given, to build the whole expected walk.
    auto join = [](std::initializer_list<std::vector<Call>> parts) {
        std::vector<Call> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };

    // MIPI QAPU with eHDR: flash and trigger written, JPEG quality skipped.
    PropertyCamera qapu(MipiRecord("QAPU-AR0821"), 0x48, 0x48);
    EXPECT_EQ(qapu.SetISPImageProcessingDefault(), 0);
    EXPECT_EQ(Setters(qapu.calls),
              join({ehdr, {{"SetFlashMode", 0}, {"SetTriggerMode", 0}, {"SetFlip", 0}}, middle, tail}));

    // USB QAPO without eHDR: JPEG quality written; trigger, flash and eHDR skipped.
    PropertyCamera dra(UsbRecord("DRA-AR0234", 0x1234), 0x3D, 0x54);
    EXPECT_EQ(dra.SetISPImageProcessingDefault(), 0);
    EXPECT_EQ(Setters(dra.calls), join({{{"SetFlip", 0}}, middle, {{"SetJPEGQuality", 233}}, tail}));
}

TEST(IspDefaults, FailedWritesAreLoggedAndTheWalkGoesOn)
{
    ConfigFolder noFile;
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    // A MIPI record marked QAPO, with no overrides, so every write the walk makes fails.
    BareCamera camera(MipiRecord("QAPU-AR0234", KVCAM_PRODUCT_TYPE_QAPO), 0x48, 0x48);
    // The walk still returns 0 even though every write failed.
    EXPECT_EQ(camera.SetISPImageProcessingDefault(), 0);
    // Property IDs in walk order. Each failed write logs one line ending in its ID.
    const std::vector<int> expected = {21, 15, 13, 10, 17, 16, 18, 19, 14, 11, 2, 1, 0, 12, 4, 3, 9, 8, 7, 6, 5};
    std::vector<std::string> messages;
    for (int property : expected)
        messages.push_back("SetISPImageProcessingDefault failed: PropID: " + std::to_string(property));
    // The configuration look-up reports the missing exposure file on its own; only the writes count here.
    std::vector<std::string> writes;
    for (const std::string& m : log.messages())
        if (m.rfind("Config file not found at: ", 0) != 0)
            writes.push_back(m);
    EXPECT_EQ(writes, messages);
}

// With the file present, the walk writes the file's 11 and 1 as the exposure limits instead of the
// table's defaults.
TEST(IspDefaults, ExposureLimitsTakeTheFileDefaults)
{
    ConfigFolder folder;
    folder.Write(kExposureYaml);
    PropertyCamera camera(MipiRecord("QAPU-AR0234", KVCAM_PRODUCT_TYPE_QAPO), 0x48, 0x48);
    StreamAs(camera, 1280, 720, 0x00, 0x50);
    camera.SetISPImageProcessingDefault();
    const std::vector<Call> setters = Setters(camera.calls);
    std::vector<Call> limits;
    for (const Call& c : setters)
        if (c.name == "SetExposureMaximum" || c.name == "SetExposureMinimum")
            limits.push_back(c);
    EXPECT_EQ(limits, (std::vector<Call>{{"SetExposureMaximum", 11}, {"SetExposureMinimum", 1}}));
}

// Runs in a fresh working directory, with no configuration folder named, for the life of the
// fixture.
class WorkingFolder {
public:
    // Saves the current directory, then enters a fresh temporary one and unsets the configuration
    // variable, so the exposure file is looked up in the working directory.
    WorkingFolder() : m_previous(std::filesystem::current_path())
    {
        char pattern[] = "/tmp/kv-working-XXXXXX";
        m_path = mkdtemp(pattern);
        std::filesystem::current_path(m_path);
        unsetenv("KAVELOSDK_CONFIG_PATH");
    }
    // The old directory is restored before the folder is removed, so the process is never left in
    // a deleted directory.
    ~WorkingFolder()
    {
        std::filesystem::current_path(m_previous);
        std::filesystem::remove_all(m_path);
    }
    void Write(const std::string& text) const { std::ofstream(m_path + "/KvExposure.yaml") << text; }

private:
    std::filesystem::path m_previous;
    std::string m_path;
};

// The broken file is found through the working directory, so the logged name is the bare
// "KvExposure.yaml". Both public entry points take the shared camera and return -1.
TEST(IspExposureRange, ABrokenFileOnlyInTheWorkingDirectoryFailsThePublicCalls)
{
    for (const char* document : kBrokenExposureFiles) {
        WorkingFolder folder;
        folder.Write(document);
        kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
        auto camera = std::make_shared<PropertyCamera>(MipiRecord("QAPU-AR0234", KVCAM_PRODUCT_TYPE_QAPO), 0x48, 0x48);
        StreamAs(*camera, 1920, 1200, 0x00, 0x50);

        int min = 0, max = 0, step = 0, def = 0;
        EXPECT_EQ(KvGetISPImageProcessingRange(camera, ISP_IMAGE_EXPOSURE_MIN_TIME, min, max, step, def), -1);

        // The walk still writes every default, the exposure limits the table's, and then fails.
        camera->calls.clear();
        EXPECT_EQ(KvSetISPImageProcessingDefault(camera), -1);
        std::vector<Call> limits;
        for (const Call& c : Setters(camera->calls))
            if (c.name == "SetExposureMaximum" || c.name == "SetExposureMinimum" || c.name == "SetExposureMode")
                limits.push_back(c);
        // The limits fall back to the table's 66666 and 16666, and exposure mode 1 is written
        // after them.
        EXPECT_EQ(limits, (std::vector<Call>{{"SetExposureMaximum", 66666}, {"SetExposureMinimum", 16666},
                                             {"SetExposureMode", 1}}));
        // One record per reading of the file: the range query, then each of the two limits.
        const std::vector<std::string> messages = log.messages();
        EXPECT_EQ(messages.size(), 3u);
        for (const std::string& message : messages)
            EXPECT_NE(message.find("] Failed to read KvExposure.yaml: "), std::string::npos) << message;
    }
}

// The low byte of the format register decides the format: 0x50 is UYVY and 0x01 is MJPG whatever
// the high byte. 0x5000 and 0x0000 are Unknown. Width 0x0780 is 1920 and height 0x04B0 is 1200.
TEST(IspSensorFormat, WidthHeightAndFormatFromTheRegisters)
{
    struct Case {
        uint8_t high, low;
        std::string format;
    };
    for (const Case& c : {Case{0x00, 0x50, "UYVY"}, Case{0x50, 0x00, "Unknown"}, Case{0xFF, 0x01, "MJPG"},
                          Case{0x00, 0x00, "Unknown"}}) {
        PropertyCamera camera(MipiRecord("QAPU"), 0x48, 0x48);
        StreamAs(camera, 0x0780, 0x04B0, c.high, c.low);
        int width = 0, height = 0;
        std::string format;
        EXPECT_EQ(camera.GetCurrentSensorFormat(width, height, format), 0);
        EXPECT_EQ(width, 1920);
        EXPECT_EQ(height, 1200);
        EXPECT_EQ(format, c.format);
    }

    // Only the width register is served, so the height read fails. The width stays -1 and the
    // format stays "keep", showing that no output is written unless every read succeeds.
    PropertyCamera missing(MipiRecord("QAPU"), 0x48, 0x48);
    missing.sensorRegisters[0x3100] = {0x07, 0x80};
    int width = -1, height = -1;
    std::string format = "keep";
    EXPECT_EQ(missing.GetCurrentSensorFormat(width, height, format), -1);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(format, "keep");
}

}  // namespace isp_property_layer
}  // namespace
