/*
 * Gives one control's default, and plans a reset. Controls with no default, or read-only with no
 * mode control, are kept out at once. ModesFirst orders the rest with mode controls first, and
 * each value is then dropped when the values planned before it leave its control read-only.
 */
#include "camera/ControlDefaults.h"

#include <optional>

#include "common/CommandError.h"

namespace kavelo {

int64_t ControlDefaults::Of(const Control& control)
{
    if (!control.defaultValue)
        throw CommandError(kExitRefused, control.name + " has no default this camera gives; set it to a number");
    return *control.defaultValue;
}

ControlDefaults::Plan ControlDefaults::Reset(const CameraControls& controls)
{
    Plan plan;
    ControlLoad::Values wanted;
    for (const Control& control : controls.all()) {
        // A read-only control that has a mode control is not kept out here, because the mode its
        // default sets may make it writable; the check after ordering decides.
        if (!control.defaultValue)
            plan.kept.push_back({control.name, "no default"});
        else if (control.readOnly && control.modeControl.empty())
            plan.kept.push_back({control.name, "read-only"});
        else
            wanted.emplace_back(control.name, *control.defaultValue);
    }
    // Each control judged after the values before it: a mode's default may leave the controls it
    // governs to the camera.
    for (const auto& value : ControlLoad::ModesFirst(controls, wanted)) {
        plan.values.push_back(value);
        // ReadOnlyAt judges the last value against those before it, so the value is pushed first
        // and popped when blocked, its reason naming the mode control and the mode value.
        const std::optional<ControlLoad::Blocker> blocker =
            ControlLoad::ReadOnlyAt(controls, plan.values, plan.values.size() - 1);
        if (!blocker)
            continue;
        plan.values.pop_back();
        plan.kept.push_back({value.first, "read-only while " + blocker->modeControl + " is " +
                                              std::to_string(blocker->mode)});
    }
    return plan;
}

}  // namespace kavelo
