/*
 * Drives the maker's USB cameras with a QAPO board. Most controls are 16-bit AP1302 words. They
 * are read by a set followed by a get on the AP1302 extension-unit selector, and written by one
 * set. The exposure limits and the timestamp go over generic I2C to the AP1302's address instead.
 * Property tables pair each register with its range, label and codec. Shared helpers check the
 * range before encoding a write and decode on read. The exposure mode links several controls: the
 * gain and exposure flags come from it, and auto-gain mode needs the exposure rewritten from the
 * max frame rate. eHDR calls go to ehdr, and firmware and product checks go to firmwareUpgrade.
 */
#include "models/KvDRACamera.h"
#include "models/KvSensorConfigExport.h"

#include <array>
#include <utility>

#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"
#include "models/KvFirmwareGate.h"
#include "models/KvFixedPoint.h"
#include "models/KvModeMaps.h"
#include "models/KvRangeCheck.h"
#include "models/KvRegisterPair.h"
#include "models/KvTimestamp.h"

namespace {

// Registers of the AP1302 that this class reads and writes over selector 5.
constexpr uint16_t kFrameCountRegister = 0x0002;
// The current exposure is a 32-bit value split over two 16-bit registers, which Read32 joins using
// these as the high and low halves.
constexpr uint16_t kCurrentExposureHigh = 0x00E8;
constexpr uint16_t kCurrentExposureLow = 0x00EA;
constexpr uint16_t kCurrentGainRegister = 0x0192;
// The max frame rate sits in the high byte of this word. GetMaxFPS, SetMaxFPS and SetExposureMode
// all read or write it that way.
constexpr uint16_t kMaxFpsRegister = 0x2020;
// Its low nibble selects the exposure mode through AE_MODE_MAP. Each set writes the other bits as
// kExposureModeBits.
constexpr uint16_t kExposureModeRegister = 0x5002;
// This pair holds the exposure time. SetExposure writes it directly, and auto-gain mode writes it
// from the frame rate.
constexpr uint16_t kExposureHigh = 0x500C;
constexpr uint16_t kExposureLow = 0x500E;
constexpr uint16_t kWorkModeRegister = 0x601A;
constexpr uint16_t kResetRegister = 0x6126;
constexpr uint16_t kThroughputRegister = 0x6132;
// Registers read and written over I2C at 0x3D.
constexpr uint16_t kExposureMinimumRegister = 0x2024;
// These two and the timestamp register are reached by generic I2C reads and writes, not through
// the extension-unit selector.
constexpr uint16_t kExposureMaximumRegister = 0x2028;
constexpr uint16_t kTimestampRegister = 0x6128;

// This is a bit of the work-mode register. kResetFrameCountBit has the same value but is applied
// to the reset register, so the two are never mixed.
constexpr uint16_t kStandbyBit = 0x0200;
constexpr uint16_t kResetTimestampBit = 0x0100;
constexpr uint16_t kResetFrameCountBit = 0x0200;
constexpr uint16_t kExposureModeBits = 0x0290;
constexpr uint16_t kWhiteBalanceBits = 0x1150;
constexpr uint16_t kJpegQualityBits = 0x4400;
// SetMaxFPS rewrites the exposure only when the raw low nibble equals this value. It is compared
// directly, not looked up through AE_MODE_MAP.
constexpr int kAutoGainNibble = 0x9;
// These are indexes into AE_MODE_MAP, as GetExposureMode returns them, not raw register nibbles.
constexpr int kExposureModeAuto = 1;
constexpr int kExposureModeAutoGain = 2;
// Used both to turn a frame rate into a frame time (1000000 / 30 = 33333) and as the top of the
// exposure-limit range.
constexpr uint32_t kMicrosecondsPerSecond = 1000000;
// CheckProduct pauses this long after each half of its ISP reset.
constexpr uint32_t kResetPauseUs = 50000;

// The least USB firmware version, as judged by KvFirmwareAtLeast, for which SetExposureMode
// accepts auto-gain.
constexpr const char* kAutoGainGate = "24.07.03.01";

// The mode whose word this is, into `mode`; false (and `mode` untouched) when no mode has it.
bool ModeOf(KvModeMap map, uint16_t word, int& mode)
{
    // IndexOf gives -1 for a word that no mode has. Returning false there leaves the caller's
    // value as it was.
    const int index = map.IndexOf(word);
    if (index < 0)
        return false;
    mode = index;
    return true;
}

// The high byte carries gain, max frame rate, current gain and frame count. The low nibble carries
// the mode selectors.
uint16_t HighByte(uint16_t word) { return static_cast<uint16_t>(word >> 8); }
uint16_t LowNibble(uint16_t word) { return static_cast<uint16_t>(word & 0x000F); }

// Fixed-point codecs of the fractional properties: s4.12, s8.8 whose high byte reads as negative
// above 15, unsigned 8.8.
const KvFixedPoint kCodecs[] = {KvFixedPoint::S4_12(), KvFixedPoint::S8_8().WithLargestPositive(15),
                                KvFixedPoint::U8_8()};
// These index kCodecs, so they must follow the order of that array.
constexpr int kS4_12 = 0;
constexpr int kBacklight = 1;
constexpr int kU8_8 = 2;

using IntProperty = KvDRACamera::IntProperty;
using DoubleProperty = KvDRACamera::DoubleProperty;

// Gain goes in the high byte: 4 is written as 0x0400 and read back as 4. Any low byte read back is
// dropped.
const IntProperty kGain = {
    0x5006, 1, 255, "Gain", [](int v) { return static_cast<uint16_t>(v * 256); },
    [](uint16_t w, int& v) {
        v = HighByte(w);
        return true;
    }};
// Mode encoders index their map by the value, so only values that passed SetIntProperty's range
// check reach them. The decoder maps the low nibble back to an index.
const IntProperty kWhiteBalanceMode = {
    0x5100, 0, 1, "White Balance Mode",
    [](int v) { return static_cast<uint16_t>(AWB_MODE_MAP[v] | kWhiteBalanceBits); },
    [](uint16_t w, int& v) { return ModeOf(AWB_MODE_MAP, LowNibble(w), v); }};
// Written and read as the raw word, with no scaling, and bounded to 2300 to 15000 on writes.
const IntProperty kWhiteBalanceTemperature = {
    0x510A, 2300, 15000, "White Balance Temperature", [](int v) { return static_cast<uint16_t>(v); },
    [](uint16_t w, int& v) {
        v = w;
        return true;
    }};
const IntProperty kSpecialEffects = {
    0x1016, 0, 4, "Special Effects", [](int v) { return EFFECT_MODE_MAP[v]; },
    [](uint16_t w, int& v) { return ModeOf(EFFECT_MODE_MAP, LowNibble(w), v); }};
// Only the two low bits count on read, so values 0 to 3 round-trip unchanged.
const IntProperty kFlip = {
    0x100C, 0, 3, "Flip", [](int v) { return static_cast<uint16_t>(v); },
    [](uint16_t w, int& v) {
        v = w & 0x3;
        return true;
    }};
// Quality goes in the low byte under fixed upper bits: 80 is written as 0x4450 and read back as
// 80.
const IntProperty kJpegQuality = {
    0x1018, 0, 255, "JPEG Quality", [](int v) { return static_cast<uint16_t>(kJpegQualityBits | v); },
    [](uint16_t w, int& v) {
        v = w & 0xFF;
        return true;
    }};
// Unlike the other modes, the whole word is looked up in FLICK_MODE_MAP, not just its low nibble.
const IntProperty kFlickMode = {
    0x5440, 0, 3, "Flick Mode", [](int v) { return FLICK_MODE_MAP[v]; },
    [](uint16_t w, int& v) { return ModeOf(FLICK_MODE_MAP, w, v); }};

// Each entry gives its register, allowed range, label for range errors, and the kCodecs index that
// converts it.
const DoubleProperty kBrightness = {0x7000, -1.0, 1.0, "Brightness", kS4_12};
const DoubleProperty kContrast = {0x7002, -5.0, 5.0, "Contrast", kS4_12};
const DoubleProperty kSaturation = {0x7006, 0.0, 5.0, "Saturation", kS4_12};
const DoubleProperty kGamma = {0x700A, 0.4, 7.9, "Gamma", kS4_12};
const DoubleProperty kDenoise = {0x700C, -2.0, 2.0, "Denoise", kS4_12};
const DoubleProperty kSharpness = {0x7010, -2.0, 2.0, "Sharpness", kS4_12};
// This is the only property using the s8.8 codec whose high byte reads negative above 15, which
// fits its -15 to 15 range.
const DoubleProperty kBacklightCompensation = {0x501A, -15.0, 15.0, "Backlight Compensation", kBacklight};
const DoubleProperty kDigitalZoom = {0x1010, 1.0, 8.0, "Digital Zoom", kU8_8};
const DoubleProperty kPan = {0x118C, 0.0, 1.0, "Pan", kU8_8};
const DoubleProperty kTilt = {0x118E, 0.0, 1.0, "Tilt", kU8_8};

}  // namespace

// The base class is given the AP1302 address and the boot-data EEPROM and offset.
KvDRACamera::KvDRACamera(cameraInfo info)
    : KvKaveloUVCCamera(std::move(info), kAP1302Address, kBootDataEeprom, kBootDataOffset)
{
}

KvDRACamera::~KvDRACamera() = default;

// A read sends the request (op, register high byte, register low byte, two zero bytes) and then
// gets the same selector back. The word is returned in bytes 3 and 4, high byte first.
int KvDRACamera::AP1302I2CRead(uint16_t reg, uint16_t& value)
{
    std::array<uint8_t, kAP1302PayloadSize> payload = {kAP1302OpRead, static_cast<uint8_t>(reg >> 8),
                                                       static_cast<uint8_t>(reg), 0, 0};
    if (SetExtensionUnit(kSelectorAP1302, payload.size(), payload.data()) < 0 ||
        GetExtensionUnit(kSelectorAP1302, payload.size(), payload.data()) < 0)
        return -1;
    value = static_cast<uint16_t>((payload[3] << 8) | payload[4]);
    return 0;
}

// One set carries the op, the register and the value, each high byte first. A negative result from
// the set becomes -1.
int KvDRACamera::AP1302I2CWrite(uint16_t reg, uint16_t value)
{
    std::array<uint8_t, kAP1302PayloadSize> payload = {kAP1302OpWrite, static_cast<uint8_t>(reg >> 8),
                                                       static_cast<uint8_t>(reg), static_cast<uint8_t>(value >> 8),
                                                       static_cast<uint8_t>(value)};
    return SetExtensionUnit(kSelectorAP1302, payload.size(), payload.data()) < 0 ? -1 : 0;
}

// These are the register addresses this class reports for width, height and format.
uint16_t KvDRACamera::GetWidthRegisterAddr() const { return kWidthRegister; }
uint16_t KvDRACamera::GetHeightRegisterAddr() const { return kHeightRegister; }
uint16_t KvDRACamera::GetFormatRegisterAddr() const { return kFormatRegister; }

// ---- Firmware, product and on-sensor profile ----

int KvDRACamera::UpgradeSensorFW(std::string firmwarePath, std::function<void(int)> progress)
{
    // Returns -1 without touching firmwareUpgrade when the camera is not open.
    if (!IsOpen())
        return -1;
    return firmwareUpgrade.UpgradeSensorFW(std::move(firmwarePath), std::move(progress));
}

int KvDRACamera::UpgradeSensorFWFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress)
{
    if (!IsOpen())
        return -1;
    return firmwareUpgrade.UpgradeSensorFWFromData(image, std::move(progress));
}

int KvDRACamera::CheckProduct(std::string& productName, std::string& colorCode)
{
    uint16_t stage = 0;
    // The boot-stage register is read first. If the camera is closed or the read fails, no product
    // check is made.
    if (!IsOpen() || AP1302I2CRead(KvQAPOFirmwareUpgrade::kBootStageRegister, stage) != 0)
        return -1;
    // Any stage other than 0x0000 or 0xFFFF resets the ISP, first with false and then with true,
    // pausing 50 ms after each call before the product is read.
    if (stage != 0x0000 && stage != 0xFFFF) {
        ResetISP(false);
        KvSleepMicroseconds(kResetPauseUs);
        ResetISP(true);
        KvSleepMicroseconds(kResetPauseUs);
    }
    return firmwareUpgrade.CheckProduct(productName, colorCode);
}

int KvDRACamera::GetOSPProfileConfig(std::string& profileJson)
{
    // OSP calls pass this camera's ospProfile to ospGate and return -1 while the camera is closed.
    return IsOpen() ? ospGate.GetOSPProfileConfig(ospProfile, profileJson) : -1;
}

int KvDRACamera::GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag)
{
    return IsOpen() ? ospGate.GetOSPProfileFlag(ospProfile, flag) : -1;
}

int KvDRACamera::SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag)
{
    return IsOpen() ? ospGate.SetOSPProfileFlag(ospProfile, flag) : -1;
}

// ---- Register helpers ----

int KvDRACamera::Read32(uint16_t high, uint16_t low, uint32_t& value)
{
    // Joins two 16-bit AP1302 reads into one value through KvRegisterPair, with high and low as
    // given by the caller.
    return KvRegisterPair::Read([this](uint16_t reg, uint16_t& word) { return AP1302I2CRead(reg, word); }, high, low,
                                value);
}

int KvDRACamera::Write32(uint16_t high, uint16_t low, uint32_t value)
{
    // The write is split over the two registers, with KvRegisterPair told to stop at the first
    // failed half.
    return KvRegisterPair::Write([this](uint16_t reg, uint16_t word) { return AP1302I2CWrite(reg, word); }, high,
                                 low, value, KvRegisterPair::Writes::StopAtFailure);
}

int KvDRACamera::ReadDirect32(uint16_t reg, uint32_t& value)
{
    // Four bytes are read from reg onward and joined high byte first: 00 01 86 A0 gives 100000.
    std::array<uint8_t, 4> bytes{};
    if (GenericI2CRead(kAP1302Address, 2, reg, bytes.size(), bytes.data()) != 0)
        return -1;
    value = (static_cast<uint32_t>(bytes[0]) << 24) | (static_cast<uint32_t>(bytes[1]) << 16) |
            (static_cast<uint32_t>(bytes[2]) << 8) | bytes[3];
    return 0;
}

int KvDRACamera::WriteDirect32(uint16_t reg, uint32_t value)
{
    // Each 16-bit half goes out as its own two-byte, high-byte-first write over generic I2C.
    const auto writeWord = [this](uint16_t at, uint16_t word) {
        std::array<uint8_t, 2> bytes = {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
        return GenericI2CWrite(kAP1302Address, 2, at, bytes.size(), bytes.data()) != 0 ? -1 : 0;
    };
    // The 32-bit value is split between reg and reg + 2.
    return KvRegisterPair::Write(writeWord, reg, static_cast<uint16_t>(reg + 2), value,
                                 KvRegisterPair::Writes::StopAtFailure);
}

int KvDRACamera::GetIntProperty(const IntProperty& property, int& value, int& flag)
{
    uint16_t word = 0;
    if (AP1302I2CRead(property.reg, word) != 0)
        return -1;
    // decoded starts as the caller's value, so a word that matches no mode leaves value as it came
    // in while the call still returns 0.
    int decoded = value;
    if (property.decode(word, decoded))
        value = decoded;
    // These properties carry no automatic state of their own, so this helper sets flag to 0
    // whenever the read succeeds.
    flag = 0;
    return 0;
}

int KvDRACamera::SetIntProperty(const IntProperty& property, const char* operation, int value)
{
    // The range check runs before encode because the mode encoders index their maps by value. A
    // value outside the range is never sent.
    if (!KvInRange(operation, __LINE__, property.label, value, property.minimum, property.maximum))
        return -1;
    return AP1302I2CWrite(property.reg, property.encode(value));
}

int KvDRACamera::GetDoubleProperty(const DoubleProperty& property, double& value, int& flag)
{
    uint16_t word = 0;
    if (AP1302I2CRead(property.reg, word) != 0)
        return -1;
    // The property's codec index picks the fixed-point conversion. The word read back is not
    // range-checked.
    value = kCodecs[property.codec].Decode(word);
    flag = 0;
    return 0;
}

int KvDRACamera::SetDoubleProperty(const DoubleProperty& property, const char* operation, double value)
{
    // Out-of-range values are refused before encoding, so the codec only sees values within the
    // property's bounds.
    if (!KvInRange(operation, __LINE__, property.label, value, property.minimum, property.maximum))
        return -1;
    return AP1302I2CWrite(property.reg, kCodecs[property.codec].Encode(value));
}

// ---- Image properties ----

int KvDRACamera::GetBrightness(double& value, int& flag) { return GetDoubleProperty(kBrightness, value, flag); }
int KvDRACamera::SetBrightness(double value) { return SetDoubleProperty(kBrightness, "SetBrightness", value); }
int KvDRACamera::GetContrast(double& value, int& flag) { return GetDoubleProperty(kContrast, value, flag); }
int KvDRACamera::SetContrast(double value) { return SetDoubleProperty(kContrast, "SetContrast", value); }
int KvDRACamera::GetSaturation(double& value, int& flag) { return GetDoubleProperty(kSaturation, value, flag); }
int KvDRACamera::SetSaturation(double value) { return SetDoubleProperty(kSaturation, "SetSaturation", value); }
int KvDRACamera::GetGamma(double& value, int& flag) { return GetDoubleProperty(kGamma, value, flag); }
int KvDRACamera::SetGamma(double value) { return SetDoubleProperty(kGamma, "SetGamma", value); }
int KvDRACamera::GetDenoise(double& value, int& flag) { return GetDoubleProperty(kDenoise, value, flag); }
int KvDRACamera::SetDenoise(double value) { return SetDoubleProperty(kDenoise, "SetDenoise", value); }
int KvDRACamera::GetSharpness(double& value, int& flag) { return GetDoubleProperty(kSharpness, value, flag); }
int KvDRACamera::SetSharpness(double value) { return SetDoubleProperty(kSharpness, "SetSharpness", value); }
int KvDRACamera::GetDigitalZoom(double& value, int& flag) { return GetDoubleProperty(kDigitalZoom, value, flag); }
int KvDRACamera::SetDigitalZoom(double value) { return SetDoubleProperty(kDigitalZoom, "SetDigitalZoom", value); }
int KvDRACamera::GetPan(double& value, int& flag) { return GetDoubleProperty(kPan, value, flag); }
int KvDRACamera::SetPan(double value) { return SetDoubleProperty(kPan, "SetPan", value); }
int KvDRACamera::GetTilt(double& value, int& flag) { return GetDoubleProperty(kTilt, value, flag); }
int KvDRACamera::SetTilt(double value) { return SetDoubleProperty(kTilt, "SetTilt", value); }

int KvDRACamera::GetBacklightCompensation(double& value, int& flag)
{
    return GetDoubleProperty(kBacklightCompensation, value, flag);
}

int KvDRACamera::SetBacklightCompensation(double value)
{
    return SetDoubleProperty(kBacklightCompensation, "SetBacklightCompensation", value);
}

int KvDRACamera::GetWhiteBalanceMode(int& value, int& flag)
{
    return GetIntProperty(kWhiteBalanceMode, value, flag);
}

int KvDRACamera::SetWhiteBalanceMode(int value)
{
    return SetIntProperty(kWhiteBalanceMode, "SetWhiteBalanceMode", value);
}

int KvDRACamera::GetWhiteBalanceTemperature(int& value, int& flag)
{
    int unused = 0;
    // The temperature's own flag is discarded, and the flag is taken from the white-balance mode
    // instead.
    if (GetIntProperty(kWhiteBalanceTemperature, value, unused) != 0)
        return -1;
    // Automatic white balance in effect; an unreadable mode counts as manual.
    int mode = -1;
    int modeFlag = 0;
    GetWhiteBalanceMode(mode, modeFlag);
    flag = mode == 1 ? 1 : 0;
    return 0;
}

int KvDRACamera::SetWhiteBalanceTemperature(int value)
{
    return SetIntProperty(kWhiteBalanceTemperature, "SetWhiteBalanceTemperature", value);
}

int KvDRACamera::GetSpecialEffects(int& value, int& flag)
{
    return GetIntProperty(kSpecialEffects, value, flag);
}

int KvDRACamera::SetSpecialEffects(int value) { return SetIntProperty(kSpecialEffects, "SetSpecialEffects", value); }
int KvDRACamera::GetFlip(int& value, int& flag) { return GetIntProperty(kFlip, value, flag); }
int KvDRACamera::SetFlip(int value) { return SetIntProperty(kFlip, "SetFlip", value); }
int KvDRACamera::GetJPEGQuality(int& value, int& flag) { return GetIntProperty(kJpegQuality, value, flag); }
int KvDRACamera::SetJPEGQuality(int value) { return SetIntProperty(kJpegQuality, "SetJPEGQuality", value); }
int KvDRACamera::GetFlickMode(int& value, int& flag) { return GetIntProperty(kFlickMode, value, flag); }
int KvDRACamera::SetFlickMode(int value) { return SetIntProperty(kFlickMode, "SetFlickMode", value); }

int KvDRACamera::CurrentExposureMode(bool& readOk)
{
    // mode stays -1 when the read fails or the nibble matches no mode. readOk reports only whether
    // the register read worked.
    int mode = -1;
    int flag = 0;
    readOk = GetExposureMode(mode, flag) == 0;
    return mode;
}

int KvDRACamera::GetGain(int& value, int& flag)
{
    int unused = 0;
    if (GetIntProperty(kGain, value, unused) != 0)
        return -1;
    bool readOk = false;
    const int mode = CurrentExposureMode(readOk);
    if (!readOk)
        return -1;
    // Gain counts as automatic in both auto and auto-gain exposure modes, while GetExposure flags
    // only auto.
    flag = (mode == kExposureModeAuto || mode == kExposureModeAutoGain) ? 1 : 0;
    return 0;
}

int KvDRACamera::SetGain(int value) { return SetIntProperty(kGain, "SetGain", value); }

// ---- Exposure ----

int KvDRACamera::GetExposureMode(int& value, int& flag)
{
    uint16_t word = 0;
    if (AP1302I2CRead(kExposureModeRegister, word) != 0)
        return -1;
    // A nibble with no mode leaves value unchanged, and the call still returns 0.
    ModeOf(AE_MODE_MAP, LowNibble(word), value);
    flag = 0;
    return 0;
}

int KvDRACamera::WriteAutoGainExposure(uint8_t fps)
{
    // Sets the exposure to one frame time in microseconds: 30 fps gives 33333. Both callers skip
    // this when fps is 0.
    return Write32(kExposureHigh, kExposureLow, kMicrosecondsPerSecond / fps);
}

int KvDRACamera::SetExposureMode(int value)
{
    static const char* const op = "SetExposureMode";
    if (!KvInRange(op, __LINE__, "Exposure Mode", value, 0, 2))
        return -1;
    KvLogger::debug("[{}][{}] Set Auto Exposure Mode: {}", op, __LINE__, value);
    // Auto-gain needs a USB firmware at or above kAutoGainGate. It also needs the exposure set
    // from the current max frame rate before the mode word is written, and any failure leaves the
    // mode as it was.
    if (value == kExposureModeAutoGain) {
        std::string version;
        GetUSBFirmwareVersion(version);
        if (!KvFirmwareAtLeast(version, kAutoGainGate)) {
            KvLogger::error("[{}][{}] UVC version not support AE mode AUTO_GAIN", op, __LINE__);
            return -1;
        }
        uint16_t word = 0;
        if (AP1302I2CRead(kMaxFpsRegister, word) != 0)
            return -1;
        const auto fps = static_cast<uint8_t>(HighByte(word));
        KvLogger::debug("[{}][{}] Max FPS: {}", op, __LINE__, fps);
        if (fps != 0 && WriteAutoGainExposure(fps) != 0)
            return -1;
    }
    // The map entry fills the low bits, and kExposureModeBits is set alongside it.
    return AP1302I2CWrite(kExposureModeRegister, static_cast<uint16_t>(AE_MODE_MAP[value] | kExposureModeBits));
}

int KvDRACamera::GetExposure(int& value, int& flag)
{
    uint32_t exposure = 0;
    if (Read32(kExposureHigh, kExposureLow, exposure) != 0)
        return -1;
    value = static_cast<int>(exposure);
    bool readOk = false;
    const int mode = CurrentExposureMode(readOk);
    if (!readOk)
        return -1;
    flag = mode == kExposureModeAuto ? 1 : 0;
    return 0;
}

int KvDRACamera::SetExposure(int value)
{
    static const char* const op = "SetExposure";
    int minimum = 0;
    int maximum = 0;
    int step = 0;
    int defaultValue = 0;
    // The allowed range is fetched from the camera on each call, so a failed range read refuses
    // the set.
    if (GetISPImageProcessingRange(ISP_IMAGE_EXPOSURE_TIME, minimum, maximum, step, defaultValue) != 0) {
        KvLogger::error("[{}][{}]Failed to get exposure time range.", op, __LINE__);
        return -1;
    }
    if (!KvInRange(op, __LINE__, "Exposure Time", value, minimum, maximum))
        return -1;
    return Write32(kExposureHigh, kExposureLow, static_cast<uint32_t>(value));
}

int KvDRACamera::ReadExposureLimit(uint16_t reg, int& value, int& flag)
{
    uint32_t limit = 0;
    if (ReadDirect32(reg, limit) != 0)
        return -1;
    value = static_cast<int>(limit);
    bool readOk = false;
    const int mode = CurrentExposureMode(readOk);
    if (!readOk)
        return -1;
    // Limits are flagged the other way round from the exposure: 0 in auto mode and 1 in any other
    // mode.
    flag = mode == kExposureModeAuto ? 0 : 1;
    return 0;
}

int KvDRACamera::SetExposureLimit(uint16_t reg, const char* operation, int value)
{
    // Limits are accepted from 1 to 1000000, the same figure used as microseconds per second.
    if (!KvInRange(operation, __LINE__, "Exposure Time", value, 1, static_cast<int>(kMicrosecondsPerSecond)))
        return -1;
    return WriteDirect32(reg, static_cast<uint32_t>(value));
}

int KvDRACamera::GetExposureMinimum(int& value, int& flag)
{
    return ReadExposureLimit(kExposureMinimumRegister, value, flag);
}

int KvDRACamera::SetExposureMinimum(int value)
{
    return SetExposureLimit(kExposureMinimumRegister, "SetExposureMinimum", value);
}

int KvDRACamera::GetExposureMaximum(int& value, int& flag)
{
    return ReadExposureLimit(kExposureMaximumRegister, value, flag);
}

int KvDRACamera::SetExposureMaximum(int value)
{
    return SetExposureLimit(kExposureMaximumRegister, "SetExposureMaximum", value);
}

// ---- Frame rate, throughput, current gain and exposure ----

int KvDRACamera::GetMaxFPS(uint8_t& fps)
{
    uint16_t word = 0;
    if (AP1302I2CRead(kMaxFpsRegister, word) != 0)
        return -1;
    fps = static_cast<uint8_t>(HighByte(word));
    return 0;
}

int KvDRACamera::SetMaxFPS(uint8_t fps)
{
    uint16_t mode = 0;
    if (AP1302I2CRead(kExposureModeRegister, mode) != 0)
        return -1;
    // In auto-gain mode the exposure is made to follow the new rate before the rate itself is
    // stored. A rate of 0 skips that rewrite.
    if (LowNibble(mode) == kAutoGainNibble && fps != 0 && WriteAutoGainExposure(fps) != 0)
        return -1;
    // The rate goes in the high byte: 30 becomes 0x1E00.
    return AP1302I2CWrite(kMaxFpsRegister, static_cast<uint16_t>(fps << 8));
}

int KvDRACamera::GetThroughPut(uint16_t& throughput)
{
    uint16_t word = 0;
    if (AP1302I2CRead(kThroughputRegister, word) != 0)
        return -1;
    // The throughput is the part of the word above its six low bits: 0x4000 reads as 256.
    throughput = static_cast<uint16_t>(word >> 6);
    return 0;
}

int KvDRACamera::SetThroughPut(uint16_t throughput)
{
    // Kept to the register's 16 bits: the top six bits of the value are lost.
    return AP1302I2CWrite(kThroughputRegister, static_cast<uint16_t>(throughput << 6));
}

int KvDRACamera::GetThroughPutRange(uint16_t& minimum, uint16_t& maximum) const
{
    // The register holds the throughput above six bits of its own.
    minimum = 0;
    // 65535 >> 6 = 1023, the most that the upper ten bits can hold.
    maximum = UINT16_MAX >> 6;
    return 0;
}

int KvDRACamera::GetMaxFPSRange(uint8_t& minimum, uint8_t& maximum) const
{
    // The full byte range, matching the high byte the rate is stored in.
    minimum = 0;
    maximum = UINT8_MAX;
    return 0;
}

// The eHDR mode and exposure counts on AR0821 and AR0822 boards, the ratio and ATM pairs where
// the camera has eHDR; no trigger and no flash.
bool KvDRACamera::HasISPProperty(KV_ISP_IMAGE_PROPERTIES property) const
{
    // These range tests rely on the enum's order: every property between the two bounds gets the
    // same answer.
    if (property >= ISP_IMAGE_EHDR_MODE && property <= ISP_EHDR_EXPOSURE_MAX_NUMBER)
        return EhdrProductId();
    if (property >= ISP_EHDR_RATIO_MIN && property <= ISP_EHDR_ATM_MAX)
        return IsEHDRSupported();
    return KvKaveloUVCCamera::HasISPProperty(property);
}

int KvDRACamera::GetCurrentGain(uint8_t& gain)
{
    uint16_t word = 0;
    if (AP1302I2CRead(kCurrentGainRegister, word) != 0)
        return -1;
    const auto high = static_cast<uint8_t>(HighByte(word));
    // A high byte of 0 is reported as gain 1, so the result is never 0.
    gain = high == 0 ? 1 : high;
    return 0;
}

int KvDRACamera::GetCurrentExposure(uint32_t& exposure)
{
    return Read32(kCurrentExposureHigh, kCurrentExposureLow, exposure);
}

// ---- Timestamp, frame counter, work mode ----

int KvDRACamera::GetTimestamp(float& timestamp)
{
    std::array<uint8_t, 8> bytes{};
    // Eight bytes are read from the timestamp register over generic I2C and turned into a float by
    // KvDecodeTimestamp.
    if (GenericI2CRead(kAP1302Address, 2, kTimestampRegister, bytes.size(), bytes.data()) != 0)
        return -1;
    timestamp = KvDecodeTimestamp(bytes);
    return 0;
}

int KvDRACamera::GetFrameCount(uint8_t& count)
{
    uint16_t word = 0;
    if (AP1302I2CRead(kFrameCountRegister, word) != 0)
        return -1;
    // Only the high byte is the count, so the value read lies in 0 to 255.
    count = static_cast<uint8_t>(HighByte(word));
    return 0;
}

int KvDRACamera::GetSensorWorkMode(KV_SENSOR_MODE& mode)
{
    uint16_t word = 0;
    if (AP1302I2CRead(kWorkModeRegister, word) != 0)
        return -1;
    // Only the standby bit is tested, and every other bit of the word is ignored.
    mode = (word & kStandbyBit) != 0 ? STANDBY : WORK;
    return 0;
}

int KvDRACamera::SetWorkModeBit(uint16_t bit, const char* operation, const char* standbyMessage)
{
    KV_SENSOR_MODE mode = WORK;
    if (GetSensorWorkMode(mode) != 0)
        return -1;
    // Resets are refused in standby. A failed mode read refuses them as well.
    if (mode == STANDBY) {
        KvLogger::error("[{}][{}] {}", operation, __LINE__, standbyMessage);
        return -1;
    }
    uint16_t word = 0;
    if (AP1302I2CRead(kResetRegister, word) != 0)
        return -1;
    // Read-modify-write: the other bits of the reset register keep their values and only the
    // requested bit is added.
    return AP1302I2CWrite(kResetRegister, static_cast<uint16_t>(word | bit));
}

int KvDRACamera::ResetTimestamp()
{
    return SetWorkModeBit(kResetTimestampBit, "ResetTimestamp",
                          "Fail to reset the Timestamp. Camera is in standby mode.");
}

int KvDRACamera::ResetFrameCount()
{
    return SetWorkModeBit(kResetFrameCountBit, "ResetFrameCount",
                          "Fail to reset the Frame Count. Camera is in standby mode.");
}

// ---- eHDR ----

bool KvDRACamera::EhdrProductId() const
{
    const std::string productId = GetProductID();
    // Product IDs 0821 and 0822 are the only ones given the eHDR mode and exposure-count
    // properties.
    return productId == "0821" || productId == "0822";
}

KvEhdrControls KvDRACamera::MakeEhdrControls()
{
    const auto product = [this] { return EhdrProductId(); };
    const auto supported = [this] { return IsEHDRSupported(); };
    // Each eHDR register is reached through its AP1302 address, behind a gate that always passes.
    // Of the seven availability checks, the first three follow the product ID and the last four
    // follow IsEHDRSupported, as in HasISPProperty.
    return KvEhdrControls(
        {[] { return true; },
         [this](const KvEhdrRegister& reg, uint16_t& value) { return AP1302I2CRead(reg.ap1302, value); },
         [this](const KvEhdrRegister& reg, uint16_t value) { return AP1302I2CWrite(reg.ap1302, value); }},
        {product, product, product, supported, supported, supported, supported}, {false, true});
}

// Each eHDR getter and setter is passed straight to ehdr.
int KvDRACamera::GeteHDRMode(int& value, int& flag) { return ehdr.GeteHDRMode(value, flag); }
int KvDRACamera::SeteHDRMode(int value) { return ehdr.SeteHDRMode(value); }
int KvDRACamera::GeteHDRMinimum(int& value, int& flag) { return ehdr.GeteHDRMinimum(value, flag); }
int KvDRACamera::SeteHDRMinimum(int value) { return ehdr.SeteHDRMinimum(value); }
int KvDRACamera::GeteHDRMaximum(int& value, int& flag) { return ehdr.GeteHDRMaximum(value, flag); }
int KvDRACamera::SeteHDRMaximum(int value) { return ehdr.SeteHDRMaximum(value); }
int KvDRACamera::GeteHDRRatioMin(int& value, int& flag) { return ehdr.GeteHDRRatioMin(value, flag); }
int KvDRACamera::SeteHDRRatioMin(int value) { return ehdr.SeteHDRRatioMin(value); }
int KvDRACamera::GeteHDRRatioMax(int& value, int& flag) { return ehdr.GeteHDRRatioMax(value, flag); }
int KvDRACamera::SeteHDRRatioMax(int value) { return ehdr.SeteHDRRatioMax(value); }
int KvDRACamera::GeteHDRAtmWeight(double& value, int& flag) { return ehdr.GeteHDRAtmWeight(value, flag); }
int KvDRACamera::SeteHDRAtmWeight(double value) { return ehdr.SeteHDRAtmWeight(value); }
int KvDRACamera::GeteHDRAtmMax(double& value, int& flag) { return ehdr.GeteHDRAtmMax(value, flag); }
int KvDRACamera::SeteHDRAtmMax(double value) { return ehdr.SeteHDRAtmMax(value); }

int KvDRACamera::ExportSensorConfig(std::string path)
{
    // The export reads the QAPO board's register set through this camera, given the boot-data
    // EEPROM and the AP1302 address.
    return KvSensorConfigExport::Write(*this, path, KvSensorConfigExport::QapoBoardRegisters(kBootDataEeprom, kAP1302Address));
}
