/*
 * Turns what the element is asked to write into SrcControlWriter values and hands them to one
 * writer over the open camera. Each field of the structure becomes a value by its GType: integers
 * and booleans become numbers, and a double counts only when it is whole and fits an int64. A
 * string is parsed as a decimal number or the default word, and anything else is Malformed with
 * its serialized text. WriteAll turns any exception from opening the controls or writing them into
 * one warning, while ApplyFile rethrows the file's own errors as SelectError.
 */
#include "SrcControls.h"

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

#include "SrcControlWriter.h"
#include "CameraControls.h"
#include "SelectError.h"
#include "ControlFile.h"

namespace kavelo {

namespace {

using Wanted = SrcControlWriter::Value;

Wanted Number(const std::string& name, int64_t value)
{
    return {name, std::to_string(value), Wanted::Kind::Number, value};
}

// A string value: a decimal whole number with an optional sign, or the word for the default.
Wanted FromText(const std::string& name, const std::string& text)
{
    if (text == SrcControlWriter::kDefaultWord)
        return {name, text, Wanted::Kind::Default, 0};
    // digits is where the digits must begin: 1 past a leading sign, else 0. So "-" alone or "+12a"
    // is Malformed, while "-12" passes on to strtoll.
    const size_t digits = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (text.size() == digits || text.find_first_not_of("0123456789", digits) != std::string::npos)
        return {name, text, Wanted::Kind::Malformed, 0};
    // strtoll reports overflow only through errno, so errno is cleared first;
    // "99999999999999999999" sets ERANGE and becomes Outside instead of a clamped maximum.
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (errno == ERANGE)
        return {name, text, Wanted::Kind::Outside, 0};
    return {name, text, Wanted::Kind::Number, static_cast<int64_t>(value)};
}

Wanted FromUnsigned(const std::string& name, uint64_t value)
{
    // A value above INT64_MAX, such as 2^63, cannot be held in Number's int64_t and is Outside,
    // shown by its own digits.
    if (value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return {name, std::to_string(value), Wanted::Kind::Outside, 0};
    return Number(name, static_cast<int64_t>(value));
}

// A number too large for an int reaches a GstStructure parsed from text as a double.
Wanted FromDouble(const std::string& name, double value, const std::string& text)
{
    // NaN, infinities and fractions such as 1.5 are Malformed; 3.0 passes on as 3.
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
    // A value that cannot be serialized is shown by its type name in parentheses, so a warning
    // still has a text.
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
        // The text is "true" or "false" so a warning shows the boolean as given, while 1 or 0 is
        // what gets written.
        return {name, on ? "true" : "false", Wanted::Kind::Number, on ? 1 : 0};
    }
    if (type == G_TYPE_DOUBLE)
        return FromDouble(name, g_value_get_double(value), Serialized(value));
    if (type == G_TYPE_FLOAT)
        return FromDouble(name, g_value_get_float(value), Serialized(value));
    if (type == G_TYPE_STRING) {
        const gchar* text = g_value_get_string(value);
        // A null string is read as empty, which FromText finds Malformed.
        return FromText(name, text != nullptr ? text : "");
    }
    // Any other type, such as a list or a fraction, is refused as Malformed.
    return {name, Serialized(value), Wanted::Kind::Malformed, 0};
}

std::vector<std::string> WriteAll(const CameraEntry& camera, const std::vector<Wanted>& wanted)
{
    // With no values the camera's controls are never opened.
    if (wanted.empty())
        return {};
    try {
        // The controls are opened inside the try, so a camera whose controls cannot be read yields
        // one warning instead of an exception.
        CameraControls controls(camera.camera, camera.makerCamera);
        return SrcControlWriter(controls).write(wanted);
    } catch (const std::exception& error) {
        return {"the controls of " + CameraCatalog::Describe(camera) + " cannot be written: " + error.what()};
    } catch (...) {
        return {"the controls of " + CameraCatalog::Describe(camera) + " cannot be written"};
    }
}

// The file's refusal as this element gives it: kavelo's advice to use --force has no place here.
SelectError WithoutForce(const SelectError& error)
{
    static const std::string kForce = "; --force loads it anyway";
    std::string message = error.what();
    // Only a message ending exactly in the suffix is trimmed; the error's kind is kept.
    if (message.size() >= kForce.size() && message.compare(message.size() - kForce.size(), kForce.size(), kForce) == 0)
        message.erase(message.size() - kForce.size());
    return SelectError(error.kind(), message);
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
            // Field names pass on as given; the writer's lookup matches them to the camera's
            // controls.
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
    } catch (const SelectError& error) {
        // The file's own refusals keep their kind; any other exception becomes Failed and names
        // the path.
        throw WithoutForce(error);
    } catch (const std::exception& error) {
        throw SelectError(SelectError::Kind::Failed, "cannot read " + path + ": " + error.what());
    }
    return WriteAll(camera, wanted);
}

}  // namespace kavelo
