#include "SrcControlWriter.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "SelectError.h"

namespace kavelo {

namespace {

std::string Range(const Control& control)
{
    return std::to_string(control.minimum) + ".." + std::to_string(control.maximum);
}

std::string Refused(const std::string& name, const std::string& text, const std::string& why)
{
    return name + "=" + text + " refused: " + why;
}

// The control's range, closing a refusal.
std::string RangeNote(const Control& control)
{
    return " (range " + Range(control) + ")";
}

}  // namespace

std::vector<std::string> SrcControlWriter::write(const std::vector<Value>& wanted)
{
    std::vector<Planned> planned;
    for (size_t given = 0; given < wanted.size(); ++given)
        plan(wanted[given], given, planned);
    std::vector<Planned> written;
    for (const Planned& value : modesFirst(planned))
        if (writeOne(value))
            written.push_back(value);
    if (!written.empty())
        checkHeld(written);
    std::stable_sort(warnings_.begin(), warnings_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> texts;
    for (auto& [given, text] : warnings_)
        texts.push_back(std::move(text));
    return texts;
}

// The number to write for `value`, the `given`th, added to `planned`; a warning instead when
// there is none. A control given twice counts once, as first given.
void SrcControlWriter::plan(const Value& value, size_t given, std::vector<Planned>& planned)
{
    const Control* control = controls_.find(value.name);
    if (control == nullptr) {
        const std::string known = controls_.all().empty() ? std::string("none") : controls_.names();
        warn(given, Refused(value.name, value.text,
                            "the camera has no control \"" + value.name + "\"; it has: " + known));
        return;
    }
    for (const auto& [name, text] : seen_) {
        if (name == control->name) {
            warn(given, Refused(value.name, value.text, control->name + " is given twice; only the first, " +
                                                            name + "=" + text + ", counts"));
            return;
        }
    }
    seen_.emplace_back(control->name, value.text);
    switch (value.kind) {
    case Value::Kind::Number:
        if (value.number < control->minimum || value.number > control->maximum)
            warn(given, Refused(control->name, value.text, "range " + Range(*control)));
        else
            planned.push_back({control->name, value.text, value.number, given});
        return;
    case Value::Kind::Default:
        if (control->defaultValue)
            planned.push_back({control->name, value.text, *control->defaultValue, given});
        else
            warn(given, Refused(control->name, value.text, "the camera gives no default for it" + RangeNote(*control)));
        return;
    case Value::Kind::Outside:
        warn(given, Refused(control->name, value.text, "range " + Range(*control)));
        return;
    case Value::Kind::Malformed:
        warn(given, Refused(control->name, value.text, "not a whole number" + RangeNote(*control)));
        return;
    }
}

// The controls that set a mode first, so that the controls they govern are judged in the mode
// asked for; each group in the order given.
std::vector<SrcControlWriter::Planned> SrcControlWriter::modesFirst(const std::vector<Planned>& planned) const
{
    std::vector<Planned> ordered;
    for (const bool modes : {true, false})
        for (const Planned& value : planned)
            if (controls_.setsMode(value.name) == modes)
                ordered.push_back(value);
    return ordered;
}

// Writes and reads back one value; false, with a warning, when the camera does not hold it.
bool SrcControlWriter::writeOne(const Planned& value)
{
    const Control* found = controls_.find(value.name);
    if (found == nullptr)
        return false;
    const Control control = *found;
    const std::string shown =
        value.text == kDefaultWord ? value.text + " (" + std::to_string(value.value) + ")" : value.text;
    if (value.value < control.minimum || value.value > control.maximum) {
        warn(value.given, Refused(control.name, shown, "range " + Range(control)));  // a default outside its range
        return false;
    }
    if (control.readOnly) {
        warn(value.given, Refused(control.name, shown, "read-only " + modeText(control) + RangeNote(control)));
        return false;
    }
    try {
        controls_.put(control.name, value.value);
    } catch (const SelectError&) {
        warn(value.given, Refused(control.name, shown, "the camera did not take it" + RangeNote(control)));
        return false;
    }
    try {
        controls_.readBack(control.name, value.value);
    } catch (const SelectError&) {
        // Read again: a control that cannot be read is left out of the list.
        controls_.reread();
        const Control* now = controls_.find(control.name);
        const std::string why = now != nullptr ? "the camera did not take it: it reads " + std::to_string(now->value)
                                               : std::string("it cannot be read back");
        warn(value.given, Refused(control.name, shown, why + RangeNote(control)));
        return false;
    }
    return true;
}

// "while Exposure_Mode is 1"; "in the camera's present mode" for a control no other governs.
std::string SrcControlWriter::modeText(const Control& control) const
{
    if (control.modeControl.empty())
        return "in the camera's present mode";
    const Control* mode = controls_.find(control.modeControl);
    return "while " + control.modeControl + (mode ? " is " + std::to_string(mode->value) : std::string(" is as it is"));
}

// Each control written read again: a value a later write changed is named. (Not every control:
// the time of a write grows with the controls written, not with those the camera has, and a
// stream that waits for it loses no frame.)
void SrcControlWriter::checkHeld(const std::vector<Planned>& written)
{
    for (const Planned& value : written) {
        try {
            controls_.readBack(value.name, value.value);
        } catch (const SelectError&) {
            // A read that fails leaves the value read back after the write; any other is the camera's.
            const Control* control = controls_.find(value.name);
            if (control == nullptr || control->value == value.value)
                warn(value.given, value.name + "=" + value.text + " did not hold: it can no longer be read");
            else
                warn(value.given, value.name + "=" + value.text + " did not hold: it reads " +
                                      std::to_string(control->value) + " once every value was written" +
                                      RangeNote(*control));
        }
    }
}

}  // namespace kavelo
