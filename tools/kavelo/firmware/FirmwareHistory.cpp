#include "firmware/FirmwareHistory.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "Descriptor.h"
#include "kavelo-base/KvBaseFiles.h"
#include "output/Output.h"
#include "firmware/HistoryReader.h"
#include "firmware/StateFolder.h"
#include "common/CommandError.h"

namespace kavelo {

namespace {

constexpr const char* kFileName = "firmware-history.jsonl";
constexpr const char* kOlderName = "firmware-history.jsonl.1";
constexpr mode_t kFileMode = 0600;
constexpr mode_t kSystemFileMode = 0640;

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
    const std::string folder = StateFolder::WritesToSystem() ? StateFolder::SystemPath() : StateFolder::Path();
    return folder.empty() ? "" : folder + "/" + kFileName;
}

std::vector<std::string> FirmwareHistory::Files()
{
    std::vector<std::string> files = {StateFolder::SystemPath() + "/" + kFileName};
    const std::string own = OwnFolder();
    if (!own.empty() && own != StateFolder::SystemPath())
        files.push_back(own + "/" + kFileName);
    return files;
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
    bool madeFolder = false;
    const std::string folder = StateFolder::OpenForWrite(problem, &madeFolder);
    if (folder.empty())
        return Warn(problem, "write");
    // A folder made now is on the disk with its name before a line is.
    if (madeFolder)
        SyncFolder(Parent(folder));
    std::unique_ptr<Descriptor> file = OpenLocked(folder, problem);
    // A start past the bound first moves the file's records to the older file, and goes to a new one.
    if (file && start && Full(file->get())) {
        Rotate(folder);
        file = OpenLocked(folder, problem);
    }
    if (!file)
        return Warn(problem, "write");
    const std::string path = folder + "/" + kFileName;
    if (!AppendWhole(folder, file->get(), Line(write, start)))
        return Warn(path + ": " + std::strerror(errno) + (start ? "" : "; the write's end is not recorded"), "write");
}

// The history file of `folder` opened to append to and locked, so that no other writer adds or
// cuts a line meanwhile; one that was renamed before the lock was had (a writer rotated it) is
// let go for the file that holds the name now.
std::unique_ptr<Descriptor> FirmwareHistory::OpenLocked(const std::string& folder, std::string& problem)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::unique_ptr<Descriptor> file = OpenToAppend(folder, problem);
        if (!file)
            return nullptr;
        if (::flock(file->get(), LOCK_EX) != 0) {
            problem = folder + "/" + kFileName + ": " + std::strerror(errno);
            return nullptr;
        }
        if (StillNamed(folder, file->get()))
            return file;
    }
    problem = folder + "/" + kFileName + ": renamed by other writers again and again";
    return nullptr;
}

bool FirmwareHistory::StillNamed(const std::string& folder, int file)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(file, &opened) == 0 && ::lstat((folder + "/" + kFileName).c_str(), &named) == 0 &&
           opened.st_ino == named.st_ino && opened.st_dev == named.st_dev;
}

// Adds `line` to the locked history `file` whole and on the disk, or not at all: a line cut short
// (a full disk), or one the disk did not take, is cut off again, so the file keeps ending with a
// whole line. A file a cut line ends already (left by a program that could not cut it off) first
// loses that fragment, so the line never joins it.
bool FirmwareHistory::AppendWhole(const std::string& folder, int file, const std::string& line)
{
    const off_t before = WholeLinesEnd(folder, file);
    if (before < 0)
        return false;
    if (KvAppendRecord(file, line) == 0 && ::fdatasync(file) == 0)
        return true;
    const int error = errno;
    if (::ftruncate(file, before) == 0)
        ::fdatasync(file);
    errno = error;
    return false;
}

// The length of the file up to the end of its last whole line, the file cut there when a cut line
// follows it; -1 with errno when the file cannot be read or cut. A tail longer than any record
// (no line end in its last kLongestLine bytes) is no cut record: it is ended as a line of its own,
// which readers skip, and is not looked through further.
off_t FirmwareHistory::WholeLinesEnd(const std::string& folder, int file)
{
    struct stat status {};
    if (::fstat(file, &status) != 0)
        return -1;
    if (status.st_size == 0)
        return 0;
    // The locked descriptor only appends: its last bytes are read through one of their own, of
    // the same file.
    const Descriptor reader(::open((folder + "/" + kFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat read {};
    if (reader.get() < 0 || ::fstat(reader.get(), &read) != 0)
        return -1;
    if (read.st_ino != status.st_ino || read.st_dev != status.st_dev) {
        errno = ESTALE;
        return -1;
    }
    off_t end = status.st_size;
    const off_t bound = status.st_size > static_cast<off_t>(HistoryReader::kLongestLine)
                            ? status.st_size - static_cast<off_t>(HistoryReader::kLongestLine)
                            : 0;
    char block[4096];
    while (end > bound) {
        const off_t from = std::max(bound, end - static_cast<off_t>(sizeof block));
        const ssize_t got = ::pread(reader.get(), block, static_cast<size_t>(end - from), from);
        if (got != end - from) {
            if (got >= 0)
                errno = EIO;
            return -1;
        }
        const void* found = ::memrchr(block, '\n', static_cast<size_t>(got));
        if (found != nullptr) {
            end = from + (static_cast<const char*>(found) - block) + 1;
            break;
        }
        end = from;
    }
    if (end == status.st_size)
        return end;
    if (end > 0 && end == bound) {
        if (KvAppendRecord(file, "\n") != 0 || ::fdatasync(file) != 0)
            return -1;
        return status.st_size + 1;
    }
    if (::ftruncate(file, end) != 0 || ::fdatasync(file) != 0)
        return -1;
    return end;
}

// The history file of `folder` opened to append to, made when missing (and then put on the disk
// with its folder's entry); none, with the reason in `problem`, when it is refused.
std::unique_ptr<Descriptor> FirmwareHistory::OpenToAppend(const std::string& folder, std::string& problem)
{
    problem = StateFolder::ProblemWithFile(folder, kFileName);
    if (!problem.empty())
        return nullptr;
    const std::string path = folder + "/" + kFileName;
    struct stat status {};
    const bool existed = ::lstat(path.c_str(), &status) == 0;
    const bool system = StateFolder::WritesToSystem();
    auto file = std::make_unique<Descriptor>(KvOpenAppendFile(path, system ? kSystemFileMode : kFileMode));
    if (file->get() < 0) {
        problem = path + ": " + std::strerror(errno);
        return nullptr;
    }
    // Judged again through the descriptor: what was opened is what was checked.
    if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid()) {
        problem = path + " is not a regular file of your own";
        return nullptr;
    }
    if (!existed) {
        struct stat folderStatus {};
        // The machine's history: the folder's group may read it, whatever the umask took.
        if (system && ::stat(folder.c_str(), &folderStatus) == 0 &&
            (::fchown(file->get(), 0, folderStatus.st_gid) != 0 || ::fchmod(file->get(), kSystemFileMode) != 0)) {
            problem = path + ": " + std::strerror(errno);
            return nullptr;
        }
        SyncFolder(folder);
    }
    return file;
}

bool FirmwareHistory::Full(int file)
{
    struct stat status {};
    return ::fstat(file, &status) == 0 && static_cast<uint64_t>(status.st_size) >= kRotateAt;
}

// Renames the full history file to the older one. Writers at once each hold the file they opened;
// the caller holds the lock of the file that bears the name (OpenLocked judged it under the lock),
// so that a file is renamed once, and never a newer one in place of an older one: a writer that
// opened the same full file finds it renamed once it has the lock, and goes to the new one.
void FirmwareHistory::Rotate(const std::string& folder)
{
    if (::rename((folder + "/" + kFileName).c_str(), (folder + "/" + kOlderName).c_str()) == 0)
        SyncFolder(folder);
}

void FirmwareHistory::SyncFolder(const std::string& folder)
{
    const Descriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() >= 0)
        ::fsync(descriptor.get());
}

std::string FirmwareHistory::Parent(const std::string& folder)
{
    const auto slash = folder.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
}

std::string FirmwareHistory::OwnFolder()
{
    std::string folder = StateFolder::Path();
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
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

void FirmwareHistory::Warn(const HistoryReport& report)
{
    for (const std::string& problem : report.unreadable)
        WarnOnce("warning: the firmware history cannot be read (" + problem + ")");
    WarnSkipped(report);
}

void FirmwareHistory::WarnSkipped(const HistoryReport& report)
{
    for (const auto& file : report.skipped)
        WarnOnce("warning: " + std::to_string(file.second) + (file.second == 1 ? " line" : " lines") + " of " +
                 file.first + " could not be read (no record, or longer than " +
                 std::to_string(HistoryReader::kLongestLine) + " bytes) and " + (file.second == 1 ? "was" : "were") +
                 " skipped");
}

// A run reads the history more than once (a write's guards, its plan): each warning is said once.
void FirmwareHistory::WarnOnce(const std::string& warning)
{
    static std::set<std::string> said;
    if (said.insert(warning).second)
        Output::Error(warning);
}

// Opens `name` of `folder` for reading; none when it is missing or refused (the reason then in
// `problem`). Never waits: a FIFO is refused before, and opened without waiting if one took its
// place since.
std::unique_ptr<Descriptor> FirmwareHistory::OpenToRead(const std::string& folder, const char* name, bool system,
                                                         std::string& problem)
{
    problem = system ? StateFolder::ProblemWithSystemFile(folder, name) : StateFolder::ProblemWithFile(folder, name);
    if (!problem.empty())
        return nullptr;
    const std::string path = folder + "/" + name;
    auto file = std::make_unique<Descriptor>(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file->get() < 0) {
        if (errno != ENOENT)
            problem = path + ": " + std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    if (::fstat(file->get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        problem = path + " is not a regular file";
        return nullptr;
    }
    return file;
}

// The reader of one folder's history: the older file, then the file (their last kTail bytes
// together, with `tail`). The file is opened first: when a writer renames it between the two
// opens, both name one file, read once.
bool FirmwareHistory::AddFolder(HistoryReader& reader, const std::string& folder, bool system, bool tail,
                                HistoryReport& report)
{
    std::string problem;
    std::unique_ptr<Descriptor> file = OpenToRead(folder, kFileName, system, problem);
    if (!problem.empty())
        report.unreadable.push_back(problem);
    std::unique_ptr<Descriptor> older = OpenToRead(folder, kOlderName, system, problem);
    if (!problem.empty())
        report.unreadable.push_back(problem);
    struct stat fileStatus {};
    struct stat olderStatus {};
    const bool fileOpen = file && ::fstat(file->get(), &fileStatus) == 0;
    if (older && ::fstat(older->get(), &olderStatus) == 0 && fileOpen && olderStatus.st_ino == fileStatus.st_ino &&
        olderStatus.st_dev == fileStatus.st_dev)
        older.reset();
    const uint64_t fileSize = fileOpen ? static_cast<uint64_t>(fileStatus.st_size) : 0;
    if (older) {
        const uint64_t size = static_cast<uint64_t>(olderStatus.st_size);
        const uint64_t budget = fileSize >= kTail ? 0 : kTail - fileSize;
        if (!tail)
            reader.add(folder + "/" + kOlderName, std::move(older), 0);
        else if (budget > 0)
            reader.add(folder + "/" + kOlderName, std::move(older), static_cast<off_t>(size > budget ? size - budget : 0));
    }
    if (fileOpen)
        reader.add(folder + "/" + kFileName, std::move(file),
                   static_cast<off_t>(tail && fileSize > kTail ? fileSize - kTail : 0));
    return fileOpen || older;
}

HistoryReport FirmwareHistory::Each(const std::function<bool(const HistoryWrite&)>& each, bool tail)
{
    HistoryReport report;
    std::vector<std::unique_ptr<HistoryReader>> readers;
    std::string problem;
    const std::string system = StateFolder::CheckSystem(problem);
    if (!problem.empty())
        report.unreadable.push_back(problem);
    if (!system.empty()) {
        readers.push_back(std::make_unique<HistoryReader>());
        AddFolder(*readers.back(), system, true, tail, report);
    }
    const std::string ownPath = OwnFolder();
    if (!ownPath.empty() && ownPath != StateFolder::SystemPath()) {
        problem.clear();
        const std::string own = StateFolder::Open(problem, false);
        struct stat status {};
        // A folder that is missing holds no write; one that cannot be searched or is refused is said.
        if (own.empty() && !problem.empty() && (::lstat(ownPath.c_str(), &status) == 0 || errno != ENOENT))
            report.unreadable.push_back(problem);
        if (!own.empty()) {
            readers.push_back(std::make_unique<HistoryReader>());
            AddFolder(*readers.back(), own, false, tail, report);
        }
    }
    Merge(readers, each);
    for (const auto& reader : readers) {
        report.interrupted = report.interrupted || reader->interrupted();
        for (const auto& skipped : reader->skipped())
            report.skipped.push_back(skipped);
    }
    return report;
}

// The writes of every reader, by the time each started (a reader's own in its order).
void FirmwareHistory::Merge(std::vector<std::unique_ptr<HistoryReader>>& readers,
                            const std::function<bool(const HistoryWrite&)>& each)
{
    std::vector<std::optional<HistoryWrite>> heads(readers.size());
    for (size_t i = 0; i < readers.size(); ++i) {
        HistoryWrite write;
        if (readers[i]->next(write))
            heads[i] = std::move(write);
    }
    for (;;) {
        std::optional<size_t> first;
        for (size_t i = 0; i < heads.size(); ++i) {
            if (heads[i] && (!first || heads[i]->started < heads[*first]->started))
                first = i;
        }
        if (!first || !each(*heads[*first]))
            return;
        HistoryWrite write;
        if (readers[*first]->next(write))
            heads[*first] = std::move(write);
        else
            heads[*first].reset();
    }
}

std::vector<HistoryWrite> FirmwareHistory::Read(bool warn)
{
    std::vector<HistoryWrite> writes;
    const HistoryReport report = Each(
        [&writes](const HistoryWrite& write) {
            writes.push_back(write);
            return true;
        },
        true);
    if (report.interrupted)
        throw CommandError(kExitInterrupted, "interrupted while the firmware history was read; nothing was written");
    // Lines skipped are said on every read: the plan and guards of a write judge without them.
    if (warn)
        Warn(report);
    else
        WarnSkipped(report);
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
