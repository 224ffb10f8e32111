#include "commands/FormatCommands.h"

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
    if (KvGetFormatList(session.camera(), formats) != 0)
        throw CommandError(kExitFailed, "cannot read the formats of camera " + CameraCatalog::Describe(session.entry()));
    return formats;
}

std::string FormatsText(const std::vector<KvFormat>& formats, const std::vector<std::optional<EntryInterval>>& intervals)
{
    TextTable table({"INDEX", "FOURCC", "WIDTH", "HEIGHT", "FPS", "INTERVAL"});
    for (size_t i = 0; i < formats.size(); ++i) {
        const KvFormat& f = formats[i];
        table.addRow({std::to_string(i), Names::ImageFormat(f.format), std::to_string(f.width),
                      std::to_string(f.height), std::to_string(f.framerate), FormatIntervals::Text(intervals[i])});
    }
    return table.render();
}

rapidjson::Document FormatsJson(const CameraEntry& camera, const std::vector<KvFormat>& formats,
                                const std::vector<std::optional<EntryInterval>>& intervals)
{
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
        if (intervals[i])
            entry.add("interval", FormatIntervals::Json(intervals[i]->interval, allocator));
        else
            entry.addNull("interval");
        entry.add("interval_range", FormatIntervals::RangeJson(intervals[i], allocator));
        list.PushBack(entry.take(), allocator);
    }
    document.AddMember("camera", identity.take(), allocator);
    document.AddMember("formats", list, allocator);
    return document;
}

}  // namespace

void AddFormatCommands(CLI::App& app, Context& context)
{
    CLI::App* formats = context.addCommand(
        app, "formats",
        "List the capture formats of a camera (without -c, of every camera found), each with its frame interval",
        {"kavelo formats -c 0", "kavelo formats -c /dev/video0 --json", "kavelo formats"}, [&context] {
            EveryCamera::Print(context, {[](const CameraSession& session) {
                                             const std::vector<KvFormat> list = ReadFormats(session);
                                             return FormatsText(list, FormatIntervals::Of(session.camera(), list));
                                         },
                                         [](const CameraSession& session) {
                                             const std::vector<KvFormat> list = ReadFormats(session);
                                             return FormatsJson(session.entry(), list,
                                                                FormatIntervals::Of(session.camera(), list));
                                         }});
        });
    context.addCameraOption(*formats);
}

}  // namespace kavelo
