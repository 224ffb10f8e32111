// The tolerance of `capture --sync[=TOLERANCE]`: a time with its unit, "5ms", "500us", "0.01s",
// "250000ns" (also "µs"); a decimal number (a fraction too, no exponent, no space) more than 0 and
// at most 10 s. A number without a unit is refused: seconds (as --duration takes them) and
// milliseconds (as frame times are told) are both read into it.
#pragma once

#include <cstdint>
#include <string>

namespace kavelo {

class SyncTolerance {
public:
    static constexpr int64_t kMostNs = 10000000000;

    // The tolerance in nanoseconds. Throws CommandError (kExitUsage) naming the text and the form.
    static int64_t Parse(const std::string& text);
    // Half the longest of the frame intervals (ns), the default: frames of one moment lie closer
    // than half an interval of the slowest camera.
    static int64_t Default(int64_t longestIntervalNs) { return longestIntervalNs / 2; }
    // Milliseconds to the microsecond: "16.667 ms".
    static std::string Text(int64_t ns);
};

}  // namespace kavelo
