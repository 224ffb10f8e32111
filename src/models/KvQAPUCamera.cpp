/*
 * Implements the QAPU camera's image properties on V4L2 controls of the sensor driver. The
 * boot-loader and AP1302 register calls go through the MCU register object instead. ReadControl
 * and WriteControl are the only path to the driver; ReadPlain, GetReal and SetReal wrap them for
 * plain integers and for fractional values held as fixed-point words. Auto flags come from a
 * second read of the exposure or white-balance mode after the value itself, and the flip property
 * is spread over two controls.
 */
#include "models/KvQAPUCamera.h"
#include "models/KvSensorConfigExport.h"

#include <linux/videodev2.h>

#include <memory>
#include <utility>

#include "foundation/KvLogger.h"
#include "io/CameraControl.h"
#include "models/KvFirmwareGate.h"
#include "models/KvFixedPoint.h"
#include "models/KvRangeCheck.h"

namespace {


constexpr uint32_t kBrightnessControl = 0x980900;
constexpr uint32_t kContrastControl = 0x980901;
constexpr uint32_t kSaturationControl = 0x980902;
constexpr uint32_t kAutoWhiteBalanceControl = 0x98090C;
constexpr uint32_t kGammaControl = 0x980910;
constexpr uint32_t kExposureControl = 0x980911;
constexpr uint32_t kGainControl = 0x980913;
constexpr uint32_t kHorizontalFlipControl = 0x980914;
constexpr uint32_t kVerticalFlipControl = 0x980915;
constexpr uint32_t kPowerLineControl = 0x980918;
constexpr uint32_t kWhiteBalanceTemperatureControl = 0x98091A;
constexpr uint32_t kSharpnessControl = 0x98091B;
constexpr uint32_t kBacklightControl = 0x98091C;
constexpr uint32_t kColorEffectsControl = 0x98091F;
constexpr uint32_t kBootLoaderModeControl = 0x982900;
constexpr uint32_t kMaxFpsControl = 0x982901;
constexpr uint32_t kDenoiseControl = 0x982902;
constexpr uint32_t kExposureMinimumControl = 0x982903;
constexpr uint32_t kExposureMaximumControl = 0x982904;
constexpr uint32_t kAutoExposureControl = 0x9A0901;
constexpr uint32_t kPanControl = 0x9A0908;
constexpr uint32_t kTiltControl = 0x9A0909;
constexpr uint32_t kZoomControl = 0x9A090D;


// Results of the three flag rules below: mode 0 gives exposure flag 0, limit flag 1 and gain flag
// 0. Mode 1 gives 1, 0 and 1. Any other mode gives 0, 1 and 1.
constexpr int kManualExposure = 0;
constexpr int kAutoExposure = 1;
constexpr int kFlipHorizontalBit = 0x1;
constexpr int kFlipVerticalBit = 0x2;
// The largest flip value, with both bits set; SetFlip rejects anything outside 0..3.
constexpr int kFlipHighest = 3;

// How the exposure mode flags a value: the exposure time as automatic, its limits and the gain as in force.
bool AutoExposureOn(int mode) { return mode == kAutoExposure; }
bool LimitApplies(int mode) { return mode != kAutoExposure; }
bool GainApplies(int mode) { return mode != kManualExposure; }

// A fractional property in one control: its codec (offsets taken off the word before decoding)
// and the setter's range and display name.
struct RealControl {
    // Passed to the range check in place of the function name, so its log names the public setter
    // even though SetReal is shared by every fractional setter.
    const char* setter;
    uint32_t id;
    KvFixedPoint codec;
    double minimum;
    double maximum;
    const char* label;
};

using Offset = KvFixedPoint::OffsetOn;
const RealControl kBrightness{"SetBrightness", kBrightnessControl, KvFixedPoint::S4_12(1, Offset::Word), -1.0, 1.0,
                              "Brightness"};
const RealControl kContrast{"SetContrast", kContrastControl, KvFixedPoint::S4_12(5, Offset::Word), -5.0, 5.0,
                            "Contrast"};
const RealControl kSaturation{"SetSaturation", kSaturationControl, KvFixedPoint::S4_12(), 0.0, 5.0, "Saturation"};
const RealControl kGamma{"SetGamma", kGammaControl, KvFixedPoint::S4_12(), 0.4, 7.9, "Gamma"};
const RealControl kSharpness{"SetSharpness", kSharpnessControl, KvFixedPoint::S4_12(2, Offset::Word), -2.0, 2.0,
                             "Sharpness"};
const RealControl kDenoise{"SetDenoise", kDenoiseControl, KvFixedPoint::S4_12(2, Offset::Word), -2.0, 2.0,
                           "Denoise"};
// The high byte reads as negative only above 128.
const RealControl kBacklightCompensation{"SetBacklightCompensation", kBacklightControl,
                                         KvFixedPoint::S8_8(15).WithLargestPositive(128), -15.0, 15.0,
                                         "Backlight Compensation"};
const RealControl kDigitalZoom{"SetDigitalZoom", kZoomControl, KvFixedPoint::U8_8(), 1.0, 8.0, "Digital Zoom"};
const RealControl kPan{"SetPan", kPanControl, KvFixedPoint::U8_8(), 0.0, 1.0, "Pan"};
const RealControl kTilt{"SetTilt", kTiltControl, KvFixedPoint::U8_8(), 0.0, 1.0, "Tilt"};

// Reads the control through the given member and decodes only its low 16 bits, so any higher bits
// of the control value are dropped. On success the flag is always 0; on failure value and flag
// stay untouched.
int GetReal(KvQAPUCamera& camera, int (KvQAPUCamera::*read)(uint32_t, int32_t&), const RealControl& control,
            double& value, int& flag)
{
    int32_t raw = 0;
    if ((camera.*read)(control.id, raw) != 0)
        return -1;
    value = control.codec.Decode(static_cast<uint16_t>(raw & 0xFFFF));
    flag = 0;
    return 0;
}

}  // namespace

KvQAPUCamera::KvQAPUCamera(cameraInfo info)
    : KvMcuBoardCamera({KvMcuBoardTraits::Trigger::V4L2Control, true}, {500000, true}, info, info.i2cAddress,
                       info.i2cAddress)
{
    // 0 is the flip encoding with neither the mirror bit nor the flip bit set.
    defaultFlip = 0;
}

KvQAPUCamera::~KvQAPUCamera() = default;

int KvQAPUCamera::ReadControl(uint32_t id, int32_t& value)
{
    const std::shared_ptr<CameraControl> control = GetControl();
    // Without a control object no V4L2 request is made, and -1 comes back.
    if (!control)
        return -1;
    v4l2_control request{id, 0};
    const int result = control->GetV4L2Control(&request);
    // A negative driver result is passed through as it is rather than as -1; any non-negative
    // result counts as success.
    if (result < 0)
        return result;
    value = request.value;
    return 0;
}

int KvQAPUCamera::WriteControl(uint32_t id, int32_t value)
{
    const std::shared_ptr<CameraControl> control = GetControl();
    if (!control)
        return -1;
    v4l2_control request{id, value};
    // Unlike ReadControl, every negative result here collapses to -1.
    return control->SetV4L2Control(&request) < 0 ? -1 : 0;
}

int KvQAPUCamera::ReadPlain(uint32_t id, int& value, int& flag)
{
    if (ReadControl(id, value) != 0)
        return -1;
    flag = 0;
    return 0;
}

int KvQAPUCamera::FlagByExposureMode(int& flag, bool (*flagged)(int mode))
{
    int mode = 0, modeFlag = 0;
    if (GetExposureMode(mode, modeFlag) != 0)
        return -1;
    flag = flagged(mode) ? 1 : 0;
    return 0;
}

// ---- Boot-loader mode and the AP1302 window ----

int KvQAPUCamera::GetBSLMode(uint8_t& mode)
{
    int32_t value = 0;
    if (ReadControl(kBootLoaderModeControl, value) != 0)
        return -1;
    // Keeps only the low byte of the control value.
    mode = static_cast<uint8_t>(value);
    return 0;
}

int KvQAPUCamera::SetBSLMode(uint8_t mode) { return WriteControl(kBootLoaderModeControl, mode); }

int KvQAPUCamera::AP1302I2CRead(uint16_t reg, uint16_t& value)
{
    // Requires the camera to be open; the access goes through the MCU's register window, not
    // through a V4L2 control.
    return IsOpen() ? mcuRegisters.ReadAP1302(reg, value) : -1;
}

int KvQAPUCamera::AP1302I2CWrite(uint16_t reg, uint16_t value)
{
    return IsOpen() ? mcuRegisters.WriteAP1302(reg, value) : -1;
}

// ---- Frame rate ----

int KvQAPUCamera::GetMaxFPS(uint8_t& fps)
{
    int32_t value = 0;
    if (ReadControl(kMaxFpsControl, value) != 0)
        return -1;
    // Truncated to 8 bits, like the boot-loader mode.
    fps = static_cast<uint8_t>(value);
    return 0;
}

int KvQAPUCamera::SetMaxFPS(uint8_t fps) { return WriteControl(kMaxFpsControl, fps); }

// ---- Exposure and gain ----

int KvQAPUCamera::GetExposureMode(int& value, int& flag) { return ReadPlain(kAutoExposureControl, value, flag); }

int KvQAPUCamera::SetExposureMode(int value) { return WriteControl(kAutoExposureControl, value); }

int KvQAPUCamera::GetExposure(int& value, int& flag)
{
    // The exposure value is stored before the mode read, so if that second read fails the call
    // returns -1 with the value already changed.
    return ReadControl(kExposureControl, value) != 0 ? -1 : FlagByExposureMode(flag, AutoExposureOn);
}

int KvQAPUCamera::SetExposure(int value)
{
    if (!IsOpen())
        return -1;
    int minimum = 0, maximum = 0, step = 0, defaultValue = 0;
    // The allowed range comes from GetISPImageProcessingRange, not from fixed bounds, so it
    // follows the limits the camera reports.
    if (GetISPImageProcessingRange(ISP_IMAGE_EXPOSURE_TIME, minimum, maximum, step, defaultValue) != 0) {
        KvLogger::error("[{}][{}]Failed to get exposure time range.", __func__, __LINE__);
        return -1;
    }
    if (!KvInRange(__func__, __LINE__, "Exposure Time", value, minimum, maximum))
        return -1;
    // Only reached when the value passed the queried range check.
    return WriteControl(kExposureControl, value);
}

int KvQAPUCamera::GetExposureMinimum(int& value, int& flag)
{
    const int result = ReadControl(kExposureMinimumControl, value);
    if (result != 0) {
        // A closed camera fails without a log entry; only a failed read on an open camera is
        // logged, together with the driver's code.
        if (IsOpen())
            KvLogger::error("[{}][{}] GetV4L2Control failed with code: {}", __func__, __LINE__, result);
        return -1;
    }
    // The limit flag is 1 unless the exposure mode is 1.
    return FlagByExposureMode(flag, LimitApplies);
}

int KvQAPUCamera::SetExposureMinimum(int value) { return WriteControl(kExposureMinimumControl, value); }

int KvQAPUCamera::GetExposureMaximum(int& value, int& flag)
{
    return ReadControl(kExposureMaximumControl, value) != 0 ? -1 : FlagByExposureMode(flag, LimitApplies);
}

int KvQAPUCamera::SetExposureMaximum(int value) { return WriteControl(kExposureMaximumControl, value); }

int KvQAPUCamera::GetGain(int& value, int& flag)
{
    // The gain flag is 1 unless the exposure mode is 0.
    return ReadControl(kGainControl, value) != 0 ? -1 : FlagByExposureMode(flag, GainApplies);
}

int KvQAPUCamera::SetGain(int value)
{
    // The bounds 1 and 255 are fixed here, not queried like the exposure range.
    if (!IsOpen() || !KvInRange(__func__, __LINE__, "Gain", value, 1, 255))
        return -1;
    return WriteControl(kGainControl, value);
}

// ---- White balance ----

int KvQAPUCamera::GetWhiteBalanceMode(int& value, int& flag) { return ReadPlain(kAutoWhiteBalanceControl, value, flag); }

int KvQAPUCamera::SetWhiteBalanceMode(int value) { return WriteControl(kAutoWhiteBalanceControl, value); }

int KvQAPUCamera::GetWhiteBalanceTemperature(int& value, int& flag)
{
    if (ReadControl(kWhiteBalanceTemperatureControl, value) != 0)
        return -1;
    int mode = 0, modeFlag = 0;
    // Unlike the exposure flags, a failed mode read does not fail this getter: the flag then stays
    // 0 and the temperature is still returned.
    const bool automatic = GetWhiteBalanceMode(mode, modeFlag) == 0 && mode == 1;
    flag = automatic ? 1 : 0;
    return 0;
}

int KvQAPUCamera::SetWhiteBalanceTemperature(int value)
{
    // The bounds 2300 and 15000 go to the range check before any write.
    if (!IsOpen() || !KvInRange(__func__, __LINE__, "White Balance Temperature", value, 2300, 15000))
        return -1;
    return WriteControl(kWhiteBalanceTemperatureControl, value);
}

// ---- Fractional properties ----

namespace {

int SetReal(KvQAPUCamera& camera, int (KvQAPUCamera::*write)(uint32_t, int32_t), const RealControl& control,
            double value)
{
    // Only checks that a control object exists; the write itself then decides success.
    if (!camera.GetControl())
        return -1;
    // An out-of-range value returns -1 before anything is encoded or written.
    if (!KvInRange(control.setter, __LINE__, control.label, value, control.minimum, control.maximum))
        return -1;
    // Encode turns the double into the control word with the same codec GetReal decodes with, so a
    // set followed by a get passes through one codec both ways.
    return (camera.*write)(control.id, control.codec.Encode(value));
}

}  // namespace

int KvQAPUCamera::GetBrightness(double& value, int& flag)
{
    // Each fractional getter and setter is a one-liner that pairs its RealControl with ReadControl
    // or WriteControl; the ranges, labels and codecs all live in the RealControl table.
    return GetReal(*this, &KvQAPUCamera::ReadControl, kBrightness, value, flag);
}

int KvQAPUCamera::SetBrightness(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kBrightness, value); }

int KvQAPUCamera::GetContrast(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kContrast, value, flag);
}

int KvQAPUCamera::SetContrast(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kContrast, value); }

int KvQAPUCamera::GetSaturation(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kSaturation, value, flag);
}

int KvQAPUCamera::SetSaturation(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kSaturation, value); }

int KvQAPUCamera::GetGamma(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kGamma, value, flag);
}

int KvQAPUCamera::SetGamma(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kGamma, value); }

int KvQAPUCamera::GetSharpness(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kSharpness, value, flag);
}

int KvQAPUCamera::SetSharpness(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kSharpness, value); }

int KvQAPUCamera::GetDenoise(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kDenoise, value, flag);
}

int KvQAPUCamera::SetDenoise(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kDenoise, value); }

int KvQAPUCamera::GetBacklightCompensation(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kBacklightCompensation, value, flag);
}

int KvQAPUCamera::SetBacklightCompensation(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kBacklightCompensation, value); }

int KvQAPUCamera::GetDigitalZoom(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kDigitalZoom, value, flag);
}

int KvQAPUCamera::SetDigitalZoom(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kDigitalZoom, value); }

int KvQAPUCamera::GetPan(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kPan, value, flag);
}

int KvQAPUCamera::SetPan(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kPan, value); }

int KvQAPUCamera::GetTilt(double& value, int& flag)
{
    return GetReal(*this, &KvQAPUCamera::ReadControl, kTilt, value, flag);
}

int KvQAPUCamera::SetTilt(double value) { return SetReal(*this, &KvQAPUCamera::WriteControl, kTilt, value); }

// ---- Controls passed through unchanged ----

int KvQAPUCamera::GetSpecialEffects(int& value, int& flag) { return ReadPlain(kColorEffectsControl, value, flag); }

// Special effects and flicker mode go to the driver unchanged, with no range check here.
int KvQAPUCamera::SetSpecialEffects(int value) { return WriteControl(kColorEffectsControl, value); }

int KvQAPUCamera::GetFlickMode(int& value, int& flag) { return ReadPlain(kPowerLineControl, value, flag); }

int KvQAPUCamera::SetFlickMode(int value) { return WriteControl(kPowerLineControl, value); }

// ---- Flip: bit 0 the horizontal mirror, bit 1 the vertical flip ----

int KvQAPUCamera::GetFlip(int& value, int& flag)
{
    int32_t horizontal = 0;
    int32_t vertical = 0;
    // Both controls must read successfully, and the vertical read is skipped when the horizontal
    // one fails.
    if (ReadControl(kHorizontalFlipControl, horizontal) != 0 || ReadControl(kVerticalFlipControl, vertical) != 0)
        return -1;
    // Example: horizontal on and vertical off gives 1; both on gives 3.
    value = (vertical != 0 ? kFlipVerticalBit : 0) + (horizontal != 0 ? kFlipHorizontalBit : 0);
    flag = 0;
    return 0;
}

int KvQAPUCamera::SetFlip(int value)
{
    // Checked before any write, so an invalid value changes neither control.
    if (value < 0 || value > kFlipHighest)
        return -1;
    if (WriteControl(kHorizontalFlipControl, (value & kFlipHorizontalBit) != 0 ? 1 : 0) != 0)
        return -1;
    // The horizontal control is written first, so if this vertical write fails the horizontal
    // mirror has already changed and -1 is returned.
    return WriteControl(kVerticalFlipControl, (value & kFlipVerticalBit) != 0 ? 1 : 0);
}

int KvQAPUCamera::ExportSensorConfig(std::string path)
{
    // The register list is built for the camera record's I2C address as it stands at the time of
    // the call.
    return KvSensorConfigExport::Write(*this, path, KvSensorConfigExport::McuBoardRegisters(GetCameraInfo().i2cAddress));
}
