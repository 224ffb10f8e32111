/*
 * Builds and keeps the list of an open camera's controls, and reads and writes them through the
 * camera library. The constructor calls read(), which empties both lists. On the maker's cameras
 * it first adds the ISP controls, with throughput and frame rate placed between the image and
 * board tables, and then adds the UVC controls, so the maker's controls come first in all() and
 * names(). Lookups compare names in the form Normal() gives, and find() returns the first match. A
 * write runs put() for the checks and the library call, then readBack(), which rereads the written
 * control and those whose mode it sets, and compares the value.
 */
#include "CameraControls.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "SelectError.h"

namespace kavelo {

namespace {

// The UVC controls, indexed by KV_UVC_IMAGE_PROPERTIES.
const char* const kUvcNames[] = {"Brightness", "Contrast", "Hue",   "Saturation", "Sharpness", "Gamma",
                                 "Color_Enable", "White_Balance", "Backlight_Compensation", "Gain", "Pan",
                                 "Tilt", "Roll", "Zoom", "Exposure", "Iris", "Focus"};
// The array holds one name per UVC property up to UVC_IMAGE_FOCUS, so readUvc can index kUvcNames
// by the property number without running past its end.
static_assert(sizeof(kUvcNames) / sizeof(kUvcNames[0]) == UVC_IMAGE_FOCUS + 1, "one name per UVC property");

// Pairs an ISP property with the name kavelo shows for it; through IspName() this is also the text
// an ISP control's modeControl holds.
struct IspName {
    KV_ISP_IMAGE_PROPERTIES property;
    const char* name;
};

// The maker's image controls in the order pykaveloctl lists them; throughput and the frame rate
// come after Zoom_Target, the trigger and eHDR controls after them.
const IspName kImageControls[] = {
    {ISP_IMAGE_BRIGHTNESS, "Brightness"},
    {ISP_IMAGE_CONTRAST, "Contrast"},
    {ISP_IMAGE_SATURATION, "Saturation"},
    {ISP_IMAGE_GAMMA, "Gamma"},
    {ISP_IMAGE_SHARPNESS, "Sharpness"},
    {ISP_IMAGE_BACKLIGHT_COMPENSATION, "Backlight"},
    {ISP_IMAGE_DENOISE, "Noise"},
    {ISP_IMAGE_WHITEBALANCE_MODE, "White_Balance_Mode"},
    {ISP_IMAGE_WHITEBALANCE_TEMPERATURE, "White_Balance_Temperature"},
    {ISP_IMAGE_JPEG_QUALITY, "JPEG_Quality"},
    {ISP_IMAGE_EXPOSURE_MODE, "Exposure_Mode"},
    {ISP_IMAGE_EXPOSURE_TIME, "Exposure_Time"},
    {ISP_IMAGE_EXPOSURE_MIN_TIME, "Exposure_Min_Time"},
    {ISP_IMAGE_EXPOSURE_MAX_TIME, "Exposure_Max_Time"},
    {ISP_IMAGE_EXPOSURE_GAIN, "Exposure_Gain"},
    {ISP_IMAGE_FLICK_MODE, "Flick_Mode"},
    {ISP_IMAGE_SPECIAL_EFFECT_MODE, "Special_Effect"},
    {ISP_IMAGE_FLIP_MODE, "Flip_Mode"},
    {ISP_IMAGE_PAN, "Pan_Target"},
    {ISP_IMAGE_TILT, "Tilt_Target"},
    {ISP_IMAGE_ZOOM, "Zoom_Target"},
};
// These are read after throughput and frame rate, so they come last among the maker's controls.
const IspName kBoardControls[] = {
    {ISP_IMAGE_TRIGGER_MODE, "Trigger_mode"},
    {ISP_IMAGE_EHDR_MODE, "eHDR_Mode"},
    {ISP_EHDR_EXPOSURE_MIN_NUMBER, "eHDR_Exposure_Min_Number"},
    {ISP_EHDR_EXPOSURE_MAX_NUMBER, "eHDR_Exposure_Max_Number"},
    {ISP_EHDR_RATIO_MIN, "eHDR_Ratio_Min"},
    {ISP_EHDR_RATIO_MAX, "eHDR_Ratio_Max"},
    {ISP_EHDR_ATM_WEIGHT, "eHDR_Atm_Weight"},
    {ISP_EHDR_ATM_MAX, "eHDR_Atm_Max"},
};

// Maps the mode property the library reports for an ISP control to that control's name, searching
// kImageControls only. A property not found there yields an empty name, and the control is then
// read-only with no mode that could turn it back.
std::string IspName(KV_ISP_IMAGE_PROPERTIES property)
{
    for (const auto& entry : kImageControls)
        if (entry.property == property)
            return entry.name;
    return std::string();
}

}  // namespace

CameraControls::CameraControls(std::shared_ptr<KvCamera> camera, bool makerCamera)
    : camera_(std::move(camera)), maker_(makerCamera)
{
    // The list is filled here, so all(), find() and the writes work on what the camera answered at
    // construction until reread() is called.
    read();
}

// Lower-cases each character and turns '-' and ' ' into '_', e.g. "White-Balance Mode" becomes
// "white_balance_mode"; '_' is kept, so the three separators compare equal. The cast to unsigned
// char keeps tolower defined for bytes above 127.
std::string CameraControls::Normal(const std::string& name)
{
    std::string normal;
    for (const char c : name)
        normal += (c == '-' || c == ' ') ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return normal;
}

// Linear search over the normalized forms; if two controls normalize alike, the earlier in the
// list wins, and the "uvc." prefix keeps the UVC names apart from the maker's ones.
const Control* CameraControls::find(const std::string& name) const
{
    const std::string wanted = Normal(name);
    for (const Control& control : controls_)
        if (Normal(control.name) == wanted)
            return &control;
    return nullptr;
}

std::string CameraControls::names() const
{
    std::string list;
    for (const Control& control : controls_)
        list += (list.empty() ? "" : ", ") + control.name;
    return list;
}

// The refusal lists every control in list order, so the user sees what names the camera does have.
const Control& CameraControls::require(const std::string& name) const
{
    if (const Control* control = find(name))
        return *control;
    SelectError::RaiseUnclear("the camera has no control \"" + name + "\"; it has: " + names());
}

// Both bounds are inclusive: with minimum 0 and maximum 255, 255 passes and 256 is refused, and
// the message names both bounds and the value.
void CameraControls::CheckRange(const Control& control, int64_t value)
{
    if (!control.inRange(value))
        SelectError::RaiseRefused(control.name + " takes " + std::to_string(control.minimum) + " to " +
                                      std::to_string(control.maximum) + "; " + std::to_string(value) +
                                      " is outside that range");
}

const Control& CameraControls::write(const std::string& name, int64_t value)
{
    // put raises before anything is written when a check fails, so readBack only runs once the
    // library has taken the value.
    put(name, value);
    return readBack(name, value);
}

void CameraControls::put(const std::string& name, int64_t value)
{
    // The range is checked before the read-only state, so an out-of-range value on a read-only
    // control is refused for its range.
    const Control control = require(name);
    CheckRange(control, value);
    // Read-only with no mode control means the camera sets it and nothing kavelo writes turns that
    // off. With a mode control, the refusal names that control and its current value, or says "as
    // it is" when no control of that name is in the list.
    if (control.readOnly && control.modeControl.empty())
        SelectError::RaiseRefused(control.name + " is read-only now: the camera sets it itself");
    if (control.readOnly) {
        const Control* mode = find(control.modeControl);
        SelectError::RaiseRefused(control.name + " is read-only while " + control.modeControl + " is " +
                                      (mode ? std::to_string(mode->value) : std::string("as it is")) +
                                      "; set " + control.modeControl + " first");
    }
    // Every check has passed at this point, so a refusal from the library is reported as Failed,
    // not Refused.
    if (!apply(control, value))
        SelectError::RaiseFailed("cannot set " + control.name + " to " + std::to_string(value) +
                                     " (the library's reason is above)");
}

const Control& CameraControls::readBack(const std::string& name, int64_t value)
{
    // Going through require makes an unknown name raise as it does in put, and yields the
    // control's own name to compare against.
    const std::string wanted = Normal(require(name).name);
    Control* written = nullptr;
    for (Control& control : controls_) {
        const bool self = Normal(control.name) == wanted;
        // Rereads the written control and every control whose mode it sets: writing
        // White_Balance_Auto also rereads White_Balance, whose read-only state follows the new
        // flag. All other controls keep the values read earlier.
        if (!self && Normal(control.modeControl) != wanted)
            continue;
        if (!refresh(control))
            SelectError::RaiseFailed("cannot read " + control.name + " back after setting " +
                                         (self ? "it" : require(name).name) + " (the library's reason is above)");
        if (self)
            written = &control;
    }
    // For a UvcAutomatic control the value compared is the flag, since refresh stores the flag as
    // that control's value.
    if (written->value != value)
        SelectError::RaiseFailed(written->name + " was set to " + std::to_string(value) + " but reads " +
                                     std::to_string(written->value) + ": the camera did not take it");
    return *written;
}

void CameraControls::reread()
{
    read();
}

// True when any control's modeControl normalizes to `name`, such as White_Balance_Auto on a camera
// that answers White_Balance.
bool CameraControls::setsMode(const std::string& name) const
{
    const std::string wanted = Normal(name);
    for (const Control& control : controls_)
        if (!control.modeControl.empty() && Normal(control.modeControl) == wanted)
            return true;
    return false;
}

// Rereads one control in place with the library call its kind was first read with. ISP reads count
// only a negative result as failure; the other kinds count any non-zero result.
bool CameraControls::refresh(Control& control) const
{
    switch (control.kind) {
    case Control::Kind::Uvc:
    case Control::Kind::UvcAutomatic: {
        int64_t value = 0;
        int flag = 0;
        if (KvGetUVCImageProcessing(camera_, static_cast<KV_UVC_IMAGE_PROPERTIES>(control.property), value, flag) != 0)
            return false;
        // The automatic control holds the flag as its value; the plain control holds the number.
        control.value = control.kind == Control::Kind::UvcAutomatic ? flag : value;
        // Only a UVC control that has a mode control takes its read-only state from the flag here;
        // one without a mode keeps the state read() gave it.
        if (control.kind == Control::Kind::Uvc && !control.modeControl.empty())
            control.readOnly = flag != 0;
        return true;
    }
    case Control::Kind::Isp: {
        const auto property = static_cast<KV_ISP_IMAGE_PROPERTIES>(control.property);
        int value = 0, flag = 0;
        bool readOnly = false;
        KV_ISP_IMAGE_PROPERTIES mode = ISP_IMAGE_PROP_MAX;
        if (KvGetISPImageProcessing(camera_, property, value, flag) < 0 ||
            KvGetISPImageProcessingReadOnly(camera_, property, readOnly, mode) < 0)
            return false;
        control.value = value;
        control.readOnly = readOnly;
        return true;
    }
    case Control::Kind::Throughput: {
        uint16_t throughput = 0;
        if (KvGetThroughPut(camera_, throughput) != 0)
            return false;
        control.value = throughput;
        return true;
    }
    case Control::Kind::MaxFps: {
        uint8_t fps = 0;
        if (KvGetMaxFPS(camera_, fps) != 0)
            return false;
        control.value = fps;
        return true;
    }
    }
    // Reached only when kind holds a value outside the enumeration.
    return false;
}

// Writes a value that put has already range-checked. The value is then cast to the library's type
// (int, uint16_t or uint8_t), so the camera's own range bounds what is passed.
bool CameraControls::apply(const Control& control, int64_t value) const
{
    switch (control.kind) {
    case Control::Kind::Uvc:
        // Writable only while the automatic mode is off, which the flag 0 keeps.
        return KvSetUVCImageProcessing(camera_, static_cast<KV_UVC_IMAGE_PROPERTIES>(control.property), value, 0) == 0;
    // Switching the automatic mode reads the current value and writes it back with the new flag,
    // so only the mode changes; if that read fails, nothing is written.
    case Control::Kind::UvcAutomatic: {
        int64_t current = 0;
        int flag = 0;
        const auto property = static_cast<KV_UVC_IMAGE_PROPERTIES>(control.property);
        return KvGetUVCImageProcessing(camera_, property, current, flag) == 0 &&
               KvSetUVCImageProcessing(camera_, property, current, static_cast<int>(value)) == 0;
    }
    case Control::Kind::Isp:
        return KvSetISPImageProcessing(camera_, static_cast<KV_ISP_IMAGE_PROPERTIES>(control.property),
                                       static_cast<int>(value)) == 0;
    case Control::Kind::Throughput:
        return KvSetThroughPut(camera_, static_cast<uint16_t>(value)) == 0;
    case Control::Kind::MaxFps:
        return KvSetMaxFPS(camera_, static_cast<uint8_t>(value)) == 0;
    }
    return false;
}

// Clearing both lists first makes reread() replace the controls rather than add to them.
void CameraControls::read()
{
    controls_.clear();
    unreadable_.clear();
    if (maker_) {
        readIsp();
    }
    readUvc();
}

void CameraControls::readUvc()
{
    // A USB camera answers them through its UVC processing unit, a generic camera on another
    // interface through its video node's user controls; the maker's cameras off USB have none.
    KV_CAMERA_INTERFACE_TYPE type = INTERFACE_MIPI_CSI2;
    // When the interface type cannot be read there are no UVC controls. Off USB, only the maker's
    // cameras are skipped; a generic camera goes on.
    if (KvGetDeviceInterfaceType(camera_, type) != 0 || (type != INTERFACE_USB && maker_))
        return;
    // The prefix is used only on the maker's cameras, whose ISP list already holds names such as
    // Brightness.
    const std::string prefix = maker_ ? "uvc." : "";
    for (int p = UVC_IMAGE_BRIGHTNESS; p <= UVC_IMAGE_FOCUS; ++p) {
        const auto property = static_cast<KV_UVC_IMAGE_PROPERTIES>(p);
        Control control;
        control.kind = Control::Kind::Uvc;
        control.property = p;
        control.name = prefix + kUvcNames[p];
        int64_t defaultValue = 0;
        int flag = 0;
        // No range: the camera has no such control. A range without a value: it has one it did
        // not read now.
        if (KvGetUVCImageProcessingRange(camera_, property, control.minimum, control.maximum, control.step,
                                         defaultValue) != 0)
            continue;
        // A control that gives a range but no readable value is named in unreadable_ and left out
        // of controls_.
        if (KvGetUVCImageProcessing(camera_, property, control.value, flag) != 0) {
            unreadable_.push_back(control.name);
            continue;
        }
        control.defaultValue = defaultValue;
        // White balance and exposure each become two controls. The _Auto control, with range 0 to
        // 1, is pushed first. The value control is read-only while the flag is non-zero and names
        // the _Auto control as its mode.
        if (property == UVC_IMAGE_WHITEBALANCE || property == UVC_IMAGE_EXPOSURE) {
            // The automatic mode travels as the flag of its value: a control of its own here.
            Control automatic;
            automatic.kind = Control::Kind::UvcAutomatic;
            automatic.property = p;
            automatic.name = control.name + "_Auto";
            automatic.value = flag;
            automatic.minimum = 0;
            automatic.maximum = 1;
            controls_.push_back(automatic);
            control.readOnly = flag != 0;
            control.modeControl = automatic.name;
        } else {
            // A control the camera sets itself now (its driver marks it inactive): read-only with no
            // mode of the SDK's to turn it back.
            control.readOnly = flag != 0;
        }
        controls_.push_back(control);
    }
}

void CameraControls::readIsp()
{
    // Adds one ISP control only if the library says it is supported and gives its range. A
    // supported control whose value or read-only state cannot be read is named in unreadable_
    // instead.
    const auto addIsp = [this](KV_ISP_IMAGE_PROPERTIES property, const char* name) {
        bool supported = false;
        if (KvIsISPImageProcessingSupported(camera_, property, supported) != 0 || !supported)
            return;
        Control control;
        control.kind = Control::Kind::Isp;
        control.property = property;
        control.name = name;
        int minimum = 0, maximum = 0, step = 0, defaultValue = 0, value = 0, flag = 0;
        bool readOnly = false;
        KV_ISP_IMAGE_PROPERTIES mode = ISP_IMAGE_PROP_MAX;
        if (KvGetISPImageProcessingRange(camera_, property, minimum, maximum, step, defaultValue) != 0)
            return;
        if (KvGetISPImageProcessing(camera_, property, value, flag) < 0 ||
            KvGetISPImageProcessingReadOnly(camera_, property, readOnly, mode) < 0) {
            unreadable_.push_back(name);
            return;
        }
        control.minimum = minimum;
        control.maximum = maximum;
        control.step = step;
        control.defaultValue = defaultValue;
        control.value = value;
        control.readOnly = readOnly;
        // mode keeps its initial ISP_IMAGE_PROP_MAX when the library names no mode property, and
        // modeControl then stays empty.
        if (mode != ISP_IMAGE_PROP_MAX)
            control.modeControl = IspName(mode);
        controls_.push_back(control);
    };
    for (const auto& entry : kImageControls)
        addIsp(entry.property, entry.name);
    // Throughput and Max_FPS are placed between the image table and the board table in the list.
    readThroughputAndFrameRate();
    for (const auto& entry : kBoardControls)
        addIsp(entry.property, entry.name);
}

// Each of the two controls is added only when both its range and its value can be read. A failure
// here is silent, with nothing added to unreadable_, and both controls keep the default step of 1
// and no default value.
void CameraControls::readThroughputAndFrameRate()
{
    uint16_t throughput = 0, lowestThroughput = 0, highestThroughput = 0;
    if (KvGetThroughPutRange(camera_, lowestThroughput, highestThroughput) == 0 &&
        KvGetThroughPut(camera_, throughput) == 0) {
        Control control;
        control.kind = Control::Kind::Throughput;
        control.name = "Throughput";
        control.value = throughput;
        control.minimum = lowestThroughput;
        control.maximum = highestThroughput;
        controls_.push_back(control);
    }
    uint8_t fps = 0, lowestFps = 0, highestFps = 0;
    if (KvGetMaxFPSRange(camera_, lowestFps, highestFps) == 0 && KvGetMaxFPS(camera_, fps) == 0) {
        Control control;
        control.kind = Control::Kind::MaxFps;
        control.name = "Max_FPS";
        control.value = fps;
        control.minimum = lowestFps;
        control.maximum = highestFps;
        controls_.push_back(control);
    }
}

}  // namespace kavelo
