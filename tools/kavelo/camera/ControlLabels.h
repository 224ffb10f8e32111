// What the values of a control mean, as kavelo shows them beside the number: the name of each
// state of a mode control ("Exposure_Mode: 1 (automatic)") and the unit of a control that
// measures something. One table for every camera; a value the table does not name has no label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "CameraControls.h"

namespace kavelo {

class ControlLabels {
public:
    // The name of `value` of `control`; none when its values name no states or this one is unknown.
    static std::optional<std::string> Label(const Control& control, int64_t value);
    // The unit of the control's value ("µs", "K", "fps"); none when it counts no unit.
    static std::optional<std::string> Unit(const Control& control);
    // "1 (automatic)" where the value has a label, else the number alone.
    static std::string Describe(const Control& control, int64_t value);
};

}  // namespace kavelo
