/*
 * Parses a wanted frame rate into a whole number of frames over a whole number of seconds and
 * compares it with a driver's frame interval. Parse keeps "N/D" exactly as given and marks it with
 * decimals -1. It turns "D.F" into an integer over a power of ten and records how many fraction
 * digits there were. matches then compares the interval in 64-bit integers, either exactly by
 * cross-multiplying or after rounding the interval's rate to the recorded decimals.
 */
#include "camera/FrameRateWanted.h"

#include <cctype>

namespace kavelo {

namespace {

// Nine digits keep every parsed number below 10^9, so the products in matches stay far inside 64
// bits.
constexpr size_t kMostDigits = 9;

// A whole decimal number of one to nine digits.
std::optional<uint64_t> Digits(const std::string& text)
{
    if (text.empty() || text.size() > kMostDigits)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

}  // namespace

std::optional<FrameRateWanted> FrameRateWanted::Parse(const std::string& text)
{
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        const auto numerator = Digits(text.substr(0, slash));
        const auto denominator = Digits(text.substr(slash + 1));
        if (!numerator || !denominator || *numerator == 0 || *denominator == 0)
            return std::nullopt;
        // The fraction is not reduced: "30000/1001" stays 30000 over 1001, and matches compares it
        // by cross-multiplication.
        return FrameRateWanted(*numerator, *denominator, -1);
    }
    const size_t point = text.find('.');
    if (point == std::string::npos)
        return std::nullopt;
    const std::string fraction = text.substr(point + 1);
    const auto whole = Digits(text.substr(0, point));
    const auto decimals = Digits(fraction);
    if (!whole || !decimals || fraction.size() > 3)
        return std::nullopt;
    // Example: "29.97" gives whole 29, decimals 97 and scale 100, so scaled is 2997 with 2
    // decimals. "30." leaves an empty fraction, which Digits refuses.
    uint64_t scale = 1;
    for (size_t i = 0; i < fraction.size(); ++i)
        scale *= 10;
    const uint64_t scaled = *whole * scale + *decimals;
    if (scaled == 0)
        return std::nullopt;
    return FrameRateWanted(scaled, scale, static_cast<int>(fraction.size()));
}

bool FrameRateWanted::matches(const KvFrameInterval& interval) const
{
    // A zero numerator would divide by zero in the rounding below.
    if (interval.numerator == 0 || interval.denominator == 0)
        return false;
    // The interval's rate is denominator/numerator frames per second.
    if (decimals_ < 0)
        return uint64_t{interval.denominator} * denominator_ == numerator_ * interval.numerator;
    // Rounded half up to the asked decimals: round(rate * scale) = floor((2 * d * scale + n) / (2 * n)).
    const uint64_t scale = denominator_;
    // Trace for 1001/30000 at scale 100: (6000000 + 1001) / 2002 = 2997, which matches "29.97".
    const uint64_t rounded = (2 * uint64_t{interval.denominator} * scale + interval.numerator) /
                             (2 * uint64_t{interval.numerator});
    return rounded == numerator_;
}

}  // namespace kavelo
