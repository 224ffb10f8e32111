/*
 * Reads and writes a camera's on-sensor profile and renders it as JSON. The flag write is shared
 * by all families: it goes to an MCU register over I2C on cameras that are not USB, or as a UVC
 * extension-unit SET_CUR on USB ones, and ends with a settle wait. Rendering gets the image
 * through the family's GetOSPProfilePrivate and writes compact JSON: a fixed preamble, a
 * CameraProfile object, then UVCProfiles and ISPProfiles objects. Those two objects come from
 * tables of key and converter pairs, where each converter turns one stored field into a 64-bit
 * integer and the family picks the ISP table. The YUY2 format check runs at most once per object
 * and decides how a YUV pixel code is named.
 */
#include "models/OSPProfile.h"

#include <linux/usb/video.h>
#include <linux/uvcvideo.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "camera/KvKaveloCamera.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"
#include "io/CameraControl.h"
#include "models/KvModeMaps.h"

namespace {

// UVC extension-unit id that SetOSPProfileFlagUVC addresses.
constexpr uint8_t kExtensionUnit = 3;
constexpr uint8_t kMinimumHeaderVersion = 3;
// Wait between the MIPI flag write and its readback, 50 ms; the flag waits below are 100 ms.
constexpr uint32_t kWriteSettleUs = 50000;
constexpr uint32_t kFlagSettleUs = 100000;
// Only these leading bytes enter ProfileSum; at most 255 each, the sum stays below 19891 and so
// fits the 16-bit stored checksum.
constexpr std::size_t kSummedBytes = 78;

// The two pixel-format codes PixelFormatName tells apart; any other code renders as NONE.
constexpr uint8_t kPixelFormatYuv = 0x50;
constexpr uint8_t kPixelFormatMjpg = 0x01;

using P = KvSensorProfile;
using Value = int64_t (*)(const P&);

// One JSON key and the function that turns the whole profile into its value; lambdas without
// captures convert to this function pointer.
struct Row {
    const char* key;
    Value value;
};

// A 16-bit two's-complement fixed-point number in single precision: whole and fraction part
// converted separately and added.
float Fixed(uint16_t raw, int fractionBits)
{
    // The cast keeps the sign and the signed shift floors, so adding the fraction back is exact:
    // raw 0xFF80 with 8 bits gives whole -1 plus 128/256, that is -0.5.
    const int whole = static_cast<int16_t>(raw) >> fractionBits;
    const unsigned fraction = raw & ((1u << fractionBits) - 1u);
    return static_cast<float>(whole) + static_cast<float>(fraction) / static_cast<float>(1u << fractionBits);
}

float S8(uint16_t raw) { return Fixed(raw, 8); }
float S12(uint16_t raw) { return Fixed(raw, 12); }
// The subtraction wraps in 16 bits, so a value below the offset turns negative once read as two's
// complement: 0x0800 minus 0x1000 is 0xF800, which S12 reads as -0.5.
uint16_t Minus(uint16_t raw, uint16_t offset) { return static_cast<uint16_t>(raw - offset); }
// The factor applies in double precision, then the fraction is dropped.
int64_t Scaled(double factor, float value) { return static_cast<int64_t>(std::trunc(factor * value)); }

// The UVC reading of pan and tilt: degrees in single precision, step by step, in units of
// 1/3600 degree; the half is added in double precision.
int64_t UvcAngle(uint16_t raw)
{
    // Raw 128 traces through 46080, 180, 0 and ends at 0; raw 0 ends at -648000, and adding the
    // half then truncating toward zero gives -647999.
    float angle = static_cast<float>(raw) * 360.0f;
    angle = angle * 0.00390625f;
    angle = angle - 180.0f;
    angle = angle * 3600.0f;
    return static_cast<int64_t>(std::trunc(static_cast<double>(angle) + 0.5));
}

// The position of a stored code in its mode map; 0 for a code the map does not hold.
int64_t ModeIndex(KvModeMap map, uint16_t code) { return std::max(0, map.IndexOf(code)); }

// Each mode value is the field's position in its map, so the JSON follows the map order rather
// than the stored code.
int64_t ExposureModeCode(const P& p) { return ModeIndex(AE_MODE_MAP, p.exposureMode); }
int64_t WhiteBalanceCode(const P& p) { return ModeIndex(AWB_MODE_MAP, p.whiteBalanceMode); }
// Only the low four bits of the effect field are looked up.
int64_t SpecialEffectCode(const P& p) { return ModeIndex(EFFECT_MODE_MAP, p.specialEffect & 0x0F); }
int64_t FlickerCode(const P& p) { return ModeIndex(FLICK_MODE_MAP, p.flickMode); }

int64_t TriggerCode(const P& p)
{
    // Codes 0x0380 to 0x0383 become 0 to 3; any other value also gives 0, the same as 0x0380.
    return p.triggerMode >= 0x0380 && p.triggerMode <= 0x0383 ? p.triggerMode - 0x0380 : 0;
}

int64_t EhdrCode(const P& p) { return ModeIndex(EHDR_MODE_MAP, p.ehdrMode); }

// "UVCProfiles", the same for both families.
int64_t UvcBacklight(const P& p)
{
    // The field shifted down by 4 folds at 241: 0x0010 gives 1 + 240 = 241, while 0x0F10 gives 241
    // - 3856 = -3615.
    const int64_t x = p.backlightCompensation >> 4;
    return x >= 241 ? x - 3856 : x + 240;
}

int64_t UvcBrightness(const P& p)
{
    // The field shifted down by 8 folds at 17: 0x0100 gives 17, 0x1100 gives 17 - 240 = -223.
    const int64_t x = p.brightness >> 8;
    return x >= 17 ? x - 240 : x + 16;
}

int64_t UvcContrast(const P& p)
{
    // The field shifted down by 12 folds at 6: 0x1000 gives 6, 0x6000 gives 6 - 11 = -5.
    const int64_t x = p.contrast >> 12;
    return x >= 6 ? x - 11 : x + 5;
}

int64_t UvcGamma(const P& p)
{
    const int64_t v = p.gamma;
    // Whole part in thousandths plus the fraction in thousandths, less 399, divided by 100 with
    // truncation toward zero: 0x1000 gives (1000 + 0 - 399) / 100 = 6.
    return (1000 * (v >> 12) + ((1000 * (v & 0xFFF)) >> 12) - 399) / 100;
}

int64_t UvcSharpness(const P& p)
{
    const int64_t x = p.sharpness >> 8;
    // The field shifted down by 8 folds at 33: 0x0100 gives 33, 0x2100 gives 33 - 224 = -191.
    return x >= 33 ? x - 224 : x + 32;
}

int64_t UvcZoom(const P& p)
{
    const int64_t v = p.zoom;
    // Hundredths of an 8-bit fixed-point value with the fraction truncated: 0x0180 gives 100 + 50
    // = 150.
    return 100 * (v >> 8) + ((100 * (v & 0xFF)) >> 8);
}

// Written in this order for every family; ExposureMode is 1 only for the stored code 0x0C, and
// Saturation is the field shifted down by 8.
const Row kUvcRows[] = {
    {"ExposureTime", [](const P& p) -> int64_t { return p.exposureTime; }},
    {"ExposureGain", [](const P& p) -> int64_t { return p.exposureGain; }},
    {"ExposureMode", [](const P& p) -> int64_t { return p.exposureMode == 0x0C ? 1 : 0; }},
    {"WhiteBalanceMode", WhiteBalanceCode},
    {"WhiteBalanceTemperature", [](const P& p) -> int64_t { return p.whiteBalanceTemperature; }},
    {"BacklightCompensation", UvcBacklight},
    {"Brightness", UvcBrightness},
    {"Contrast", UvcContrast},
    {"Saturation", [](const P& p) -> int64_t { return p.saturation >> 8; }},
    {"Gamma", UvcGamma},
    {"Sharpness", UvcSharpness},
    {"Zoom", UvcZoom},
    {"Pan", [](const P& p) { return UvcAngle(p.pan); }},
    {"Tilt", [](const P& p) { return UvcAngle(p.tilt); }},
};

// "ISPProfiles" rows both families render alike.
const Row kExposureTime = {"ExposureTime", [](const P& p) -> int64_t { return p.exposureTime; }};
const Row kExposureMinTime = {"ExposureMinTime", [](const P& p) -> int64_t { return p.exposureMinTime; }};
const Row kExposureMaxTime = {"ExposureMaxTime", [](const P& p) -> int64_t { return p.exposureMaxTime; }};
const Row kExposureGain = {"ExposureGain", [](const P& p) -> int64_t { return p.exposureGain; }};
const Row kExposureMode = {"ExposureMode", ExposureModeCode};
const Row kWhiteBalanceMode = {"WhiteBalanceMode", WhiteBalanceCode};
const Row kWhiteBalanceTemperature = {"WhiteBalanceTemperature",
                                      [](const P& p) -> int64_t { return p.whiteBalanceTemperature; }};
const Row kSaturation = {"Saturation", [](const P& p) { return Scaled(10, S12(p.saturation)); }};
const Row kGamma = {"Gamma", [](const P& p) { return Scaled(10, S12(p.gamma)); }};
// Only the low two bits of the flip field are kept.
const Row kFlipMode = {"FlipMode", [](const P& p) -> int64_t { return p.flipMode & 3; }};
const Row kSpecialEffectMode = {"SpecialEffectMode", SpecialEffectCode};
// These rows render tenths of an 8-bit fixed-point field, truncated toward zero: raw 0x0180 reads
// as 1.5 and renders as 15.
const Row kZoom = {"Zoom", [](const P& p) { return Scaled(10, S8(p.zoom)); }};
const Row kPan = {"Pan", [](const P& p) { return Scaled(10, S8(p.pan)); }};
const Row kTilt = {"Tilt", [](const P& p) { return Scaled(10, S8(p.tilt)); }};
const Row kFlickMode = {"FlickMode", FlickerCode};
const Row kJpegQual = {"JpegQual", [](const P& p) -> int64_t { return p.jpegQuality; }};
const Row kEhdrMode = {"eHDRMode", EhdrCode};
// The ratios render as whole numbers only; the fraction is dropped.
const Row kEhdrRatioMin = {"eHDRRatioMin", [](const P& p) { return Scaled(1, S8(p.ehdrRatioMin)); }};
const Row kEhdrRatioMax = {"eHDRRatioMax", [](const P& p) { return Scaled(1, S8(p.ehdrRatioMax)); }};
// The weight is scaled by 25 instead of 10: raw 0x0800 reads as 0.5, so 12.5 truncates to 12.
const Row kEhdrAtmWeight = {"eHDRAtmWeight", [](const P& p) { return Scaled(25, S12(p.ehdrAtmWeight)); }};
const Row kEhdrAtmMax = {"eHDRAtmMax", [](const P& p) { return Scaled(10, S12(p.ehdrAtmMax)); }};
// Both counts share one field, the minimum in bits 0 to 2 and the maximum in bits 3 to 5: 0x1A
// gives 2 and 3.
const Row kEhdrExposureMinNumber = {"eHDRExposureMinNumber",
                                    [](const P& p) -> int64_t { return p.ehdrExposureNumbers & 7; }};
const Row kEhdrExposureMaxNumber = {"eHDRExposureMaxNumber",
                                    [](const P& p) -> int64_t { return (p.ehdrExposureNumbers >> 3) & 7; }};

// The QAPU family stores five settings with an offset; the QAPO family stores them plain.
const std::vector<Row> kQapuIspRows = {
    kExposureTime, kExposureMinTime, kExposureMaxTime, kExposureGain, kExposureMode, kWhiteBalanceMode,
    kWhiteBalanceTemperature, kSaturation, kGamma, kFlipMode, kSpecialEffectMode, kZoom, kPan, kTilt, kFlickMode,
    kJpegQual,
    {"BacklightCompensation", [](const P& p) { return Scaled(10, S8(Minus(p.backlightCompensation, 0x0F00))); }},
    {"Brightness", [](const P& p) { return Scaled(10, S12(Minus(p.brightness, 0x1000))); }},
    {"Contrast", [](const P& p) { return Scaled(10, S12(Minus(p.contrast, 0x5000))); }},
    {"Denoise", [](const P& p) { return Scaled(10, S12(Minus(p.denoise, 0x2000))); }},
    {"Sharpness", [](const P& p) { return Scaled(10, S12(Minus(p.sharpness, 0x2000))); }},
    {"TriggerMode", TriggerCode},
    kEhdrMode, kEhdrRatioMin, kEhdrRatioMax, kEhdrAtmWeight, kEhdrAtmMax, kEhdrExposureMinNumber,
    kEhdrExposureMaxNumber,
};

// The QAPO table has no TriggerMode row and orders its rows differently, so its ISPProfiles keys
// come out in another order than QAPU's.
const std::vector<Row> kQapoIspRows = {
    kExposureTime, kExposureMinTime, kExposureMaxTime, kExposureGain, kExposureMode, kWhiteBalanceMode,
    kWhiteBalanceTemperature,
    {"BacklightCompensation", [](const P& p) { return Scaled(10, S8(p.backlightCompensation)); }},
    {"Brightness", [](const P& p) { return Scaled(10, S12(p.brightness)); }},
    {"Contrast", [](const P& p) { return Scaled(10, S12(p.contrast)); }},
    kSaturation, kGamma,
    {"Denoise", [](const P& p) { return Scaled(10, S12(p.denoise)); }},
    {"Sharpness", [](const P& p) { return Scaled(10, S12(p.sharpness)); }},
    kFlipMode, kSpecialEffectMode, kZoom, kPan, kTilt, kFlickMode, kJpegQual, kEhdrMode, kEhdrRatioMin,
    kEhdrRatioMax, kEhdrAtmWeight, kEhdrAtmMax, kEhdrExposureMinNumber, kEhdrExposureMaxNumber,
};

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// A template, so the same loop takes the plain UVC array and the ISP vectors; keys come out in
// table order and every value as a 64-bit integer.
template <class Rows>
void WriteRows(JsonWriter& writer, const char* name, const Rows& rows, const P& profile)
{
    writer.Key(name);
    writer.StartObject();
    for (const Row& row : rows) {
        writer.Key(row.key);
        writer.Int64(row.value(profile));
    }
    writer.EndObject();
}

// yuy2 only decides how the YUV code is named; MJPG and NONE never depend on it.
const char* PixelFormatName(uint8_t code, bool yuy2)
{
    if (code == kPixelFormatYuv)
        return yuy2 ? "YUY2" : "UYVY";
    return code == kPixelFormatMjpg ? "MJPG" : "NONE";
}

// Every field goes out as a plain int, in this fixed key order.
void WriteCameraProfile(JsonWriter& writer, const P& p, bool yuy2)
{
    writer.Key("CameraProfile");
    writer.StartObject();
    writer.Key("Width");
    writer.Int(p.width);
    writer.Key("Height");
    writer.Int(p.height);
    writer.Key("Framerate");
    writer.Int(p.framerate);
    writer.Key("PixelFormat");
    writer.String(PixelFormatName(p.pixelFormat, yuy2));
    writer.Key("Throughput");
    writer.Int(p.throughput);
    writer.EndObject();
}

}  // namespace

OSPProfile::OSPProfile(KvKaveloCamera* camera) : m_camera(camera) {}

OSPProfile::~OSPProfile() = default;

uint32_t OSPProfile::ProfileSum(const KvSensorProfile& profile)
{
    // The record is copied into a byte array first, so the summing reads raw bytes regardless of
    // the record's declared members.
    std::array<uint8_t, sizeof(KvSensorProfile)> bytes{};
    std::memcpy(bytes.data(), &profile, bytes.size());
    uint32_t sum = 0;
    for (std::size_t i = 0; i < kSummedBytes; ++i)
        sum += bytes[i];
    return sum;
}

bool OSPProfile::CameraIsOpen(const char* function) const
{
    // A missing control channel is the only test for an open camera.
    if (m_camera->GetControl())
        return true;
    KvLogger::error("[{}][{}] OSP profile needs an open camera.", function, __LINE__);
    return false;
}

bool OSPProfile::HasHeaderV3(const char* function) const
{
    uint8_t version = 0;
    // The call's own result is not looked at; only the version value decides.
    m_camera->GetHeaderVersion(version);
    if (version >= kMinimumHeaderVersion)
        return true;
    KvLogger::error("[{}][{}] OSP profile only support header v3 or higher.", function, __LINE__);
    return false;
}

int OSPProfile::SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag)
{
    if (!CameraIsOpen("SetOSPProfileFlag") || !HasHeaderV3("SetOSPProfileFlag"))
        return -1;
    // Every interface except USB takes the I2C path, not only MIPI CSI-2.
    if (m_camera->GetCameraInfo().interfaceType == INTERFACE_USB)
        return SetOSPProfileFlagUVC(flag);
    return SetOSPProfileFlagMIPI(flag);
}

int OSPProfile::SetOSPProfileFlagMIPI(KV_OSP_PROFILE_FLAG flag)
{
    if (!CameraIsOpen("SetOSPProfileFlagMIPI"))
        return -1;
    const uint8_t device = m_camera->GetCameraInfo().i2cAddress;
    std::array<uint8_t, 2> bytes{};
    // Reading first keeps the register's second byte, which is written back unchanged alongside
    // the flag in the first.
    if (m_camera->GenericI2CRead(device, 2, kFlagRegister, bytes.size(), bytes.data()) != 0) {
        KvLogger::error("[{}][{}] Check Profile Fail!", "SetOSPProfileFlagMIPI", __LINE__);
        return -1;
    }
    bytes[0] = static_cast<uint8_t>(flag);
    if (m_camera->GenericI2CWrite(device, 2, kFlagRegister, bytes.size(), bytes.data()) != 0) {
        KvLogger::error("[{}][{}] Set Profile Fail!", "SetOSPProfileFlagMIPI", __LINE__);
        return -1;
    }
    KvSleepMicroseconds(kWriteSettleUs);
    // The readback only feeds the debug line; it is not compared with the flag, and success does
    // not depend on it.
    if (m_camera->GenericI2CRead(device, 2, kFlagRegister, bytes.size(), bytes.data()) != 0) {
        KvLogger::error("[{}][{}] Readback Profile Fail!", "SetOSPProfileFlagMIPI", __LINE__);
        return -1;
    }
    // The camera may hold another value than the one written; the line shows what it holds.
    KvLogger::debug("[{}][{}] readback 0x3178:0x{:02x}{:02x}", "SetOSPProfileFlagMIPI", __LINE__, bytes[0], bytes[1]);
    // The second wait, after the readback, matches the wait the USB write ends with.
    KvSleepMicroseconds(kFlagSettleUs);
    return 0;
}

int OSPProfile::SetOSPProfileFlagUVC(KV_OSP_PROFILE_FLAG flag)
{
    if (!CameraIsOpen("SetOSPProfileFlagUVC"))
        return -1;
    // Only the flag's low byte goes out; the query points at this local, which stays alive for the
    // whole call.
    uint8_t value = static_cast<uint8_t>(flag);
    uvc_xu_control_query query{};
    query.unit = kExtensionUnit;
    query.selector = kFlagSelector;
    query.query = UVC_SET_CUR;
    query.size = 1;
    query.data = &value;
    // The shared pointer holds the channel for the request and is checked for null again.
    const std::shared_ptr<CameraControl> control = m_camera->GetControl();
    if (!control || control->SetExtensionUnit(ControlRequest(&query)) < 0) {
        KvLogger::error("[{}][{}] Set OSP profile flag failed.", "SetOSPProfileFlagUVC", __LINE__);
        return -1;
    }
    KvSleepMicroseconds(kFlagSettleUs);
    return 0;
}

void OSPProfile::CheckFormatList()
{
    // Runs once per object and only on MIPI CSI-2 cameras; elsewhere m_yuy2 stays false, so a YUV
    // profile renders as UYVY.
    if (m_formatListRead || m_camera->GetCameraInfo().interfaceType != INTERFACE_MIPI_CSI2)
        return;
    // Set before the list is read, so an empty or failed list is not asked for again.
    m_formatListRead = true;
    std::vector<KvFormat> formats;
    m_camera->GetFormatList(formats);
    for (const KvFormat& format : formats) {
        // One YUY2 entry anywhere in the list is enough.
        if (format.format == KV_IMAGE_FORMAT_YUY2)
            m_yuy2 = true;
    }
}

int OSPProfile::RenderConfig(std::string& text, Family family)
{
    // Errors are logged under the public name GetOSPProfileConfig.
    if (!CameraIsOpen("GetOSPProfileConfig"))
        return -1;
    CheckFormatList();
    // The family's read replaces this record; if the read fails, the text is left as it was.
    std::unique_ptr<KvSensorProfile> profile = std::make_unique<KvSensorProfile>();
    if (GetOSPProfilePrivate(profile) != 0)
        return -1;

    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    writer.StartObject();
    writer.Key("ProfileName");
    writer.String("OSPProfile");
    writer.Key("ProductName");
    // ProductName and GenerateDate are written as empty strings.
    writer.String("");
    writer.Key("GenerateDate");
    writer.String("");
    writer.Key("ControlMode");
    writer.String("ISP");
    writer.Key("ProfileVersion");
    writer.String("2");
    WriteCameraProfile(writer, *profile, m_yuy2);
    WriteRows(writer, "UVCProfiles", kUvcRows, *profile);
    WriteRows(writer, "ISPProfiles", family == Family::QAPU ? kQapuIspRows : kQapoIspRows, *profile);
    writer.EndObject();
    // The text is assigned only after the whole object is closed.
    text.assign(buffer.GetString(), buffer.GetSize());
    return 0;
}
