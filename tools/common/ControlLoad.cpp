/*
 * Checks and writes a list of control values, as name and value pairs, loaded from a source. Judge
 * refuses the whole list before any write when a value is out of range, or would be read-only
 * under the mode in force when it is set. KeepReadings sets aside values that are out of range but
 * equal to what the camera reads. ModesFirst puts mode-setting controls before the rest. Apply
 * writes and reads back each value in turn, then rereads them all; on any failure it restores what
 * it had written through PutBack and names in the error what was and was not put back.
 */
#include "common/ControlLoad.h"

#include <algorithm>

#include "common/CommandError.h"

namespace kavelo {

namespace {

// Formats one assignment for the put-back text: Assignment("gain", 12) gives "gain=12".
std::string Assignment(const std::string& name, int64_t value)
{
    return name + "=" + std::to_string(value);
}

}  // namespace

// Predicts whether a control is read-only when its mode control is at mode. present is whether it
// is read-only now, and it is the answer for kinds and properties with no rule here. A control
// with no mode control is never read-only by this rule.
bool ControlLoad::ReadOnlyIn(const Control& control, int64_t mode, bool present)
{
    if (control.modeControl.empty())
        return false;
    switch (control.kind) {
    case Control::Kind::Uvc:
        // The value of an automatic mode is the camera's while that mode is on.
        return mode != 0;
    case Control::Kind::Isp:
        switch (control.property) {
        case ISP_IMAGE_EXPOSURE_TIME:
            return mode == 1;  // automatic exposure
        case ISP_IMAGE_EXPOSURE_GAIN:
            return mode == 1 || mode == 2;  // automatic exposure or automatic gain
        case ISP_IMAGE_EXPOSURE_MIN_TIME:
        case ISP_IMAGE_EXPOSURE_MAX_TIME:
            return mode != 1;  // the limits of automatic exposure only
        case ISP_IMAGE_WHITEBALANCE_TEMPERATURE:
            return mode == 1;  // automatic white balance
        default:
            return present;
        }
    default:
        return present;
    }
}

std::optional<ControlLoad::Blocker> ControlLoad::ReadOnlyAt(const CameraControls& controls, const Values& values,
                                                            size_t index)
{
    // require resolves the given name to the camera's control. The mode control is looked up only
    // if one is named, and find may still return null.
    const Control& control = controls.require(values[index].first);
    const Control* mode = control.modeControl.empty() ? nullptr : controls.find(control.modeControl);
    if (mode == nullptr) {
        // Read-only with no mode to change it: the camera sets the value itself now.
        if (control.readOnly)
            return Blocker{"", 0, false};
        return std::nullopt;
    }
    // The last value given for the mode control before this one, else the camera's present mode.
    const int64_t* set = nullptr;
    // The last earlier assignment wins. Names compare through Normal, so a differently written
    // name of the mode control still matches.
    for (size_t i = 0; i < index; ++i)
        if (CameraControls::Normal(values[i].first) == CameraControls::Normal(mode->name))
            set = &values[i].second;
    const int64_t leaves = set != nullptr ? *set : mode->value;
    // When the planned mode equals the camera's present one, the present read-only flag stands;
    // only a change of mode is predicted. Example: exposure time is read-only under mode 1, and an
    // earlier value sets the mode to 0. Then leaves is 0, ReadOnlyIn returns 0 == 1, which is
    // false, and no blocker is returned.
    const bool readOnly = leaves == mode->value ? control.readOnly : ReadOnlyIn(control, leaves, control.readOnly);
    if (!readOnly)
        return std::nullopt;
    // planned records whether the blocking mode came from the loaded values or from the camera; it
    // picks the wording in Judge.
    return Blocker{mode->name, leaves, set != nullptr};
}

ControlLoad::Values ControlLoad::KeepReadings(const CameraControls& controls, Values& values)
{
    Values kept;
    Values written;
    for (const auto& [name, value] : values) {
        const Control& control = controls.require(name);
        // A value is kept only when it is both out of range and equal to what the camera reads,
        // such as a reading outside the writable range loaded back unchanged. Any other value,
        // including an out-of-range one that differs, stays to be written and checked.
        if (!control.inRange(value) && control.value == value)
            kept.emplace_back(name, value);
        else
            written.emplace_back(name, value);
    }
    // values is replaced by the ones to write, and the kept ones are returned.
    values = std::move(written);
    return kept;
}

void ControlLoad::Judge(const CameraControls& controls, const Values& values, const Source& source)
{
    // Every range is checked before any read-only rule, so an out-of-range value is refused first
    // wherever it sits in the list.
    for (const auto& [name, value] : values)
        CameraControls::CheckRange(controls.require(name), value);
    for (size_t i = 0; i < values.size(); ++i) {
        const std::optional<Blocker> blocker = ReadOnlyAt(controls, values, i);
        if (!blocker)
            continue;
        const std::string& name = controls.require(values[i].first).name;
        // An empty mode control name means the control is read-only with no mode to change it.
        if (blocker->modeControl.empty())
            throw CommandError(kExitRefused, "refused " + source.what + ": " + name +
                                                 " is read-only now: the camera sets it itself; nothing was written");
        throw CommandError(kExitRefused, "refused " + source.what + ": " + name +
                                             " is read-only while " + blocker->modeControl + " is " +
                                             std::to_string(blocker->mode) +
                                             (blocker->planned ? ", which " + source.setter + " sets"
                                                               : std::string(", as the camera has it now")) +
                                             "; nothing was written");
    }
}

ControlLoad::Values ControlLoad::ModesFirst(const CameraControls& controls, const Values& values)
{
    Values ordered;
    // Two passes over the camera's control order, mode-setting controls first, each value renamed
    // to the camera's name. A value matching no control is left out, and repeated values for one
    // control keep their given order.
    for (const bool modes : {true, false}) {
        for (const Control& control : controls.all()) {
            if (controls.setsMode(control.name) != modes)
                continue;
            for (const auto& [name, value] : values)
                if (CameraControls::Normal(name) == CameraControls::Normal(control.name))
                    ordered.emplace_back(control.name, value);
        }
    }
    return ordered;
}

std::string ControlLoad::PutBack(CameraControls& controls, const std::vector<Written>& written)
{
    // The mode controls last: the values they govern are writable until then.
    std::vector<Written> order(written.rbegin(), written.rend());
    // Restores run in the reverse of the writing order. stable_partition then moves the mode
    // controls to the end, keeping that reverse order within each group. For written gain, mode,
    // exposure, the order becomes exposure, gain, mode.
    std::stable_partition(order.begin(), order.end(), [](const Written& w) { return !w.setsMode; });
    std::string back, notBack;
    for (const Written& w : order) {
        // A failed restore is noted and the remaining restores still run; errors that are not
        // CommandError propagate.
        try {
            controls.write(w.name, w.before);
            back += (back.empty() ? "" : ", ") + Assignment(w.name, w.before);
        } catch (const CommandError& error) {
            notBack += (notBack.empty() ? "" : "; ") + Assignment(w.name, w.before) + " (" + error.what() + ")";
        }
    }
    std::string text = "; put back " + (back.empty() ? std::string("nothing") : back);
    if (!notBack.empty())
        text += "; could not put back " + notBack;
    // Appended to the failure message, e.g. "; put back gain=5, mode=1; could not put back
    // exposure=10 (reason)".
    return text;
}

std::vector<Control> ControlLoad::Apply(CameraControls& controls, const Values& values)
{
    std::vector<Written> written;
    // If nothing has been written yet, the original status and message stand; otherwise the status
    // becomes kExitFailed and the message gains the put-back text.
    const auto fail = [&](const CommandError& error) {
        if (written.empty())
            return CommandError(error.exitStatus(), error.what());
        return CommandError(kExitFailed, std::string(error.what()) + PutBack(controls, written));
    };
    for (const auto& [name, value] : values) {
        // Copied before put, so the old value survives the write.
        const Control before = controls.require(name);
        try {
            controls.put(name, value);
        } catch (const CommandError& error) {
            throw fail(error);
        }
        // Recorded after put succeeds but before the read-back, so a value that reads back wrong
        // is still restored.
        written.push_back({before.name, before.value, controls.setsMode(before.name)});
        try {
            controls.readBack(name, value);
        } catch (const CommandError& error) {
            throw fail(error);
        }
    }
    // A value that did not hold (a later write changed it) is a failure too.
    controls.reread();
    std::vector<Control> now;
    for (const auto& [name, value] : values) {
        const Control* control = controls.find(name);
        // A control missing after the reread, or any value that differs, fails the whole load and
        // restores everything written.
        if (control == nullptr || control->value != value)
            throw fail(CommandError(kExitFailed, (control ? control->name : name) + " reads " +
                                                     (control ? std::to_string(control->value) : std::string("nothing")) +
                                                     " after " + std::to_string(value) + " was loaded"));
        now.push_back(*control);
    }
    return now;
}

}  // namespace kavelo
