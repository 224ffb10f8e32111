/*
 * Turns a camera's format entries into caps and back, and relates a camera's frame memory layout
 * to the one GStreamer expects. Of groups the entries by pixel format and size, drops pixel
 * formats GStreamer has no structure for, orders the groups (as listed, or as v4l2src would), and
 * gives each structure its sizes (fixed, or a range from RangesOf), the first group's pixel aspect
 * and its rates. ChoiceOf goes the other way, from one fixed structure to the entry and interval
 * SrcCamera::stream sets. PackedLayout, LayoutOf, IsDefault, Describe and Unpacked compare the
 * driver's plane offsets and strides with those a GstVideoInfo implies, and either describe them
 * in a video meta or copy the rows into the default layout.
 */
#include "SrcCaps.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include "FourccCaps.h"
#include "kavelo-base/KvBasePackedRows.h"

GST_DEBUG_CATEGORY_STATIC(kavelo_caps_debug);
#define GST_CAT_DEFAULT kavelo_caps_debug

namespace kavelo {

namespace {

// A stepwise range of more intervals than this is offered as a range of rates.
constexpr int kMostStepwiseRates = 100;

void InitDebug()
{
    // call_once keeps two threads building caps at the same moment from initialising the category
    // twice.
    static std::once_flag once;
    std::call_once(once, [] { GST_DEBUG_CATEGORY_INIT(kavelo_caps_debug, "kavelosrc", 0, "Kavelo camera source"); });
}

using SizeKey = std::tuple<int, int, int>;

SizeKey KeyOf(const KvFormat& format)
{
    // The identity of one format and size: entries that differ only in rate share it.
    return SizeKey{format.format, format.width, format.height};
}

// One format and size of a camera: its first entry, and where its pixel format and it come in the
// camera's list.
struct SizeGroup {
    // The earliest entry of this format and size in list order; SetRates may put its framerate
    // first.
    KvFormat first;
    uint32_t fourcc = 0;
    // Place where the group's pixel format first appears, counted from 0; SortAsV4l2src puts
    // higher values first.
    size_t formatIndex = 0;
    // The group's position before any sort, used as the last tiebreak.
    size_t index = 0;
};

// The formats and sizes of `formats`, in the list's order.
std::vector<SizeGroup> GroupsOf(const std::vector<KvFormat>& formats)
{
    std::vector<SizeGroup> groups;
    std::vector<SizeKey> seen;
    std::vector<int> pixelFormats;
    // Example: entries YUYV 640x480 at 30, YUYV 640x480 at 15 and MJPG 1280x720 at 30 give two
    // groups: YUYV 640x480 (formatIndex 0, index 0, rate 30 kept) and MJPG 1280x720 (formatIndex
    // 1, index 1).
    for (const KvFormat& format : formats) {
        if (std::find(pixelFormats.begin(), pixelFormats.end(), format.format) == pixelFormats.end())
            pixelFormats.push_back(format.format);
        if (std::find(seen.begin(), seen.end(), KeyOf(format)) != seen.end())
            continue;
        seen.push_back(KeyOf(format));
        SizeGroup group;
        group.first = format;
        group.fourcc = KvImageFormatFourcc(format.format);
        group.formatIndex = size_t(std::find(pixelFormats.begin(), pixelFormats.end(), format.format) -
                                   pixelFormats.begin());
        group.index = groups.size();
        groups.push_back(group);
    }
    return groups;
}

// v4l2src's order: the higher rank first, of one rank the pixel format the driver lists last, of
// one format the larger size first.
void SortAsV4l2src(std::vector<SizeGroup>& groups)
{
    // When rank, pixel format and area are all equal, the group listed later comes first, so the
    // comparator never finds two groups equal.
    std::stable_sort(groups.begin(), groups.end(), [](const SizeGroup& a, const SizeGroup& b) {
        const int rankA = FourccCaps::Rank(a.fourcc), rankB = FourccCaps::Rank(b.fourcc);
        if (rankA != rankB)
            return rankA > rankB;
        if (a.formatIndex != b.formatIndex)
            return a.formatIndex > b.formatIndex;
        // Widening before the multiplication keeps the product exact.
        const uint64_t areaA = uint64_t(a.first.width) * a.first.height;
        const uint64_t areaB = uint64_t(b.first.width) * b.first.height;
        if (areaA != areaB)
            return areaA > areaB;
        return a.index > b.index;
    });
}

bool Usable(const KvFrameInterval& interval)
{
    // GStreamer fractions hold gint terms, and a zero term cannot form a valid fraction, so such
    // intervals are skipped.
    return interval.numerator != 0 && interval.denominator != 0 && interval.numerator <= G_MAXINT &&
           interval.denominator <= G_MAXINT;
}

void AppendFraction(GValue* list, int numerator, int denominator)
{
    // Duplicates are found by cross-multiplying in 64 bits, so 60/2 counts as equal to 30/1 and is
    // not appended.
    for (guint i = 0; i < gst_value_list_get_size(list); ++i) {
        const GValue* present = gst_value_list_get_value(list, i);
        if (gst_value_get_fraction_numerator(present) * int64_t(denominator) ==
            gst_value_get_fraction_denominator(present) * int64_t(numerator))
            return;
    }
    GValue rate = G_VALUE_INIT;
    g_value_init(&rate, GST_TYPE_FRACTION);
    gst_value_set_fraction(&rate, numerator, denominator);
    // The list takes ownership of rate, so rate is not unset here.
    gst_value_list_append_and_take_value(list, &rate);
}

// The rate of `interval`: 1/30 -> 30/1, 2/25 -> 25/2.
void AppendRate(GValue* list, const KvFrameInterval& interval)
{
    // Swapping the terms turns seconds per frame into frames per second.
    AppendFraction(list, int(interval.denominator), int(interval.numerator));
}

// A rate range from the longest interval's rate to the shortest's.
bool SetRange(GstStructure* structure, const KvFrameIntervals& intervals)
{
    if (!Usable(intervals.min) || !Usable(intervals.max))
        return false;
    GValue rates = G_VALUE_INIT;
    g_value_init(&rates, GST_TYPE_FRACTION_RANGE);
    // The longest interval (max) is the lowest rate: intervals 1/5 to 1/60 give the range 5/1 to
    // 60/1.
    gst_value_set_fraction_range_full(&rates, int(intervals.max.denominator), int(intervals.max.numerator),
                                      int(intervals.min.denominator), int(intervals.min.numerator));
    gst_structure_take_value(structure, "framerate", &rates);
    return true;
}

// Every step of a stepwise range, from the shortest interval on (the highest rate first).
void AppendSteps(GValue* list, const KvFrameIntervals& intervals)
{
    // Starts at the shortest interval and adds one step on each turn. It stops once past max,
    // after kMostStepwiseRates turns, or when gst_util_fraction_add overflows. Example: min 1/60,
    // step 1/60 and max 1/1 give 1/60, 1/30, 1/20 ... 1/1, that is rates 60, 30, 20 ... 1.
    int numerator = int(intervals.min.numerator), denominator = int(intervals.min.denominator);
    for (int step = 0; step < kMostStepwiseRates; ++step) {
        if (gst_util_fraction_compare(numerator, denominator, int(intervals.max.numerator),
                                      int(intervals.max.denominator)) > 0)
            return;
        // The interval is appended with its terms swapped into a rate; repeats are dropped by
        // AppendFraction.
        AppendFraction(list, denominator, numerator);
        if (!gst_util_fraction_add(numerator, denominator, int(intervals.step.numerator),
                                   int(intervals.step.denominator), &numerator, &denominator))
            return;
    }
}

// Whether a stepwise range has more steps than are listed.
bool TooManySteps(const KvFrameIntervals& intervals)
{
    const KvFrameInterval& min = intervals.min;
    const KvFrameInterval& max = intervals.max;
    const KvFrameInterval& step = intervals.step;
    // (max - min) / step, the number of steps after the first.
    const long double span = (long double)max.numerator / max.denominator - (long double)min.numerator / min.denominator;
    return span / ((long double)step.numerator / step.denominator) >= kMostStepwiseRates;
}

void TakeRates(GstStructure* structure, GValue* rates)
{
    const guint size = gst_value_list_get_size(rates);
    // A single rate becomes a plain fraction rather than a one-item list; with no rate the empty
    // list is freed and framerate stays unset.
    if (size == 1) {
        GValue single = G_VALUE_INIT;
        g_value_init(&single, GST_TYPE_FRACTION);
        g_value_copy(gst_value_list_get_value(rates, 0), &single);
        // The copy is done, so unsetting the list frees its own value.
        g_value_unset(rates);
        gst_structure_take_value(structure, "framerate", &single);
    } else if (size > 1) {
        gst_structure_take_value(structure, "framerate", rates);
    } else {
        g_value_unset(rates);
    }
}

// The exact intervals of each format and size, as the camera's format entries give them (one
// call, rather than one for each format and size).
using EntryIntervals = std::map<SizeKey, std::vector<KvFrameInterval>>;

// Inside each key the entries keep the list's order, so discrete intervals come out as the camera
// listed them.
EntryIntervals IntervalsOfEntries(const std::vector<KvFormatEntry>& entries)
{
    EntryIntervals intervals;
    for (const KvFormatEntry& entry : entries)
        intervals[KeyOf(entry.format)].push_back(entry.interval);
    return intervals;
}

// The intervals of one format and size: the entries' where there are several (a discrete list),
// else the camera's answer for it (which tells a range from a single interval).
bool IntervalsOf(const std::shared_ptr<KvCamera>& camera, const SizeGroup& group, const EntryIntervals& entries,
                 KvFrameIntervals& intervals)
{
    const auto found = entries.find(KeyOf(group.first));
    // A single entry cannot tell the kind of interval, so only more than one entry is taken as a
    // discrete list.
    if (found != entries.end() && found->second.size() > 1) {
        // Reset so that only type and discrete hold anything other than their defaults.
        intervals = KvFrameIntervals{};
        intervals.type = KV_FRAME_INTERVAL_DISCRETE;
        intervals.discrete = found->second;
        return true;
    }
    // False when the library call fails; SetRates then falls back to the entries' whole rates.
    return KvGetFrameIntervals(camera, group.first, intervals) == 0;
}

// The rates of one format and size as the camera gives them; with `ownFirst`, the rate of the
// group's first entry first.
void SetRates(GstStructure* structure, const std::shared_ptr<KvCamera>& camera, const SizeGroup& group,
              const EntryIntervals& entries, const std::vector<KvFormat>& formats, bool ownFirst)
{
    KvFrameIntervals intervals;
    const bool given = IntervalsOf(camera, group, entries, intervals);
    // Continuous intervals give a range; if SetRange refuses unusable ends, the code falls through
    // to the list built below.
    if (given && intervals.type == KV_FRAME_INTERVAL_CONTINUOUS && SetRange(structure, intervals))
        return;
    const bool stepwise = given && intervals.type == KV_FRAME_INTERVAL_STEPWISE && Usable(intervals.min) &&
                          Usable(intervals.max) && Usable(intervals.step);
    // A stepwise range of 100 or more steps is offered as one range instead of a long list.
    if (stepwise && TooManySteps(intervals) && SetRange(structure, intervals))
        return;
    GValue rates = G_VALUE_INIT;
    gst_value_list_init(&rates, 0);
    if (stepwise)
        AppendSteps(&rates, intervals);
    std::vector<KvFrameInterval> discrete;
    // Intervals with zero or too large terms are dropped, and none are read when the camera gave
    // no answer.
    for (const KvFrameInterval& interval : intervals.discrete)
        if (given && Usable(interval))
            discrete.push_back(interval);
    if (ownFirst) {
        // Integer division matches an interval to the entry's whole rate: interval 1/30 gives 30/1
        // = 30, which matches framerate 30. It is appended first, and AppendFraction then drops
        // its second appearance in the loop below.
        const auto own = std::find_if(discrete.begin(), discrete.end(), [&group](const KvFrameInterval& interval) {
            return interval.denominator / interval.numerator == group.first.framerate;
        });
        if (own != discrete.end())
            AppendRate(&rates, *own);
    }
    for (const KvFrameInterval& interval : discrete)
        AppendRate(&rates, interval);
    // With nothing from the camera, each entry of this format and size adds its own whole rate,
    // for example 30/1 and 15/1.
    if (gst_value_list_get_size(&rates) == 0) {
        for (const KvFormat& entry : formats)
            if (KeyOf(entry) == KeyOf(group.first) && entry.framerate != 0)
                AppendFraction(&rates, entry.framerate, 1);
    }
    TakeRates(structure, &rates);
}

// A range of sizes as caps carry it: from `min` to `max`, in steps of `step` where GStreamer can
// say so (its stepped ranges start and end on a step), else every size between.
void SetSizeRange(GstStructure* structure, const char* field, uint32_t min, uint32_t max, uint32_t step)
{
    // Caps hold gint values, so both ends are clamped into 1..G_MAXINT and the step is at least 1.
    const int low = int(std::min<uint32_t>(std::max<uint32_t>(min, 1), G_MAXINT));
    const int high = int(std::min<uint32_t>(max, G_MAXINT));
    int stride = int(std::min<uint32_t>(std::max<uint32_t>(step, 1), G_MAXINT));
    // A max that does not exceed min is given as the single size low.
    if (high <= low) {
        gst_structure_set(structure, field, G_TYPE_INT, low, nullptr);
        return;
    }
    // GStreamer's stepped ranges must start and end on a step: 16 to 1920 in steps of 8 keeps step
    // 8, while 17 to 1920 in steps of 8 drops to step 1.
    if (low % stride != 0 || high % stride != 0)
        stride = 1;
    GValue range = G_VALUE_INIT;
    g_value_init(&range, GST_TYPE_INT_RANGE);
    gst_value_set_int_range_step(&range, low, high, stride);
    gst_structure_take_value(structure, field, &range);
}

void SetSizes(GstStructure* structure, const SizeGroup& group, const SrcCaps::SizeRanges& ranges)
{
    // Pixel formats with no range from RangesOf get the group's fixed size.
    const auto range = ranges.find(group.first.format);
    if (range == ranges.end()) {
        gst_structure_set(structure, "width", G_TYPE_INT, int(group.first.width), "height", G_TYPE_INT,
                          int(group.first.height), nullptr);
        return;
    }
    const KvFrameSizes& sizes = range->second;
    // Width and height are ranged separately, so caps admit every combination of the two.
    SetSizeRange(structure, "width", sizes.min.width, sizes.max.width, sizes.step.width);
    SetSizeRange(structure, "height", sizes.min.height, sizes.max.height, sizes.step.height);
}

// The aspect of the camera's pixels, when they are not square: the driver's for its first format.
std::optional<KvFrameInterval> PixelAspectOf(const std::shared_ptr<KvCamera>& camera, const KvFormat& first)
{
    KvFormatDetails details;
    // Square pixels, or a failed or unusable answer, give nothing, and no pixel-aspect-ratio field
    // is set.
    if (KvGetFormatDetails(camera, first, details) != 0 || !Usable(details.pixelAspect) ||
        details.pixelAspect.numerator == details.pixelAspect.denominator)
        return std::nullopt;
    return details.pixelAspect;
}

}  // namespace

GstCaps* SrcCaps::Template()
{
    return FourccCaps::Template();
}

SrcCaps::SizeRanges SrcCaps::RangesOf(const std::shared_ptr<KvCamera>& camera, const std::vector<KvFormat>& formats)
{
    SizeRanges ranges;
    std::set<int> asked;
    for (const KvFormat& format : formats) {
        // Each pixel format is asked once, however many entries it has. Only stepwise or
        // continuous answers are kept, so a discrete format stays absent and keeps its listed
        // sizes.
        if (!asked.insert(format.format).second)
            continue;
        KvFrameSizes sizes;
        if (KvGetFrameSizes(camera, format.format, sizes) == 0 && sizes.type != KV_FRAME_SIZE_DISCRETE)
            ranges.emplace(format.format, sizes);
    }
    return ranges;
}

std::vector<KvFormat> SrcCaps::FormatsOf(const std::vector<KvFormatEntry>& entries)
{
    std::vector<KvFormat> formats;
    formats.reserve(entries.size());
    for (const KvFormatEntry& entry : entries)
        formats.push_back(entry.format);
    return formats;
}

GstCaps* SrcCaps::Of(const std::shared_ptr<KvCamera>& camera, const std::vector<KvFormatEntry>& formatEntries,
                     const SizeRanges& ranges, Order order)
{
    // Registers the category before the GST_DEBUG below uses it.
    InitDebug();
    const std::vector<KvFormat> formats = FormatsOf(formatEntries);
    std::vector<SizeGroup> groups = GroupsOf(formats);
    std::set<int> leftOut;
    groups.erase(std::remove_if(groups.begin(), groups.end(),
                                [&leftOut](const SizeGroup& group) {
                                    // This structure is built only as a test and freed at once. A
                                    // pixel format without one is logged once, through leftOut,
                                    // and all of its groups are dropped.
                                    GstStructure* structure = FourccCaps::Structure(group.fourcc);
                                    if (structure == nullptr) {
                                        if (leftOut.insert(group.first.format).second)
                                            GST_DEBUG("pixel format %s left out: GStreamer has no caps for it here",
                                                      KvImageFormatName(group.first.format).c_str());
                                        return true;
                                    }
                                    gst_structure_free(structure);
                                    return false;
                                }),
                 groups.end());
    // Sorting comes after the removal, so the front group, whose aspect is read next, is one that
    // appears in caps.
    if (order == Order::AsV4l2src)
        SortAsV4l2src(groups);
    const std::optional<KvFrameInterval> aspect =
        groups.empty() ? std::nullopt : PixelAspectOf(camera, groups.front().first);
    const EntryIntervals entries = IntervalsOfEntries(formatEntries);
    GstCaps* caps = gst_caps_new_empty();
    for (const SizeGroup& group : groups) {
        // A fresh structure for each group; caps takes ownership when it is appended.
        GstStructure* structure = FourccCaps::Structure(group.fourcc);
        SetSizes(structure, group, ranges);
        if (aspect)
            gst_structure_set(structure, "pixel-aspect-ratio", GST_TYPE_FRACTION, int(aspect->numerator),
                              int(aspect->denominator), nullptr);
        // Only in the camera's listed order does the group's own rate lead its rates.
        SetRates(structure, camera, group, entries, formats, order == Order::Listed);
        gst_caps_append_structure(caps, structure);
    }
    return caps;
}

namespace {

bool OnSide(uint32_t value, uint32_t min, uint32_t max, uint32_t step)
{
    // A step of 0 or 1 accepts any value in range. Example: with min 16 and step 8, 640 passes
    // because 624 % 8 is 0, and 642 fails.
    return value >= min && value <= max && (step <= 1 || (value - min) % step == 0);
}

// Whether a range of sizes holds `width` x `height`.
bool OnRange(const KvFrameSizes& sizes, uint32_t width, uint32_t height)
{
    return OnSide(width, sizes.min.width, sizes.max.width, sizes.step.width) &&
           OnSide(height, sizes.min.height, sizes.max.height, sizes.step.height);
}

// The first entry of `formats` of the pixel format `structure` names and of `width` x `height`.
const KvFormat* EntryOf(const GstStructure* structure, int width, int height, const std::vector<KvFormat>& formats)
{
    // The first match in list order wins, so its rate is the one listed first for that size.
    for (const KvFormat& entry : formats)
        if (entry.width == width && entry.height == height &&
            FourccCaps::Matches(structure, KvImageFormatFourcc(entry.format)))
            return &entry;
    return nullptr;
}

}  // namespace

std::optional<KvFormat> SrcCaps::FirstEntryOf(const GstStructure* structure, const std::vector<KvFormat>& formats,
                                              const SizeRanges& ranges)
{
    int width = 0, height = 0;
    // Only a fixed, positive width and height count; a range field makes gst_structure_get_int
    // fail.
    if (!gst_structure_get_int(structure, "width", &width) || !gst_structure_get_int(structure, "height", &height) ||
        width <= 0 || height <= 0)
        return std::nullopt;
    // An exact listed size takes precedence over a size inside a range.
    if (const KvFormat* entry = EntryOf(structure, width, height, formats))
        return *entry;
    // A size on a range: the format's first entry (its rate) at that size.
    for (const KvFormat& entry : formats) {
        const auto range = ranges.find(entry.format);
        // Sizes above 65535 are refused because the entry keeps them in 16 bits.
        if (range == ranges.end() || !FourccCaps::Matches(structure, KvImageFormatFourcc(entry.format)) ||
            width > G_MAXUINT16 || height > G_MAXUINT16 || !OnRange(range->second, uint32_t(width), uint32_t(height)))
            continue;
        // The copy keeps the entry's pixel format and rate and takes the asked size.
        KvFormat sized = entry;
        sized.width = uint16_t(width);
        sized.height = uint16_t(height);
        return sized;
    }
    return std::nullopt;
}

std::optional<SrcCaps::Choice> SrcCaps::ChoiceOf(const GstCaps* caps, const std::vector<KvFormat>& formats,
                                                 const SizeRanges& ranges)
{
    // Only caps fixed down to one structure give a choice; none or several give nothing.
    if (caps == nullptr || gst_caps_get_size(caps) != 1)
        return std::nullopt;
    const std::optional<KvFormat> entry = FirstEntryOf(gst_caps_get_structure(caps, 0), formats, ranges);
    if (!entry)
        return std::nullopt;
    Choice choice{*entry, std::nullopt};
    int numerator = 0, denominator = 0;
    // Without a positive framerate fraction the interval stays empty, and stream then sets the
    // entry's own rate.
    if (gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &numerator, &denominator) &&
        numerator > 0 && denominator > 0) {
        // The rate is inverted into an interval (25/2 fps becomes 2/25 s, which RateText reads
        // back). The whole rate is 25/2 = 12, capped at 65535.
        choice.interval = KvFrameInterval{uint32_t(denominator), uint32_t(numerator)};
        choice.format.framerate = uint16_t(std::min(numerator / denominator, 65535));
    }
    return choice;
}

FrameLayout SrcCaps::PackedLayout(const GstVideoInfo& info)
{
    FrameLayout layout;
    // Planes are packed back to back with no padding: each starts where the previous one ends, and
    // its stride equals its row bytes.
    layout.planes = GST_VIDEO_INFO_N_PLANES(&info);
    for (guint plane = 0; plane < layout.planes; ++plane) {
        const GstVideoFormatInfo& format = *info.finfo;
        // Row bytes and row count come from the format's components, plane, pixel stride,
        // subsampling, width and field height.
        const kvbase::PackedRows packed = kvbase::PackedRows::Of(
            {format.n_components, format.plane, format.pixel_stride, format.w_sub, format.h_sub,
             GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_FIELD_HEIGHT(&info)},
            plane);
        const gsize rowBytes = packed.rowBytes;
        const gsize rows = packed.rows;
        layout.offset[plane] = layout.size;
        layout.stride[plane] = gint(rowBytes);
        layout.rows[plane] = rows;
        layout.rowBytes[plane] = rowBytes;
        layout.size += rowBytes * rows;
    }
    return layout;
}

std::optional<FrameLayout> SrcCaps::LayoutOf(const GstVideoInfo& info, guint planes, const uint64_t* offset,
                                             const uint32_t* stride)
{
    // The packed layout supplies the plane count, rows and row bytes; its offsets and strides are
    // then replaced by the driver's.
    FrameLayout layout = PackedLayout(info);
    // A plane count other than the format's gives no layout.
    if (planes != layout.planes)
        return std::nullopt;
    layout.size = 0;
    for (guint plane = 0; plane < planes; ++plane) {
        // A stride shorter than a row would make rows overlap, and one above G_MAXINT cannot be
        // held as a gint.
        if (stride[plane] < layout.rowBytes[plane] || stride[plane] > guint32(G_MAXINT))
            return std::nullopt;
        layout.offset[plane] = gsize(offset[plane]);
        layout.stride[plane] = gint(stride[plane]);
        // size is the end of the plane that ends last, not a sum. Example: offset 0, 480 rows,
        // stride 1344 and 1280 row bytes end at 479 * 1344 + 1280 = 645056. Planes with no rows
        // add nothing.
        if (layout.rows[plane] > 0)
            layout.size = std::max(layout.size, layout.offset[plane] + (layout.rows[plane] - 1) * stride[plane] +
                                                    layout.rowBytes[plane]);
    }
    return layout;
}

bool SrcCaps::IsDefault(const FrameLayout& layout, const GstVideoInfo& info)
{
    // True only when every plane's offset and stride equal what info derives from the caps.
    for (guint plane = 0; plane < layout.planes; ++plane)
        if (layout.offset[plane] != GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) ||
            layout.stride[plane] != GST_VIDEO_INFO_PLANE_STRIDE(&info, plane))
            return false;
    return true;
}

void SrcCaps::Describe(GstBuffer* buffer, const FrameLayout& layout, const GstVideoInfo& info)
{
    // The video meta carries the layout's offsets and strides, so downstream reads each plane
    // where it actually is.
    FrameLayout described = layout;
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info),
                                   GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_HEIGHT(&info), described.planes,
                                   described.offset, described.stride);
}

GstBuffer* SrcCaps::Unpacked(GstBuffer* packed, const FrameLayout& layout, const GstVideoInfo& info)
{
    GstMapInfo source;
    // A buffer shorter than the layout's end, or one that cannot be mapped, gives nullptr; the
    // packed buffer is only read, never consumed.
    if (gst_buffer_get_size(packed) < layout.size || !gst_buffer_map(packed, &source, GST_MAP_READ))
        return nullptr;
    // Sized as info requires, to hold info's own plane offsets and strides.
    GstBuffer* unpacked = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&info), nullptr);
    GstMapInfo target;
    if (unpacked == nullptr || !gst_buffer_map(unpacked, &target, GST_MAP_WRITE)) {
        gst_buffer_unmap(packed, &source);
        if (unpacked != nullptr)
            gst_buffer_unref(unpacked);
        return nullptr;
    }
    // Zeroed so the padding between info's rows and planes holds no leftover bytes.
    std::fill(target.data, target.data + target.size, guint8(0));
    for (guint plane = 0; plane < layout.planes; ++plane) {
        const gsize rowBytes = layout.rowBytes[plane];
        const gsize stride = gsize(layout.stride[plane]);
        // Only each row's bytes are copied, skipping the camera's stride padding: stride 1344 with
        // 1280 row bytes drops 64 bytes per row.
        for (gsize row = 0; row < layout.rows[plane]; ++row)
            std::copy_n(source.data + layout.offset[plane] + row * stride, rowBytes,
                        target.data + GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) +
                            row * gsize(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane)));
    }
    // Both maps are released before returning, and the caller owns the new buffer.
    gst_buffer_unmap(unpacked, &target);
    gst_buffer_unmap(packed, &source);
    return unpacked;
}

}  // namespace kavelo
