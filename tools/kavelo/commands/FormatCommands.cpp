/*
 * Registers the formats command, which reads each chosen camera's capture formats and prints them
 * as a table or as a JSON document. Each of the two callbacks handed to EveryCamera::Print reads
 * the list with ReadFormats. It then pairs the list with per-entry intervals from
 * FormatIntervals::Of and with the map from RangesOf of pixel formats whose sizes are a stepwise
 * or continuous range. FormatsText and FormatsJson walk the list by position, so the intervals
 * vector must hold one element per format, in the same order.
 */
#include "commands/FormatCommands.h"

#include <map>
#include <set>
#include <vector>

#include "camera/EveryCamera.h"
#include "common/CommandError.h"
#include "camera/FormatIntervals.h"
#include "output/JsonObject.h"
#include "PrintableText.h"
#include "Names.h"
#include "output/TextTable.h"

namespace kavelo {

namespace {

std::vector<KvFormat> ReadFormats(const CameraSession& session)
{
    std::vector<KvFormat> formats;
    // Any nonzero status from the library becomes a CommandError carrying the failing exit status
    // and the camera's description, so a caller gets either the list or an exception.
    if (KvGetFormatList(session.camera(), formats) != 0)
        throw CommandError(kExitFailed, "cannot read the formats of camera " + CameraCatalog::Describe(session.entry()));
    return formats;
}

// The image formats whose sizes the camera's driver gives as a stepwise or continuous range; such a
// format is listed at one size of it.
using SizeRanges = std::map<int, KvFrameSizes>;

SizeRanges RangesOf(const CameraSession& session, const std::vector<KvFormat>& formats)
{
    SizeRanges ranges;
    // A format code shared by several entries, such as one FourCC offered at three sizes, is
    // queried once. insert's second member is false for the repeats, and the && stops before
    // KvGetFrameSizes is called.
    std::set<int> asked;
    for (const KvFormat& f : formats) {
        KvFrameSizes sizes;
        // A format whose size query fails, or whose sizes are discrete, stays out of the map. It
        // then shows "-" in the table and null in JSON.
        if (asked.insert(f.format).second && KvGetFrameSizes(session.camera(), f.format, sizes) == 0 &&
            sizes.type != KV_FRAME_SIZE_DISCRETE)
            ranges.emplace(f.format, sizes);
    }
    return ranges;
}

std::string SizeText(const KvFrameSize& size)
{
    // For example, width 1920 and height 1080 give "1920x1080".
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

// "stepwise 16x16 to 16384x8640 step 1x1", "continuous 32x24 to 1920x1080", as v4l2-ctl words them.
std::string RangeText(const KvFrameSizes& sizes)
{
    // Every type other than continuous is worded as stepwise. Discrete never reaches this
    // function, because RangesOf stores no discrete entry.
    if (sizes.type == KV_FRAME_SIZE_CONTINUOUS)
        return "continuous " + SizeText(sizes.min) + " to " + SizeText(sizes.max);
    return "stepwise " + SizeText(sizes.min) + " to " + SizeText(sizes.max) + " step " + SizeText(sizes.step);
}

rapidjson::Value SizeJson(const KvFrameSize& size, rapidjson::Document::AllocatorType& allocator)
{
    JsonObject object(allocator);
    object.add("width", static_cast<int64_t>(size.width)).add("height", static_cast<int64_t>(size.height));
    return object.take();
}

rapidjson::Value RangeJson(const SizeRanges& ranges, int format, rapidjson::Document::AllocatorType& allocator)
{
    // A format absent from the map gives a JSON null rather than an object, matching the "-" of
    // the text table.
    const auto range = ranges.find(format);
    if (range == ranges.end())
        return rapidjson::Value(rapidjson::kNullType);
    const KvFrameSizes& sizes = range->second;
    JsonObject object(allocator);
    // The step object is added for both types; only the type string tells a continuous range from
    // a stepwise one.
    object.add("type", sizes.type == KV_FRAME_SIZE_CONTINUOUS ? "continuous" : "stepwise")
        .add("min", SizeJson(sizes.min, allocator))
        .add("max", SizeJson(sizes.max, allocator))
        .add("step", SizeJson(sizes.step, allocator));
    return object.take();
}

// The table of the formats; a camera with a size range has a column SIZES more, saying the range
// of each entry listed at one size of it ("-" for a discrete size).
std::string FormatsText(const std::vector<KvFormat>& formats, const std::vector<std::optional<EntryInterval>>& intervals,
                        const SizeRanges& ranges)
{
    std::vector<std::string> header{"INDEX", "FOURCC", "WIDTH", "HEIGHT", "FPS", "INTERVAL"};
    // The SIZES column exists only when at least one format of this camera has a range. Without a
    // range every cell would be a dash, so the column is left off.
    if (!ranges.empty())
        header.push_back("SIZES");
    TextTable table(header);
    // intervals is indexed by the same i as formats, so it must be at least as long as the format
    // list.
    for (size_t i = 0; i < formats.size(); ++i) {
        const KvFormat& f = formats[i];
        std::vector<std::string> row{std::to_string(i),        Names::ImageFormat(f.format),
                                     std::to_string(f.width),  std::to_string(f.height),
                                     std::to_string(f.framerate), FormatIntervals::Text(intervals[i])};
        if (!ranges.empty()) {
            const auto range = ranges.find(f.format);
            // Rows are looked up by pixel format, not by position. For example, with only one
            // pixel format stored as a range, each of its rows shows that range and every other
            // row shows "-".
            row.push_back(range == ranges.end() ? "-" : RangeText(range->second));
        }
        table.addRow(row);
    }
    return table.render();
}

rapidjson::Document FormatsJson(const CameraEntry& camera, const std::vector<KvFormat>& formats,
                                const std::vector<std::optional<EntryInterval>>& intervals, const SizeRanges& ranges)
{
    // The document owns the allocator that every nested value below is built with, so those values
    // live as long as the returned document.
    rapidjson::Document document(rapidjson::kObjectType);
    auto& allocator = document.GetAllocator();
    JsonObject identity(allocator);
    identity.add("index", camera.index).add("name", Printable(camera.name)).add("device_node", camera.deviceNode);
    rapidjson::Value list(rapidjson::kArrayType);
    for (size_t i = 0; i < formats.size(); ++i) {
        const KvFormat& f = formats[i];
        JsonObject entry(allocator);
        entry.add("index", static_cast<int64_t>(i))
            .add("fourcc", Names::ImageFormat(f.format))
            .add("width", static_cast<int64_t>(f.width))
            .add("height", static_cast<int64_t>(f.height))
            .add("frame_rate", static_cast<int64_t>(f.framerate));
        // An entry without an interval gets an explicit null. interval_range is still filled from
        // the same optional by FormatIntervals::RangeJson.
        if (intervals[i])
            entry.add("interval", FormatIntervals::Json(intervals[i]->interval, allocator));
        else
            entry.addNull("interval");
        entry.add("interval_range", FormatIntervals::RangeJson(intervals[i], allocator));
        // size_range is null for a pixel format not in the map.
        entry.add("size_range", RangeJson(ranges, f.format, allocator));
        list.PushBack(entry.take(), allocator);
    }
    // The identity and the list are attached only after the loop, once the array is complete.
    document.AddMember("camera", identity.take(), allocator);
    document.AddMember("formats", list, allocator);
    return document;
}

}  // namespace

void AddFormatCommands(CLI::App& app, Context& context)
{
    // Both callbacks read the formats, intervals and ranges afresh for the session they are given;
    // the first builds the text answer and the second the JSON one.
    Command* formats = context.addCommand(
        app, "formats",
        "List the capture formats of a camera (without -c, of every camera found), each with its frame interval",
        {"kavelo formats -c 0", "kavelo formats -c /dev/video0 --json", "kavelo formats"}, [&context] {
            EveryCamera::Print(context, {[](const CameraSession& session) {
                                             const std::vector<KvFormat> list = ReadFormats(session);
                                             return FormatsText(list, FormatIntervals::Of(session.camera(), list),
                                                                RangesOf(session, list));
                                         },
                                         [](const CameraSession& session) {
                                             const std::vector<KvFormat> list = ReadFormats(session);
                                             return FormatsJson(session.entry(), list,
                                                                FormatIntervals::Of(session.camera(), list),
                                                                RangesOf(session, list));
                                         }});
        });
    formats->details("The capture formats of a camera: index, FourCC, width, height, frame rate (whole frames "
                     "per second) and the driver's frame interval as a fraction with its rate, e.g.  1001/30000 "
                     "(29.97 fps) or a stepwise or continuous range; - where the driver's intervals do not give "
                     "the entry's rate.  A pixel format whose sizes the driver gives as a range is listed at "
                     "one size of it (that of the driver's format in force, as the driver answers it for the "
                     "pixel format), and a column SIZES more says the range, e.g.  stepwise 16x16 to 16384x8640 "
                     "step 1x1.");
    // The camera option selects one camera; the command's help says every camera found is listed
    // without it.
    context.addCameraOption(*formats);
}

}  // namespace kavelo
