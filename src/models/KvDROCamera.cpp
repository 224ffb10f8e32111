/*
 * Drives a QAPU-board camera by reading and writing MCU registers through `McuRegisters()`. Each
 * image property is a constant table entry, read or written by one shared helper per kind:
 * `GetInt`/`SetInt` for single words, `GetReal`/`SetReal` for fixed-point words, and
 * `GetWide`/`SetWide` for 32-bit register pairs. Exposure and gain getters read the value first
 * and then the exposure mode, and derive the flag from that mode. AP1302 registers are reached by
 * building tunnel payloads by hand, one extension-unit set followed by one get. The automatic-gain
 * exposure mode is refused unless both the bridge and MCU firmware are new enough.
 */
#include "models/KvDROCamera.h"
#include "models/KvSensorConfigExport.h"

#include <array>
#include <cstddef>
#include <utility>

#include "foundation/KvLogger.h"
#include "models/KvFirmwareGate.h"
#include "models/KvFixedPoint.h"
#include "models/KvModeMaps.h"
#include "models/KvRangeCheck.h"

namespace {

// ORed into the device address shifted left by one to mark a read; a write leaves the bit clear,
// so an address A gives (A << 1) | 1 for a read and A << 1 for a write.
constexpr uint8_t kReadBit = 0x01;
constexpr uint8_t kWindowRegisterLength = KvMcuRegisters::kWindowRegisterLength;
// One 16-bit register value per window access. It is sent as a big-endian count in payload bytes 6
// and 7, and it bounds the reply check in `AP1302I2CRead`.
constexpr uint16_t kValueLength = 2;
// Device byte and register-length byte in front of the register address.
constexpr std::size_t kReplyHeader = 4;

// Only the low byte of this register is reported as the frame rate; the setter writes the rate
// widened to a word.
constexpr uint16_t kMaxFpsRegister = 0x310A;

// Mode indices as `GetExposureMode` reports them. Gain flags use both; exposure flags use only the
// auto-exposure index.
constexpr int kAutoGainMode = 2;
constexpr int kAutoExposureMode = 1;

// Each map turns a register word into a mode index with `IndexOf` (negative when no entry
// matches), and an index into a word with `words[i]`.
constexpr KvModeMap kAeModes{AE_MODE_MAP};
constexpr KvModeMap kAwbModes{AWB_MODE_MAP};
constexpr KvModeMap kEffectModes{EFFECT_MODE_MAP};
constexpr KvModeMap kFlickModes{FLICK_MODE_MAP};

// An integer property in one MCU register. The setter writes the value as a word (for values up
// to 255 that is the bytes 0x00 and the value), or the word a mode table gives; the getter reads
// the word, its second byte, or the mode whose word it is (leaving the value alone for a word in
// no entry).
struct IntProperty {
    // Chooses how `GetInt` turns the register word into the value; `Mode` also makes `SetInt`
    // write the table word instead of the value.
    enum class Reads : uint8_t { Word, LowByte, Mode };
    const char* setter;
    uint16_t reg;
    Reads reads;
    // Dereferenced without a check for every `Mode` entry, so such an entry must carry a table
    // with at least maximum + 1 words.
    const KvModeMap* modes;
    // Checked only by the setter; the getter reports whatever the register holds.
    int minimum;
    int maximum;
    const char* label;
};

using Reads = IntProperty::Reads;
// `GetInt` uses this entry, but `SetExposureMode` does its own write so it can gate the
// automatic-gain mode.
const IntProperty kExposureMode{"SetExposureMode", 0x3116, Reads::Mode, &kAeModes, 0, 2, "Exposure Mode"};
// Only the low byte is read back, which matches the 1 to 255 setter range.
const IntProperty kGain{"SetGain", 0x3124, Reads::LowByte, nullptr, 1, 255, "Exposure Gain"};
const IntProperty kWhiteBalanceMode{"SetWhiteBalanceMode", 0x3136, Reads::Mode, &kAwbModes, 0, 1,
                                    "White Balance Mode"};
const IntProperty kWhiteBalanceTemperature{"SetWhiteBalanceTemperature", 0x3138, Reads::Word, nullptr, 2300, 15000,
                                           "White Balance Temperature"};
const IntProperty kFlip{"SetFlip", 0x3162, Reads::Word, nullptr, 0, 3, "Flip"};
const IntProperty kSpecialEffects{"SetSpecialEffects", 0x3164, Reads::Mode, &kEffectModes, 0, 4, "Special Effects"};
const IntProperty kFlickMode{"SetFlickMode", 0x317C, Reads::Mode, &kFlickModes, 0, 3, "Flick Mode"};
const IntProperty kJpegQuality{"SetJPEGQuality", 0x3180, Reads::Word, nullptr, 0, 255, "JPEG Quality"};

// A fractional property in one MCU register, in its codec's fixed-point form.
struct RealProperty {
    const char* setter;
    uint16_t reg;
    KvFixedPoint codec;
    double minimum;
    double maximum;
    const char* label;
};

// Backlight compensation reads its integer part as negative only above 128; contrast, whose
// register holds contrast + 5, reads its integer part unsigned.
const RealProperty kBacklightCompensation{"SetBacklightCompensation", 0x3130,
                                          KvFixedPoint::S8_8(15).WithLargestPositive(128), -15.0, 15.0,
                                          "Backlight Compensation"};
const RealProperty kBrightness{"SetBrightness", 0x313E, KvFixedPoint::S4_12(1), -1.0, 1.0, "Brightness"};
const RealProperty kContrast{"SetContrast", 0x3144, KvFixedPoint::S4_12(5).WithLargestPositive(15), -5.0, 5.0,
                             "Contrast"};
const RealProperty kSaturation{"SetSaturation", 0x314A, KvFixedPoint::S4_12(), 0.0, 5.0, "Saturation"};
const RealProperty kGamma{"SetGamma", 0x3150, KvFixedPoint::S4_12(), 0.4, 7.9, "Gamma"};
const RealProperty kDenoise{"SetDenoise", 0x3156, KvFixedPoint::S4_12(2), -2.0, 2.0, "Denoise"};
const RealProperty kSharpness{"SetSharpness", 0x315C, KvFixedPoint::S4_12(2), -2.0, 2.0, "Sharpness"};
const RealProperty kDigitalZoom{"SetDigitalZoom", 0x3168, KvFixedPoint::U8_8(), 1.0, 8.0, "Digital Zoom"};
const RealProperty kPan{"SetPan", 0x316E, KvFixedPoint::U8_8(), 0.0, 1.0, "Pan"};
const RealProperty kTilt{"SetTilt", 0x3170, KvFixedPoint::U8_8(), 0.0, 1.0, "Tilt"};

// A 32-bit property over two MCU registers, the first holding the upper half.
struct WideProperty {
    const char* setter;
    uint16_t upper;
    uint16_t lower;
    int minimum;
    int maximum;
    const char* label;
};

// The zero range here is never used: `SetExposure` takes its bounds from
// `GetISPImageProcessingRange` instead.
const WideProperty kExposure{"SetExposure", 0x3118, 0x311A, 0, 0, "Exposure Time"};
const WideProperty kExposureMinimum{"SetExposureMinimum", 0x310C, 0x310E, 1, 1000000, "Exposure Minimum Time"};
const WideProperty kExposureMaximum{"SetExposureMaximum", 0x3110, 0x3112, 1, 1000000, "Exposure Upper Time"};

// Returns -1 without touching value or flag when there is no control or the read fails; on success
// flag is always 0. For example, word 0x0102 reads as 258 for `Word` and as 2 for `LowByte`.
int GetInt(KvDROCamera& camera, const IntProperty& property, int& value, int& flag)
{
    uint16_t word = 0;
    if (!camera.GetControl() || camera.McuRegisters().ReadWord(property.reg, word) != 0)
        return -1;
    flag = 0;
    switch (property.reads) {
    case Reads::Word: value = word; break;
    case Reads::LowByte: value = word & 0xFF; break;
    case Reads::Mode: {
        const int mode = property.modes->IndexOf(word);
        // A word in no table entry leaves value as the caller set it, which `ExposureMode` relies
        // on.
        if (mode >= 0)
            value = mode;
        break;
    }
    }
    return 0;
}

int SetInt(KvDROCamera& camera, const IntProperty& property, int value)
{
    if (!camera.GetControl())
        return -1;
    // The range check comes before the table lookup, so `words[value]` is never indexed with a
    // value outside minimum..maximum.
    if (!KvInRange(property.setter, __LINE__, property.label, value, property.minimum, property.maximum))
        return -1;
    // Non-mode values are narrowed to 16 bits; the table ranges all fit a word.
    const uint16_t word =
        property.reads == Reads::Mode ? property.modes->words[value] : static_cast<uint16_t>(value);
    return camera.McuRegisters().WriteWord(property.reg, word);
}

// Unlike `GetInt`, every successful read sets value, through the codec's decode; flag is always 0.
int GetReal(KvDROCamera& camera, const RealProperty& property, double& value, int& flag)
{
    uint16_t word = 0;
    if (!camera.GetControl() || camera.McuRegisters().ReadWord(property.reg, word) != 0)
        return -1;
    value = property.codec.Decode(word);
    flag = 0;
    return 0;
}

int SetReal(KvDROCamera& camera, const RealProperty& property, double value)
{
    if (!camera.GetControl())
        return -1;
    if (!KvInRange(property.setter, __LINE__, property.label, value, property.minimum, property.maximum))
        return -1;
    // The range check runs on the double before encoding, so the codec only sees values inside the
    // property's bounds.
    return camera.McuRegisters().WriteWord(property.reg, property.codec.Encode(value));
}

// Sets no flag; callers derive it from the exposure mode. The upper register supplies bits 31..16.
int GetWide(KvDROCamera& camera, const WideProperty& property, int& value)
{
    uint32_t wide = 0;
    if (!camera.GetControl() || camera.McuRegisters().ReadWordPair(property.upper, property.lower, wide) != 0)
        return -1;
    value = static_cast<int>(wide);
    return 0;
}

// Both halves are written even when the first write fails; -1 when either failed.
int SetWide(KvDROCamera& camera, const WideProperty& property, int value, int minimum, int maximum)
{
    // No control check here: every caller checks `IsOpen` first, and a new caller must too.
    if (!KvInRange(property.setter, __LINE__, property.label, value, minimum, maximum))
        return -1;
    return camera.McuRegisters().WriteWordPair(property.upper, property.lower, static_cast<uint32_t>(value));
}

// The exposure mode through the camera's own getter; -1 for a word outside the mode table.
int ExposureMode(KvDROCamera& camera, int& mode)
{
    int flag = 0;
    // The preset matters because `GetInt` leaves the value alone for an unknown word.
    mode = -1;
    return camera.GetExposureMode(mode, flag);
}

}  // namespace

KvDROCamera::KvDROCamera(cameraInfo info)
    : KvMcuBoardCamera({KvMcuBoardTraits::Trigger::McuRegister, false}, {1000000, false}, std::move(info),
                       kMcuAddress, kMcuAddress, kBootDataRegister)
{
}

KvDROCamera::~KvDROCamera() = default;

// ---- Boot-loader mode and the AP1302 window ----

int KvDROCamera::GetBSLMode(uint8_t& mode)
{
    // Transfers one byte over the boot-loader selector and folds any negative result into -1.
    return GetExtensionUnit(kSelectorBootLoaderMode, 1, &mode) < 0 ? -1 : 0;
}

int KvDROCamera::SetBSLMode(uint8_t mode)
{
    return SetExtensionUnit(kSelectorBootLoaderMode, 1, &mode) < 0 ? -1 : 0;
}

// The buffer must hold at least 8 bytes: the device byte, the register-length byte, the address
// most significant byte first in bytes 2 to 5, and the data length in bytes 6 and 7. A write
// appends two more bytes.
void KvDROCamera::FillWindowPayload(uint8_t* payload, bool read, uint16_t reg) const
{
    const uint32_t address = KvMcuRegisters::kAP1302Window | reg;
    payload[0] = static_cast<uint8_t>((kMcuAddress << 1) | (read ? kReadBit : 0));
    payload[1] = kWindowRegisterLength;
    payload[2] = static_cast<uint8_t>(address >> 24);
    payload[3] = static_cast<uint8_t>(address >> 16);
    payload[4] = static_cast<uint8_t>(address >> 8);
    payload[5] = static_cast<uint8_t>(address);
    payload[6] = static_cast<uint8_t>(kValueLength >> 8);
    payload[7] = static_cast<uint8_t>(kValueLength);
}

int KvDROCamera::AP1302I2CRead(uint16_t reg, uint16_t& value)
{
    // Zero-filled so any bytes past the header are sent as zeros. The same buffer then receives
    // the reply.
    std::array<uint8_t, kLongPayload> payload{};
    FillWindowPayload(payload.data(), true, reg);
    const uint16_t size = TunnelPayloadSize();
    // The request is sent and the reply fetched with the same size; if either transfer fails,
    // value is untouched.
    if (SetExtensionUnit(kSelectorI2CTunnel, size, payload.data()) < 0 ||
        GetExtensionUnit(kSelectorI2CTunnel, size, payload.data()) < 0)
        return -1;
    // The data follow the echoed header, whose register length the reply itself states.
    const std::size_t offset = kReplyHeader + payload[1];
    // Rejects a reply whose stated register length would push the value past the transferred size.
    if (offset + kValueLength > size)
        return -1;
    // The value arrives big-endian.
    value = static_cast<uint16_t>((payload[offset] << 8) | payload[offset + 1]);
    return 0;
}

int KvDROCamera::AP1302I2CWrite(uint16_t reg, uint16_t value)
{
    std::array<uint8_t, kLongPayload> payload{};
    FillWindowPayload(payload.data(), false, reg);
    // The value follows the 8-byte header, big-endian, and the whole request is one set with no
    // reply read.
    payload[8] = static_cast<uint8_t>(value >> 8);
    payload[9] = static_cast<uint8_t>(value);
    return SetExtensionUnit(kSelectorI2CTunnel, TunnelPayloadSize(), payload.data()) < 0 ? -1 : 0;
}

// ---- Frame rate ----

int KvDROCamera::GetMaxFPS(uint8_t& fps)
{
    uint16_t word = 0;
    if (!IsOpen() || mcuRegisters.ReadWord(kMaxFpsRegister, word) != 0)
        return -1;
    fps = static_cast<uint8_t>(word & 0xFF);
    return 0;
}

int KvDROCamera::SetMaxFPS(uint8_t fps)
{
    // No range check: any 8-bit rate is written as a word with a zero high byte.
    return IsOpen() ? mcuRegisters.WriteWord(kMaxFpsRegister, fps) : -1;
}

// ---- Exposure ----

int KvDROCamera::GetExposureMode(int& value, int& flag) { return GetInt(*this, kExposureMode, value, flag); }

int KvDROCamera::SetExposureMode(int value)
{
    if (!IsOpen())
        return -1;
    if (!KvInRange(__func__, __LINE__, kExposureMode.label, value, kExposureMode.minimum, kExposureMode.maximum))
        return -1;
    // Only the automatic-gain mode is firmware-gated; modes 0 and 1 are written directly.
    if (value == kAutoGainMode) {
        std::string bridge;
        // The return code of the version read is ignored; only the comparison result decides.
        GetUSBFirmwareVersion(bridge);
        if (!KvFirmwareAtLeast(bridge, kAutoGainBridgeFirmware)) {
            KvLogger::error("[{}][{}] UVC version not support AE mode AUTO_GAIN", __func__, __LINE__);
            return -1;
        }
        std::string mcu;
        GetQAPUFirmwareVersion(mcu);
        if (!KvFirmwareAtLeast(mcu, kAutoGainMcuFirmware)) {
            KvLogger::error("[{}][{}] QAPU version not support AE mode AUTO_GAIN", __func__, __LINE__);
            return -1;
        }
    }
    // The range check above keeps value within 0 to 2 when indexing the raw map.
    return mcuRegisters.WriteWord(kExposureMode.reg, AE_MODE_MAP[value]);
}

// The mode is read only after the exposure read succeeds; flag is 1 only in auto-exposure mode.
int KvDROCamera::GetExposure(int& value, int& flag)
{
    int mode = 0;
    if (GetWide(*this, kExposure, value) != 0 || ExposureMode(*this, mode) != 0)
        return -1;
    flag = mode == kAutoExposureMode ? 1 : 0;
    return 0;
}

int KvDROCamera::SetExposure(int value)
{
    if (!IsOpen())
        return -1;
    int minimum = 0, maximum = 0, step = 0, defaultValue = 0;
    if (GetISPImageProcessingRange(ISP_IMAGE_EXPOSURE_TIME, minimum, maximum, step, defaultValue) != 0) {
        KvLogger::error("[{}][{}]Failed to get exposure time range.", __func__, __LINE__);
        return -1;
    }
    // The range query's step and default are unused; only its bounds limit the write.
    return SetWide(*this, kExposure, value, minimum, maximum);
}

int KvDROCamera::GetExposureMinimum(int& value, int& flag)
{
    int mode = 0;
    if (GetWide(*this, kExposureMinimum, value) != 0 || ExposureMode(*this, mode) != 0)
        return -1;
    // The reverse of `GetExposure`: the limits report flag 0 in auto-exposure mode and 1
    // otherwise, including when the mode is unknown (-1).
    flag = mode == kAutoExposureMode ? 0 : 1;
    return 0;
}

int KvDROCamera::SetExposureMinimum(int value)
{
    if (!IsOpen())
        return -1;
    return SetWide(*this, kExposureMinimum, value, kExposureMinimum.minimum, kExposureMinimum.maximum);
}

int KvDROCamera::GetExposureMaximum(int& value, int& flag)
{
    int mode = 0;
    if (GetWide(*this, kExposureMaximum, value) != 0 || ExposureMode(*this, mode) != 0)
        return -1;
    flag = mode == kAutoExposureMode ? 0 : 1;
    return 0;
}

int KvDROCamera::SetExposureMaximum(int value)
{
    if (!IsOpen())
        return -1;
    return SetWide(*this, kExposureMaximum, value, kExposureMaximum.minimum, kExposureMaximum.maximum);
}

int KvDROCamera::GetGain(int& value, int& flag)
{
    int mode = 0;
    int ignored = 0;
    // The gain register's own flag is discarded; flag 1 means auto exposure or automatic gain is
    // in effect.
    if (GetInt(*this, kGain, value, ignored) != 0 || ExposureMode(*this, mode) != 0)
        return -1;
    flag = mode == kAutoExposureMode || mode == kAutoGainMode ? 1 : 0;
    return 0;
}

int KvDROCamera::SetGain(int value) { return SetInt(*this, kGain, value); }

// ---- White balance ----

int KvDROCamera::GetWhiteBalanceMode(int& value, int& flag) { return GetInt(*this, kWhiteBalanceMode, value, flag); }
int KvDROCamera::SetWhiteBalanceMode(int value) { return SetInt(*this, kWhiteBalanceMode, value); }

int KvDROCamera::GetWhiteBalanceTemperature(int& value, int& flag)
{
    if (GetInt(*this, kWhiteBalanceTemperature, value, flag) != 0)
        return -1;
    // The mode read result is ignored. The -1 preset makes a failed read or an unknown word yield
    // flag 0; flag is 1 only for mode index 1.
    int mode = -1;
    int modeFlag = 0;
    GetWhiteBalanceMode(mode, modeFlag);
    flag = mode == 1 ? 1 : 0;
    return 0;
}

int KvDROCamera::SetWhiteBalanceTemperature(int value) { return SetInt(*this, kWhiteBalanceTemperature, value); }

// ---- Image properties ----

int KvDROCamera::GetBacklightCompensation(double& value, int& flag)
{
    return GetReal(*this, kBacklightCompensation, value, flag);
}
int KvDROCamera::SetBacklightCompensation(double value) { return SetReal(*this, kBacklightCompensation, value); }
int KvDROCamera::GetBrightness(double& value, int& flag) { return GetReal(*this, kBrightness, value, flag); }
int KvDROCamera::SetBrightness(double value) { return SetReal(*this, kBrightness, value); }
int KvDROCamera::GetGamma(double& value, int& flag) { return GetReal(*this, kGamma, value, flag); }
int KvDROCamera::SetGamma(double value) { return SetReal(*this, kGamma, value); }
int KvDROCamera::GetSaturation(double& value, int& flag) { return GetReal(*this, kSaturation, value, flag); }
int KvDROCamera::SetSaturation(double value) { return SetReal(*this, kSaturation, value); }
int KvDROCamera::GetContrast(double& value, int& flag) { return GetReal(*this, kContrast, value, flag); }
int KvDROCamera::SetContrast(double value) { return SetReal(*this, kContrast, value); }
int KvDROCamera::GetSharpness(double& value, int& flag) { return GetReal(*this, kSharpness, value, flag); }
int KvDROCamera::SetSharpness(double value) { return SetReal(*this, kSharpness, value); }
int KvDROCamera::GetDenoise(double& value, int& flag) { return GetReal(*this, kDenoise, value, flag); }
int KvDROCamera::SetDenoise(double value) { return SetReal(*this, kDenoise, value); }
int KvDROCamera::GetDigitalZoom(double& value, int& flag) { return GetReal(*this, kDigitalZoom, value, flag); }
int KvDROCamera::SetDigitalZoom(double value) { return SetReal(*this, kDigitalZoom, value); }
int KvDROCamera::GetPan(double& value, int& flag) { return GetReal(*this, kPan, value, flag); }
int KvDROCamera::SetPan(double value) { return SetReal(*this, kPan, value); }
int KvDROCamera::GetTilt(double& value, int& flag) { return GetReal(*this, kTilt, value, flag); }
int KvDROCamera::SetTilt(double value) { return SetReal(*this, kTilt, value); }
int KvDROCamera::GetSpecialEffects(int& value, int& flag) { return GetInt(*this, kSpecialEffects, value, flag); }
int KvDROCamera::SetSpecialEffects(int value) { return SetInt(*this, kSpecialEffects, value); }
int KvDROCamera::GetFlip(int& value, int& flag) { return GetInt(*this, kFlip, value, flag); }
int KvDROCamera::SetFlip(int value) { return SetInt(*this, kFlip, value); }
int KvDROCamera::GetJPEGQuality(int& value, int& flag) { return GetInt(*this, kJpegQuality, value, flag); }
int KvDROCamera::SetJPEGQuality(int value) { return SetInt(*this, kJpegQuality, value); }
int KvDROCamera::GetFlickMode(int& value, int& flag) { return GetInt(*this, kFlickMode, value, flag); }
int KvDROCamera::SetFlickMode(int value) { return SetInt(*this, kFlickMode, value); }

int KvDROCamera::ExportSensorConfig(std::string path)
{
    // Delegates to the shared exporter, which is given the MCU-board register set at this camera's
    // MCU address.
    return KvSensorConfigExport::Write(*this, path, KvSensorConfigExport::McuBoardRegisters(kMcuAddress));
}
