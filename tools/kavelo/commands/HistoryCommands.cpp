#include "commands/HistoryCommands.h"

#include <vector>

#include "camera/CameraSelector.h"
#include "program/CommandError.h"
#include "firmware/FirmwareHistory.h"
#include "output/JsonObject.h"
#include "output/PrintableText.h"
#include "output/TextTable.h"

namespace kavelo {

namespace {

bool IsIndex(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string PortOf(const std::string& location)
{
    const auto slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

std::string FileName(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "written", "failed", "not_written", "did_not_end" or "running".
std::string ResultKey(const HistoryWrite& write)
{
    if (!write.ended.empty())
        return write.result.empty() ? "failed" : write.result;
    return write.didNotEnd() ? "did_not_end" : "running";
}

std::string ResultText(const HistoryWrite& write)
{
    std::string key = ResultKey(write);
    for (char& c : key) {
        if (c == '_')
            c = ' ';
    }
    return key;
}

// Whether a record names the device `selector` gives as it was written: its serial number, USB
// location or port, or node.
bool Names(const HistoryWrite& write, const std::string& selector)
{
    const HistoryDevice& device = write.device;
    return (!device.serial.empty() && device.serial == selector) ||
           (!device.location.empty() && (device.location == selector || PortOf(device.location) == selector)) ||
           (!device.node.empty() && device.node == selector);
}

// The writes of the device `selector` names: a device named as it was recorded (it may be gone or
// in program mode now), else a camera found now, as -c chooses it (an index always so).
std::vector<HistoryWrite> Chosen(const std::vector<HistoryWrite>& writes, const std::string& selector)
{
    if (selector.empty())
        return writes;
    std::vector<HistoryWrite> chosen;
    if (!IsIndex(selector)) {
        for (const HistoryWrite& write : writes) {
            if (Names(write, selector))
                chosen.push_back(write);
        }
        if (!chosen.empty())
            return chosen;
    }
    const std::vector<CameraEntry> cameras = CameraCatalog::Read();
    const HistoryDevice device = HistoryDevice::Of(CameraSelector::Choose(cameras, selector));
    for (const HistoryWrite& write : writes) {
        if (write.device.same(device))
            chosen.push_back(write);
    }
    return chosen;
}

rapidjson::Value WriteJson(const HistoryWrite& write, JsonObject::Allocator& allocator)
{
    const auto text = [](const std::string& value) {
        return value.empty() ? std::nullopt : std::optional<std::string>(value);
    };
    JsonObject device(allocator);
    device.add("product", text(write.device.product))
        .add("serial", text(write.device.serial))
        .add("location", text(write.device.location))
        .add("node", text(write.device.node));
    JsonObject row(allocator);
    row.add("started", write.started)
        .add("ended", text(write.ended))
        .add("user", write.user)
        .add("pid", write.pid)
        .add("device", device.take())
        .add("road", write.road)
        .add("what", write.what)
        .add("target", write.target);
    if (write.image) {
        JsonObject image(allocator);
        image.add("path", write.image->path)
            .add("size", static_cast<int64_t>(write.image->size))
            .add("sha256", write.image->sha256);
        row.add("image", image.take());
    } else {
        row.addNull("image");
    }
    row.add("version_before", write.versionBefore)
        .add("version_after", write.versionAfter)
        .add("result", ResultKey(write))
        .add("message", text(write.message));
    return row.take();
}

void Show(Context& context, const std::string& selector)
{
    const std::vector<HistoryWrite> writes = Chosen(FirmwareHistory::Read(true), selector);
    const std::string path = FirmwareHistory::Path();
    if (context.json()) {
        rapidjson::Document document(rapidjson::kObjectType);
        auto& allocator = document.GetAllocator();
        rapidjson::Value list(rapidjson::kArrayType);
        for (const HistoryWrite& write : writes)
            list.PushBack(WriteJson(write, allocator), allocator);
        JsonObject answer(allocator);
        answer.add("file", path.empty() ? std::nullopt : std::optional<std::string>(path));
        rapidjson::Value object = answer.take();
        for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
            document.AddMember(it->name, it->value, allocator);
        document.AddMember("history", list, allocator);
        context.output().printJson(document);
        context.markAnswered();
        return;
    }
    if (writes.empty()) {
        context.output().print("no firmware write recorded" + std::string(selector.empty() ? "" : " of that device") +
                               (path.empty() ? "\n" : " in " + path + "\n"));
        return;
    }
    TextTable table({"STARTED", "DEVICE", "WHAT", "IMAGE", "BEFORE", "AFTER", "RESULT"});
    for (const HistoryWrite& write : writes) {
        // What the file says is shown as printable text: it may hold any bytes a device gave.
        table.addRow({Printable(write.startedText()), Printable(write.device.text()), Printable(write.what),
                      write.image ? Printable(FileName(write.image->path)) : "-",
                      Printable(write.versionBefore.value_or("-")), Printable(write.versionAfter.value_or("-")),
                      ResultText(write)});
    }
    context.output().print(table.render());
}

}  // namespace

void AddFirmwareHistoryCommand(CLI::App& firmware, Context& context)
{
    CLI::App* history = context.addCommand(
        firmware, "history",
        "List the firmware writes kavelo recorded on this machine for this user, newest last: when, which device, "
        "which image, the versions before and after, and how each ended (or that it did not end)",
        {"kavelo firmware history", "kavelo firmware history -c 1 --json"},
        [&context] { Show(context, context.options().camera); });
    context.addCameraOption(*history);
}

}  // namespace kavelo
