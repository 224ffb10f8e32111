/*
 * Turns one control into a JSON object holding its reading with the label and unit ControlLabels
 * gives, its range, step, default, and how it may be written.
 */
#include "camera/ControlJson.h"

#include <optional>
#include <string>

#include "camera/ControlLabels.h"

namespace kavelo {

rapidjson::Value ControlJson::Of(const Control& c, JsonObject::Allocator& allocator)
{
    JsonObject object(allocator);
    object.add("name", c.name)
        .add("value", c.value)
        .add("label", ControlLabels::Label(c, c.value))
        .add("unit", ControlLabels::Unit(c))
        .add("minimum", c.minimum)
        .add("maximum", c.maximum)
        .add("step", c.step)
        .add("default", c.defaultValue)
        .add("outside_range", c.readsOutsideRange())
        .add("read_only", c.readOnly)
        .add("mode_control", c.modeControl.empty() ? std::optional<std::string>() : c.modeControl)
        .add("uvc", c.isUvc());
    return object.take();
}

}  // namespace kavelo
