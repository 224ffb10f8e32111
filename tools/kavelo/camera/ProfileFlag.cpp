/*
 * Converts the on-sensor profile flag between its numbers 0 to 2 and their names. Parse first
 * compares a normalised form of the text with each name and with the alias "enable_and_save". Only
 * then does it read the original text as a number, with errors that tell a word apart from a
 * number out of range.
 */
#include "camera/ProfileFlag.h"

#include <cctype>

#include "common/CommandError.h"
#include "program/NumberText.h"

namespace kavelo {

namespace {

// A flag value is used as the index into this array.
const char* const kNames[] = {"disabled", "enabled", "enabled_and_save"};

std::string Normal(const std::string& text)
{
    std::string normal;
    // Example: "Enabled And-Save" becomes "enabled_and_save".
    for (const char c : text)
        normal += c == '-' || c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return normal;
}

}  // namespace

std::optional<std::string> ProfileFlag::Name(int flag)
{
    // Any other byte has no name, and Describe prints "(no known flag)" for it.
    if (flag < 0 || flag > 2)
        return std::nullopt;
    return std::string(kNames[flag]);
}

std::string ProfileFlag::Describe(int flag)
{
    const auto name = Name(flag);
    return name ? *name + " (" + std::to_string(flag) + ")" : std::to_string(flag) + " (no known flag)";
}

KV_OSP_PROFILE_FLAG ProfileFlag::Parse(const std::string& text)
{
    const std::string normal = Normal(text);
    for (int flag = 0; flag <= 2; ++flag)
        if (normal == kNames[flag])
            return static_cast<KV_OSP_PROFILE_FLAG>(flag);
    if (normal == "enable_and_save")  // as the control tool shows it
        return ENABLED_AND_SAVE;
    // Example: "3" reads as Outside and is refused with kExitRefused, while "on" is Malformed and
    // is a usage error.
    const NumberText::Whole number = NumberText::ReadWhole(text, 0, 2);
    if (number.verdict == NumberText::Verdict::Malformed)
        throw CommandError(kExitUsage, "\"" + text + "\" is no profile flag: give disabled, enabled, enabled_and_save "
                                                     "or 0, 1, 2");
    if (number.verdict == NumberText::Verdict::Outside)
        throw CommandError(kExitRefused, "the profile flag " + text + " is out of range: 0 to 2");
    return static_cast<KV_OSP_PROFILE_FLAG>(number.value);
}

}  // namespace kavelo
