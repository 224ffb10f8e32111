/*
 * Maps a control's value to a label and gives its unit, from one fixed table of ISP image
 * properties, a separate two-label list for UVC automatic-mode controls, and a fixed "fps" for the
 * maximum frame rate control. Label and Unit look in the table only for ISP controls; Describe
 * builds on Label.
 */
#include "camera/ControlLabels.h"

#include <vector>

#include "KaveloSDK.h"

namespace kavelo {

namespace {

// One row of the table: a property, its state names indexed by value (empty when its values are
// plain numbers), and its unit.
struct Meaning {
    KV_ISP_IMAGE_PROPERTIES property;
    std::vector<const char*> labels;  // indexed by the value
    const char* unit;                 // nullptr for none
};

// The maker's image controls whose values name states, or whose values count a unit.
const Meaning kIspMeanings[] = {
    {ISP_IMAGE_EXPOSURE_MODE, {"manual", "automatic", "automatic gain"}, nullptr},
    {ISP_IMAGE_WHITEBALANCE_MODE, {"manual temperature", "automatic"}, nullptr},
    {ISP_IMAGE_FLICK_MODE, {"off", "50 Hz", "60 Hz", "automatic"}, nullptr},
    {ISP_IMAGE_SPECIAL_EFFECT_MODE, {"normal", "black and white", "grayscale", "negative", "sketch"}, nullptr},
    {ISP_IMAGE_FLIP_MODE, {"normal", "horizontal mirror", "vertical mirror", "rotated 180 degrees"}, nullptr},
    {ISP_IMAGE_TRIGGER_MODE, {"off", "sync", "periodic", "non-periodic"}, nullptr},
    {ISP_IMAGE_FLASH_MODE, {"on", "off"}, nullptr},
    {ISP_IMAGE_EHDR_MODE, {"on", "off"}, nullptr},
    {ISP_IMAGE_EXPOSURE_TIME, {}, "µs"},
    {ISP_IMAGE_EXPOSURE_MIN_TIME, {}, "µs"},
    {ISP_IMAGE_EXPOSURE_MAX_TIME, {}, "µs"},
    {ISP_IMAGE_WHITEBALANCE_TEMPERATURE, {}, "K"},
};

// The automatic mode of a UVC value, which kavelo shows as a control of its own.
const std::vector<const char*> kAutomaticLabels = {"manual", "automatic"};

// Any kind other than ISP gets no row; the table is scanned in order and the first row with the
// property wins.
const Meaning* MeaningOf(const Control& control)
{
    if (control.kind != Control::Kind::Isp)
        return nullptr;
    for (const Meaning& meaning : kIspMeanings)
        if (meaning.property == control.property)
            return &meaning;
    return nullptr;
}

std::optional<std::string> Pick(const std::vector<const char*>& labels, int64_t value)
{
    // The check catches negative values as well as those past the last label: with the three
    // exposure labels, 2 gives "automatic gain", while 3 or -1 gives none.
    if (value < 0 || value >= static_cast<int64_t>(labels.size()))
        return std::nullopt;
    return std::string(labels[static_cast<size_t>(value)]);
}

}  // namespace

std::optional<std::string> ControlLabels::Label(const Control& control, int64_t value)
{
    // UvcAutomatic controls never reach the table: 0 is "manual", 1 "automatic", anything else has
    // no label.
    if (control.kind == Control::Kind::UvcAutomatic)
        return Pick(kAutomaticLabels, value);
    const Meaning* meaning = MeaningOf(control);
    return meaning ? Pick(meaning->labels, value) : std::nullopt;
}

std::optional<std::string> ControlLabels::Unit(const Control& control)
{
    // MaxFps is answered before the table, so it needs no row there.
    if (control.kind == Control::Kind::MaxFps)
        return std::string("fps");
    const Meaning* meaning = MeaningOf(control);
    if (meaning == nullptr || meaning->unit == nullptr)
        return std::nullopt;
    return std::string(meaning->unit);
}

std::string ControlLabels::Describe(const Control& control, int64_t value)
{
    const std::optional<std::string> label = Label(control, value);
    // Exposure mode 1 gives "1 (automatic)"; a value with no label, such as 7, gives "7".
    return label ? std::to_string(value) + " (" + *label + ")" : std::to_string(value);
}

}  // namespace kavelo
