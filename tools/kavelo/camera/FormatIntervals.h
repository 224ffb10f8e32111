// The frame interval of each entry of a camera's format list, as a fraction: the library's list
// gives whole frames per second, KvGetFrameIntervals the driver's fractions (1001/30000 for 29.97).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloSDK.h"

namespace kavelo {

struct EntryInterval {
    KvFrameInterval interval;                // the entry's interval; a range's shortest
    std::optional<KvFrameIntervals> range;   // the size's stepwise or continuous range, if it has one
};

class FormatIntervals {
public:
    using Allocator = rapidjson::Document::AllocatorType;

    // One element per entry of `formats`. The intervals of a format and size pair with its entries
    // in order; an entry whose rate its interval does not give (or whose size the camera answers
    // no intervals for) stays empty.
    static std::vector<std::optional<EntryInterval>> Of(const std::shared_ptr<KvCamera>& camera,
                                                        const std::vector<KvFormat>& formats);
    // "1/30 (30 fps)", "1001/30000 (29.97 fps)"; a range "stepwise 1/60 to 1/5 step 1/60 (60 to 5
    // fps)" or "continuous 1/120 to 1/1 (120 to 1 fps)"; "-" when unknown.
    static std::string Text(const std::optional<EntryInterval>& entry);
    // {"numerator": 1001, "denominator": 30000}
    static rapidjson::Value Json(const KvFrameInterval& interval, Allocator& allocator);
    // null for a discrete interval, else {"type": "stepwise"|"continuous", "min", "max", "step"}.
    static rapidjson::Value RangeJson(const std::optional<EntryInterval>& entry, Allocator& allocator);
    // Frames per second of an interval with up to three decimals ("29.97", "30"); "-" for a zero numerator.
    static std::string Fps(const KvFrameInterval& interval);
};

}  // namespace kavelo
