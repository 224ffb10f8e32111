// A frame rate asked for with decimals ("29.97") or as a fraction of frames per second
// ("30000/1001"), matched against a driver's frame interval.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KaveloSDK.h"

namespace kavelo {

class FrameRateWanted {
public:
    // "D.F" with one to three decimals, or "N/D" with whole numbers, the rate not 0; nullopt for
    // any other text (a whole number included: that is matched against the whole rate).
    static std::optional<FrameRateWanted> Parse(const std::string& text);

    // Decimals: the interval's rate rounded to as many decimals equals the one asked for
    // (1001/30000 is 29.97 and 29.970, not 29.96 or 30.0). A fraction: the same rate exactly.
    bool matches(const KvFrameInterval& interval) const;

private:
    FrameRateWanted(uint64_t numerator, uint64_t denominator, int decimals)
        : numerator_(numerator), denominator_(denominator), decimals_(decimals)
    {
    }

    uint64_t numerator_;    // frames ...
    uint64_t denominator_;  // ... per this many seconds
    int decimals_;          // of a decimal rate; -1 for a fraction
};

}  // namespace kavelo
