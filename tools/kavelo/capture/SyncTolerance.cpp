/*
 * Reads the --sync tolerance as a number followed by a unit, in nanoseconds, and formats one in
 * milliseconds for messages. Parse tries the unit suffixes in table order, throwing a usage
 * CommandError for a number out of range, one that rounds to 0 ns, one with no unit, or text with
 * no number at all.
 */
#include "capture/SyncTolerance.h"

#include <cmath>
#include <cstdio>

#include "common/CommandError.h"
#include "program/NumberText.h"

namespace kavelo {

namespace {

struct ToleranceUnit {
    const char* suffix;
    int64_t ns;
};

// Longest suffix first: "ms" before "s".
const ToleranceUnit kToleranceUnits[] = {{"ns", 1}, {"us", 1000}, {"\xC2\xB5s", 1000}, {"ms", 1000000},
                                         {"s", 1000000000}};

bool EndsWith(const std::string& text, const std::string& end)
{
    // Strictly longer, so a bare suffix such as "ms" never matches and something must come before
    // it.
    return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

CommandError NoTolerance(const std::string& text, const std::string& why)
{
    return CommandError(kExitUsage, "--sync: \"" + text + "\" is no tolerance: " + why +
                                        " (a time with its unit, more than 0 and at most 10 s: 5ms, 500us, "
                                        "0.01s, 250000ns)");
}

}  // namespace

int64_t SyncTolerance::Parse(const std::string& text)
{
    for (const ToleranceUnit& unit : kToleranceUnits) {
        if (!EndsWith(text, unit.suffix))
            continue;
        const std::string number = text.substr(0, text.size() - std::string(unit.suffix).size());
        double value = 0;
        // The upper bound is kMostNs expressed in the unit, so the range check is the same for
        // every unit.
        const double most = static_cast<double>(kMostNs) / static_cast<double>(unit.ns);
        const NumberText::Verdict verdict = NumberText::ReadDecimal(number, 0, most, value);
        // "5ms" also ends in "s": if "ms" did not apply, the shorter suffix gets its try, and "5m"
        // then fails the same way.
        if (verdict == NumberText::Verdict::Malformed)
            continue;  // "5 ms", "ms": no number before this unit, and none before a shorter one
        if (verdict == NumberText::Verdict::Outside)
            throw NoTolerance(text, "outside the range");
        // For example "0.01s" gives 0.01 times 1,000,000,000, which is 10,000,000 ns.
        const auto ns = static_cast<int64_t>(std::llround(value * static_cast<double>(unit.ns)));
        // A value such as "0.0001ns" passes the range check but rounds to 0 here.
        if (ns <= 0)
            throw NoTolerance(text, "not more than 0 ns");
        return ns;
    }
    double plain = 0;
    // Text with no known unit that is still a number, such as "5", gets the message that a unit is
    // needed.
    if (NumberText::ReadDecimal(text, -1e300, 1e300, plain) == NumberText::Verdict::Number)
        throw NoTolerance(text, "a unit is needed");
    throw NoTolerance(text, "no time");
}

std::string SyncTolerance::Text(int64_t ns)
{
    char text[64];
    // Three decimals of milliseconds: 41000 ns prints as "0.041 ms".
    std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

}  // namespace kavelo
