#include "SrcControls.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/CameraControls.h"
#include "common/ControlFile.h"
#include "common/CommandError.h"

namespace kavelo {

namespace {

// The word that stands for the camera's default of a control, as in `kavelo set NAME=default`.
constexpr const char* kDefaultWord = "default";

// One value asked for, before the camera is asked about it.
struct Wanted {
    enum class Kind { Number, Default, Outside, Malformed };

    std::string name;  // as given
    std::string text;  // the value as given, for the warnings
    Kind kind = Kind::Malformed;
    int64_t number = 0;  // for Number
};

// A value ready to write: the control's own name and the number, and where it was given.
struct Planned {
    std::string name;
    std::string text;
    int64_t value = 0;
    size_t given = 0;
};

Wanted Number(const std::string& name, int64_t value)
{
    return {name, std::to_string(value), Wanted::Kind::Number, value};
}

// A string value: a decimal whole number with an optional sign, or the word for the default.
Wanted FromText(const std::string& name, const std::string& text)
{
    if (text == kDefaultWord)
        return {name, text, Wanted::Kind::Default, 0};
    const size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return {name, text, Wanted::Kind::Malformed, 0};
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return {name, text, Wanted::Kind::Outside, 0};
    return {name, text, Wanted::Kind::Number, static_cast<int64_t>(value)};
}

Wanted FromUnsigned(const std::string& name, uint64_t value)
{
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return {name, std::to_string(value), Wanted::Kind::Outside, 0};
    return Number(name, static_cast<int64_t>(value));
}

// A number too large for an int reaches a GstStructure parsed from text as a double.
Wanted FromDouble(const std::string& name, double value, const std::string& text)
{
    if (!std::isfinite(value) || std::trunc(value) != value)
        return {name, text, Wanted::Kind::Malformed, 0};
    // 2^63 is the first double beyond int64_t.
    if (value >= 9223372036854775808.0 || value < -9223372036854775808.0)
        return {name, text, Wanted::Kind::Outside, 0};
    return Number(name, static_cast<int64_t>(value));
}

std::string Serialized(const GValue* value)
{
    gchar* text = gst_value_serialize(value);
    if (text == nullptr)
        return "(" + std::string(G_VALUE_TYPE_NAME(value)) + ")";
    std::string copy(text);
    g_free(text);
    return copy;
}

Wanted FromValue(const std::string& name, const GValue* value)
{
    const GType type = G_VALUE_TYPE(value);
    if (type == G_TYPE_INT)
        return Number(name, g_value_get_int(value));
    if (type == G_TYPE_UINT)
        return Number(name, g_value_get_uint(value));
    if (type == G_TYPE_INT64)
        return Number(name, g_value_get_int64(value));
    if (type == G_TYPE_UINT64)
        return FromUnsigned(name, g_value_get_uint64(value));
    if (type == G_TYPE_LONG)
        return Number(name, g_value_get_long(value));
    if (type == G_TYPE_ULONG)
        return FromUnsigned(name, g_value_get_ulong(value));
    if (type == G_TYPE_BOOLEAN) {
        const bool on = g_value_get_boolean(value);
        return {name, on ? "true" : "false", Wanted::Kind::Number, on ? 1 : 0};
    }
    if (type == G_TYPE_DOUBLE)
        return FromDouble(name, g_value_get_double(value), Serialized(value));
    if (type == G_TYPE_FLOAT)
        return FromDouble(name, g_value_get_float(value), Serialized(value));
    if (type == G_TYPE_STRING) {
        const gchar* text = g_value_get_string(value);
        return FromText(name, text != nullptr ? text : "");
    }
    return {name, Serialized(value), Wanted::Kind::Malformed, 0};
}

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

class Writer {
public:
    explicit Writer(CameraControls& controls) : controls_(controls) {}

    // The warnings in the order the values were given.
    std::vector<std::string> write(const std::vector<Wanted>& wanted)
    {
        std::vector<Planned> planned;
        for (size_t given = 0; given < wanted.size(); ++given)
            plan(wanted[given], given, planned);
        std::vector<Planned> written;
        for (const Planned& value : ModesFirst(planned))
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

private:
    // The number to write for `value`, the `given`th, added to `planned`; a warning instead when
    // there is none. A control given twice counts once, as first given.
    void plan(const Wanted& value, size_t given, std::vector<Planned>& planned)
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
        case Wanted::Kind::Number:
            if (value.number < control->minimum || value.number > control->maximum)
                warn(given, Refused(control->name, value.text, "range " + Range(*control)));
            else
                planned.push_back({control->name, value.text, value.number, given});
            return;
        case Wanted::Kind::Default:
            if (control->defaultValue)
                planned.push_back({control->name, value.text, *control->defaultValue, given});
            else
                warn(given, Refused(control->name, value.text, "the camera gives no default for it" + RangeNote(*control)));
            return;
        case Wanted::Kind::Outside:
            warn(given, Refused(control->name, value.text, "range " + Range(*control)));
            return;
        case Wanted::Kind::Malformed:
            warn(given, Refused(control->name, value.text, "not a whole number" + RangeNote(*control)));
            return;
        }
    }

    // The controls that set a mode first, so that the controls they govern are judged in the mode
    // asked for; each group in the order given.
    std::vector<Planned> ModesFirst(const std::vector<Planned>& planned) const
    {
        std::vector<Planned> ordered;
        for (const bool modes : {true, false})
            for (const Planned& value : planned)
                if (controls_.setsMode(value.name) == modes)
                    ordered.push_back(value);
        return ordered;
    }

    // Writes and reads back one value; false, with a warning, when the camera does not hold it.
    bool writeOne(const Planned& value)
    {
        const Control* found = controls_.find(value.name);
        if (found == nullptr)
            return false;
        const Control control = *found;
        const std::string shown = value.text == kDefaultWord ? value.text + " (" + std::to_string(value.value) + ")"
                                                                        : value.text;
        if (value.value < control.minimum || value.value > control.maximum) {
            warn(value.given, Refused(control.name, shown, "range " + Range(control)));  // a default outside its range
            return false;
        }
        if (control.readOnly) {
            warn(value.given, Refused(control.name, shown, "read-only while " + ModeText(control) + RangeNote(control)));
            return false;
        }
        try {
            controls_.put(control.name, value.value);
        } catch (const CommandError&) {
            warn(value.given, Refused(control.name, shown, "the camera did not take it" + RangeNote(control)));
            return false;
        }
        try {
            controls_.readBack(control.name, value.value);
        } catch (const CommandError&) {
            // Read again: a control that cannot be read is left out of the list.
            controls_.reread();
            const Control* now = controls_.find(control.name);
            warn(value.given, Refused(control.name, shown,
                         (now != nullptr ? "the camera did not take it: it reads " + std::to_string(now->value)
                                         : std::string("it cannot be read back")) +
                             RangeNote(control)));
            return false;
        }
        return true;
    }

    // "Exposure_Mode is 1"; the control's mode control by name when the camera does not list it.
    std::string ModeText(const Control& control) const
    {
        if (control.modeControl.empty())
            return "the camera's present mode";
        const Control* mode = controls_.find(control.modeControl);
        return control.modeControl + (mode ? " is " + std::to_string(mode->value) : std::string(" is as it is"));
    }

    // Every control read again: a value a later write changed is named.
    void checkHeld(const std::vector<Planned>& written)
    {
        controls_.reread();
        for (const Planned& value : written) {
            const Control* control = controls_.find(value.name);
            if (control == nullptr)
                warn(value.given, value.name + "=" + value.text + " did not hold: the camera no longer lists " + value.name);
            else if (control->value != value.value)
                warn(value.given, value.name + "=" + value.text + " did not hold: it reads " + std::to_string(control->value) +
                     " once every value was written" + RangeNote(*control));
        }
    }

    void warn(size_t given, std::string text) { warnings_.emplace_back(given, std::move(text)); }

    CameraControls& controls_;
    std::vector<std::pair<std::string, std::string>> seen_;  // each control given: its name, the value's text
    std::vector<std::pair<size_t, std::string>> warnings_;   // where the value was given, the text
};

std::vector<std::string> WriteAll(const CameraEntry& camera, const std::vector<Wanted>& wanted)
{
    if (wanted.empty())
        return {};
    try {
        CameraControls controls(camera.camera, camera.makerCamera);
        return Writer(controls).write(wanted);
    } catch (const std::exception& error) {
        return {"the controls of " + CameraCatalog::Describe(camera) + " cannot be written: " + error.what()};
    } catch (...) {
        return {"the controls of " + CameraCatalog::Describe(camera) + " cannot be written"};
    }
}

// The file's refusal as this element gives it: kavelo's advice to use --force has no place here.
CommandError WithoutForce(const CommandError& error)
{
    static const std::string kForce = "; --force loads it anyway";
    std::string message = error.what();
    if (message.size() >= kForce.size() && message.compare(message.size() - kForce.size(), kForce.size(), kForce) == 0)
        message.erase(message.size() - kForce.size());
    return CommandError(error.exitStatus(), message);
}

}  // namespace

std::vector<std::string> SrcControls::Apply(const CameraEntry& camera, const GstStructure* controls)
{
    std::vector<Wanted> wanted;
    try {
        if (controls == nullptr)
            return {};
        const int fields = gst_structure_n_fields(controls);
        for (int i = 0; i < fields; ++i) {
            const gchar* name = gst_structure_nth_field_name(controls, static_cast<guint>(i));
            wanted.push_back(FromValue(name, gst_structure_get_value(controls, name)));
        }
    } catch (const std::exception& error) {
        return {std::string("the controls cannot be read: ") + error.what()};
    }
    return WriteAll(camera, wanted);
}

std::vector<std::string> SrcControls::ApplyFile(const CameraEntry& camera, const std::string& path)
{
    std::vector<Wanted> wanted;
    try {
        const ControlFile file = ControlFile::Read(path, camera, false);
        for (const auto& [name, value] : file.values())
            wanted.push_back(Number(name, value));
    } catch (const CommandError& error) {
        throw WithoutForce(error);
    } catch (const std::exception& error) {
        throw CommandError(kExitFailed, "cannot read " + path + ": " + error.what());
    }
    return WriteAll(camera, wanted);
}

}  // namespace kavelo
