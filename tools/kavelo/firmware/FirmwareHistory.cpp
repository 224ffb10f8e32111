#include "firmware/FirmwareHistory.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "output/Descriptor.h"
#include "KvFileApi.h"
#include "output/Output.h"
#include "firmware/StateFolder.h"

namespace kavelo {

namespace {

constexpr const char* kFileName = "firmware-history.jsonl";
constexpr mode_t kFileMode = 0600;

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

std::string UtcNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    ::gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string UserName()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->pw_name;
    return std::to_string(::geteuid());
}

void Text(Writer& writer, const char* key, const std::string& text)
{
    writer.Key(key);
    if (text.empty())
        writer.Null();
    else
        writer.String(text.c_str(), static_cast<rapidjson::SizeType>(text.size()));
}

void Text(Writer& writer, const char* key, const std::optional<std::string>& text)
{
    writer.Key(key);
    if (text)
        writer.String(text->c_str(), static_cast<rapidjson::SizeType>(text->size()));
    else
        writer.Null();
}

void DeviceJson(Writer& writer, const HistoryDevice& device)
{
    writer.Key("device");
    writer.StartObject();
    Text(writer, "product", device.product);
    Text(writer, "serial", device.serial);
    Text(writer, "location", device.location);
    Text(writer, "node", device.node);
    writer.EndObject();
}

void ImageJson(Writer& writer, const std::optional<HistoryImage>& image)
{
    writer.Key("image");
    if (!image) {
        writer.Null();
        return;
    }
    writer.StartObject();
    Text(writer, "path", image->path);
    writer.Key("size");
    writer.Uint64(image->size);
    Text(writer, "sha256", image->sha256);
    writer.EndObject();
}

// One record as one line: every field of the write, so that each line reads alone.
std::string Line(const HistoryWrite& write, bool start)
{
    rapidjson::StringBuffer buffer;
    Writer writer(buffer);
    writer.StartObject();
    Text(writer, "event", std::string(start ? "start" : "end"));
    Text(writer, "id", write.id);
    Text(writer, "time", start ? write.started : write.ended);
    Text(writer, "user", write.user);
    writer.Key("pid");
    writer.Int64(write.pid);
    DeviceJson(writer, write.device);
    Text(writer, "road", write.road);
    Text(writer, "what", write.what);
    Text(writer, "target", write.target);
    ImageJson(writer, write.image);
    Text(writer, "version_before", write.versionBefore);
    Text(writer, "version_after", write.versionAfter);
    Text(writer, "result", write.result);
    Text(writer, "message", write.message);
    writer.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

std::string Member(const rapidjson::Value& object, const char* key)
{
    if (!object.IsObject())
        return "";
    const auto found = object.FindMember(key);
    return found != object.MemberEnd() && found->value.IsString() ? found->value.GetString() : "";
}

std::optional<std::string> Optional(const rapidjson::Value& object, const char* key)
{
    const std::string text = Member(object, key);
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

const rapidjson::Value* Object(const rapidjson::Value& object, const char* key)
{
    const auto found = object.FindMember(key);
    return found != object.MemberEnd() && found->value.IsObject() ? &found->value : nullptr;
}

HistoryWrite FromStart(const rapidjson::Value& record)
{
    HistoryWrite write;
    write.id = Member(record, "id");
    write.started = Member(record, "time");
    write.user = Member(record, "user");
    const auto pid = record.FindMember("pid");
    if (pid != record.MemberEnd() && pid->value.IsInt64())
        write.pid = pid->value.GetInt64();
    if (const rapidjson::Value* device = Object(record, "device")) {
        write.device.product = Member(*device, "product");
        write.device.serial = Member(*device, "serial");
        write.device.location = Member(*device, "location");
        write.device.node = Member(*device, "node");
    }
    write.road = Member(record, "road");
    write.what = Member(record, "what");
    write.target = Optional(record, "target");
    if (const rapidjson::Value* image = Object(record, "image")) {
        HistoryImage shown;
        shown.path = Member(*image, "path");
        shown.sha256 = Member(*image, "sha256");
        const auto size = image->FindMember("size");
        if (size != image->MemberEnd() && size->value.IsUint64())
            shown.size = size->value.GetUint64();
        write.image = shown;
    }
    write.versionBefore = Optional(record, "version_before");
    return write;
}

// Whether the process of a write still runs: one of this program's, and not this one.
bool Running(int64_t pid)
{
    if (pid <= 0 || pid == ::getpid() || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))
        return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == "kavelo";
}

std::string PortOf(const std::string& location)
{
    const auto slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

}  // namespace

bool HistoryDevice::same(const HistoryDevice& other) const
{
    if (!serial.empty() && !other.serial.empty())
        return serial == other.serial;
    if (!location.empty() && !other.location.empty())
        return location == other.location;
    return !node.empty() && node == other.node;
}

HistoryDevice HistoryDevice::Of(const CameraEntry& camera)
{
    HistoryDevice device;
    device.product = camera.name;
    device.serial = camera.serialNumber.value_or("");
    device.location = camera.usbLocation.value_or("");
    device.node = camera.deviceNode;
    return device;
}

std::string HistoryDevice::text() const
{
    std::string text = product.empty() ? std::string("a device") : product;
    if (!serial.empty())
        text += " (serial " + serial + ")";
    if (!location.empty())
        text += " at " + PortOf(location);
    else if (!node.empty())
        text += " at " + node;
    return text;
}

bool HistoryWrite::didNotEnd() const
{
    return ended.empty() && !Running(pid);
}

std::string HistoryWrite::startedText() const
{
    std::tm utc {};
    if (::strptime(started.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc) == nullptr)
        return started;
    const std::time_t when = ::timegm(&utc);
    std::tm local {};
    ::localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
    return text;
}

std::string FirmwareHistory::Path()
{
    const std::string folder = StateFolder::Path();
    return folder.empty() ? "" : folder + "/" + kFileName;
}

void FirmwareHistory::Start(HistoryWrite& write)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    write.pid = ::getpid();
    write.id = std::to_string(write.pid) + "-" +
               std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    write.started = UtcNow();
    write.user = UserName();
    Append(write, true);
}

void FirmwareHistory::End(HistoryWrite& write, const std::string& result, const std::string& message,
                          const std::optional<std::string>& versionAfter)
{
    write.ended = UtcNow();
    write.result = result;
    write.message = message;
    write.versionAfter = versionAfter;
    Append(write, false);
}

void FirmwareHistory::Append(const HistoryWrite& write, bool start)
{
    std::string problem;
    const std::string folder = StateFolder::Open(problem);
    if (folder.empty())
        return Warn(problem, "write");
    problem = StateFolder::ProblemWithFile(folder, kFileName);
    if (!problem.empty())
        return Warn(problem, "write");
    const std::string path = folder + "/" + kFileName;
    const Descriptor file(KvOpenAppendFile(path, kFileMode));
    if (file.get() < 0)
        return Warn(path + ": " + std::strerror(errno), "write");
    // Judged again through the descriptor: what was opened is what was checked.
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid())
        return Warn(path + " is not a regular file of your own", "write");
    if (KvAppendRecord(file.get(), Line(write, start)) != 0)
        return Warn(path + ": " + std::strerror(errno), "write");
}

// The history as it is now, judged as before a write: nothing is read from a folder or file that
// is not the user's own, a link or a FIFO (whose open would wait for a writer).
std::string FirmwareHistory::Contents(bool warn)
{
    std::string problem;
    const std::string folder = StateFolder::Open(problem, false);
    if (folder.empty()) {
        if (warn && !StateFolder::Path().empty() && ::access(StateFolder::Path().c_str(), F_OK) == 0)
            Warn(problem, "read");
        return "";
    }
    problem = StateFolder::ProblemWithFile(folder, kFileName);
    if (!problem.empty()) {
        if (warn)
            Warn(problem, "read");
        return "";
    }
    const std::string path = folder + "/" + kFileName;
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat status {};
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return "";
    std::string contents;
    char buffer[65536];
    for (ssize_t got; (got = ::read(file.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            break;
        contents.append(buffer, static_cast<size_t>(got));
    }
    return contents;
}

void FirmwareHistory::Warn(const std::string& problem, const char* doing)
{
    static bool warned = false;
    if (warned)
        return;
    warned = true;
    if (std::string(doing) == "read")
        Output::Error("warning: the firmware history cannot be read (" + problem + ")");
    else
        Output::Error("warning: the firmware history cannot be written (" + problem +
                      "); the write goes on without its record");
}

std::vector<HistoryWrite> FirmwareHistory::Read(bool warn)
{
    std::vector<HistoryWrite> writes;
    std::istringstream file(Contents(warn));
    for (std::string line; std::getline(file, line);) {
        rapidjson::Document record;
        if (record.Parse(line.c_str(), line.size()).HasParseError() || !record.IsObject())
            continue;
        const std::string event = Member(record, "event");
        const std::string id = Member(record, "id");
        if (id.empty())
            continue;
        if (event == "start") {
            writes.push_back(FromStart(record));
            continue;
        }
        if (event != "end")
            continue;
        for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
            if (it->id != id)
                continue;
            it->ended = Member(record, "time");
            it->result = Member(record, "result");
            it->message = Member(record, "message");
            it->versionAfter = Optional(record, "version_after");
            break;
        }
    }
    return writes;
}

std::optional<HistoryWrite> FirmwareHistory::LastOf(const std::vector<HistoryWrite>& writes,
                                                     const HistoryDevice& device)
{
    for (auto it = writes.rbegin(); it != writes.rend(); ++it) {
        if (it->device.same(device))
            return *it;
    }
    return std::nullopt;
}

}  // namespace kavelo
