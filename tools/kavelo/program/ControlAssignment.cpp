/*
 * Splits NAME=VALUE at its first '=' and keeps the name as written. The value becomes a 64-bit
 * whole number through NumberText, or stays empty when it is ControlDefaults::kWord. Malformed
 * text and numbers beyond 64 bits fail with different exit statuses.
 */
#include "program/ControlAssignment.h"

#include <limits>

#include "camera/ControlDefaults.h"
#include "common/CommandError.h"
#include "program/NumberText.h"

namespace kavelo {

namespace {

int64_t ParseValue(const std::string& name, const std::string& text)
{
    // The bounds are the whole int64 range, so Outside means only a number beyond 64 bits. Any
    // other verdict that is not Number is a usage error.
    const NumberText::Whole whole =
        NumberText::ReadWhole(text, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    if (whole.verdict == NumberText::Verdict::Outside)
        throw CommandError(kExitRefused, "the value of " + name + ", " + text +
                                             ", is outside the range of every control; nothing was written");
    if (whole.verdict != NumberText::Verdict::Number)
        throw CommandError(kExitUsage, "the value of " + name + " is \"" + text +
                                           "\", not a whole number (write it as in kavelo set Brightness=5)");
    return whole.value;
}

}  // namespace

ControlAssignment ControlAssignment::Parse(const std::string& text)
{
    const auto equals = text.find('=');
    // "=5" is refused for its empty name. Because the split is at the first '=', "A=B=3" gives
    // name "A" and value "B=3", which then fails as no number.
    if (equals == std::string::npos || equals == 0)
        throw CommandError(kExitUsage, "\"" + text + "\" is no NAME=VALUE (as in kavelo set Brightness=5)");
    ControlAssignment assignment;
    assignment.name = text.substr(0, equals);
    const std::string value = text.substr(equals + 1);
    if (value != ControlDefaults::kWord)
        assignment.value = ParseValue(assignment.name, value);
    return assignment;
}

}  // namespace kavelo
