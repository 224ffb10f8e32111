/*
 * Pairs each entry of a camera's format list with its frame interval, and renders intervals as
 * text and JSON. Of asks the driver once for each format and size, caching the answer in a map. It
 * then hands that size's discrete intervals to its entries in list order, checking each against
 * the entry's whole rate. A stepwise or continuous range goes to every entry of its size, with the
 * range's minimum as the interval.
 */
#include "camera/FormatIntervals.h"

#include <cstdio>
#include <map>
#include <tuple>

#include "output/JsonObject.h"

namespace kavelo {

namespace {

using SizeKey = std::tuple<int, int, int>;

// The intervals of one format and size, and how many of its entries have been paired so far.
struct SizeIntervals {
    // known is false when the driver query failed; paired counts the entries of this size already
    // handled, which is also the position of the next discrete interval.
    bool known = false;
    KvFrameIntervals intervals;
    size_t paired = 0;
};

// Whole frames per second as the format list gives them: rounded down, 0 for no rate.
uint32_t WholeRate(const KvFrameInterval& interval)
{
    // An interval is seconds per frame, so 1/30 gives 30 and 1001/30000 gives 29, because the
    // division rounds down.
    return interval.numerator == 0 ? 0 : interval.denominator / interval.numerator;
}

std::string Fraction(const KvFrameInterval& interval)
{
    return std::to_string(interval.numerator) + "/" + std::to_string(interval.denominator);
}

std::optional<EntryInterval> Pair(const KvFormat& format, SizeIntervals& size)
{
    if (!size.known)
        return std::nullopt;
    // Every entry of a size with a range shares the same range, with its minimum interval as the
    // entry's interval.
    if (size.intervals.type != KV_FRAME_INTERVAL_DISCRETE)
        return EntryInterval{size.intervals.min, size.intervals};
    // The position advances even when this entry gets no interval, so each later entry of the size
    // stays matched to the interval at its own position.
    const size_t position = size.paired++;
    if (position >= size.intervals.discrete.size())
        return std::nullopt;
    const KvFrameInterval& interval = size.intervals.discrete[position];
    // A whole rate that differs from the entry's listed rate gives the entry no interval rather
    // than a wrong one.
    if (WholeRate(interval) != format.framerate)
        return std::nullopt;
    return EntryInterval{interval, std::nullopt};
}

}  // namespace

std::vector<std::optional<EntryInterval>> FormatIntervals::Of(const std::shared_ptr<KvCamera>& camera,
                                                              const std::vector<KvFormat>& formats)
{
    std::map<SizeKey, SizeIntervals> sizes;
    std::vector<std::optional<EntryInterval>> entries;
    for (const KvFormat& format : formats) {
        const SizeKey key{format.format, format.width, format.height};
        auto found = sizes.find(key);
        if (found == sizes.end()) {
            SizeIntervals size;
            // A failed query is cached as unknown, so that size is asked about once and all of its
            // entries get none.
            size.known = KvGetFrameIntervals(camera, format, size.intervals) == 0;
            found = sizes.emplace(key, std::move(size)).first;
        }
        entries.push_back(Pair(format, found->second));
    }
    return entries;
}

std::string FormatIntervals::Fps(const KvFrameInterval& interval)
{
    if (interval.numerator == 0)
        return "-";
    char text[32];
    // Three decimals, then trailing zeros and a bare point are trimmed: 1001/30000 gives "29.970"
    // and then "29.97", while 1/30 gives "30.000", then "30.", then "30".
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(interval.denominator) / interval.numerator);
    std::string fps = text;
    fps.erase(fps.find_last_not_of('0') + 1);
    if (fps.back() == '.')
        fps.pop_back();
    return fps;
}

std::string FormatIntervals::Text(const std::optional<EntryInterval>& entry)
{
    if (!entry)
        return "-";
    if (!entry->range)
        return Fraction(entry->interval) + " (" + Fps(entry->interval) + " fps)";
    const KvFrameIntervals& range = *entry->range;
    const bool stepwise = range.type == KV_FRAME_INTERVAL_STEPWISE;
    // A range reads like "stepwise 1/30 to 1/5 step 1/30 (30 to 5 fps)", with the rates in the
    // same order as the intervals.
    return std::string(stepwise ? "stepwise " : "continuous ") + Fraction(range.min) + " to " + Fraction(range.max) +
           (stepwise ? " step " + Fraction(range.step) : std::string()) + " (" + Fps(range.min) + " to " +
           Fps(range.max) + " fps)";
}

rapidjson::Value FormatIntervals::Json(const KvFrameInterval& interval, Allocator& allocator)
{
    JsonObject object(allocator);
    object.add("numerator", static_cast<int64_t>(interval.numerator))
        .add("denominator", static_cast<int64_t>(interval.denominator));
    return object.take();
}

rapidjson::Value FormatIntervals::RangeJson(const std::optional<EntryInterval>& entry, Allocator& allocator)
{
    // Null for no entry or for a discrete one, so only ranges get an object; a continuous range
    // still carries its step.
    if (!entry || !entry->range)
        return rapidjson::Value(rapidjson::kNullType);
    const KvFrameIntervals& range = *entry->range;
    JsonObject object(allocator);
    object.add("type", range.type == KV_FRAME_INTERVAL_STEPWISE ? "stepwise" : "continuous")
        .add("min", Json(range.min, allocator))
        .add("max", Json(range.max, allocator))
        .add("step", Json(range.step, allocator));
    return object.take();
}

}  // namespace kavelo
