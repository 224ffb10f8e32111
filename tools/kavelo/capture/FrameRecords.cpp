/*
 * Writes the --metadata records: one JSON line per kept frame, plus event lines passed through as
 * given, to a file or to standard output. The constructor refuses a records target that is the
 * single file or standard output the frames go to. It also notes whether the file it opened may be
 * removed. add numbers each camera's frames and derives dropped_before from that camera's running
 * drop count; add and addEvent share one mutex. Each line goes out in one write. After a failure
 * other than a closed standard output, every later line fails with the same message.
 */
#include "capture/FrameRecords.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "common/CommandError.h"
#include "output/JsonObject.h"
#include "KaveloSDK.h"
#include "output/OutputPath.h"

namespace kavelo {

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;

// A regular file or a FIFO that two names reach; a device (/dev/null) takes both without harm.
bool SameWritableFile(const struct stat& one, const struct stat& other)
{
    // Only regular files and FIFOs count as a clash. Two names reaching the same device pass.
    const bool kind = S_ISREG(one.st_mode) || S_ISFIFO(one.st_mode);
    return kind && one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the records file `path` is the one file the frames go into (-o without `#`, or "-").
bool IsFramesFile(const std::string& path, int answerFd, const std::string& frames)
{
    // With `#` each frame has a file of its own, and with no pattern no frame is kept, so no
    // single frames file exists to clash with.
    if (frames.empty() || (frames != "-" && frames.find('#') != std::string::npos))
        return false;
    // Equal names clash at once, before the file need exist.
    if (frames == path)
        return true;
    struct stat records {};
    struct stat target {};
    // A records path that does not exist yet cannot be an existing frames file.
    if (::stat(path.c_str(), &records) != 0)
        return false;
    // For "-" the frames go to standard output, so the records path is compared with what answerFd
    // is open on.
    const bool found = frames == "-" ? ::fstat(answerFd, &target) == 0 : ::stat(frames.c_str(), &target) == 0;
    return found && SameWritableFile(records, target);
}

// Where a regular file stands, else -1 (a pipe or a terminal: what went out stays out).
off_t WholeLength(int fd)
{
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    // The offset where the next line starts, e.g. 0 for a fresh file; WriteWhole cuts back to it.
    return ::lseek(fd, 0, SEEK_CUR);
}

std::optional<int64_t> Known(int64_t value)
{
    // A negative value means unknown and becomes null in the record.
    return value >= 0 ? std::optional<int64_t>(value) : std::nullopt;
}

}  // namespace

FrameRecords::FrameRecords(const std::optional<std::string>& path, int answerFd, const std::string& frames)
{
    if (!path)
        return;
    if (path->empty())
        throw CommandError(kExitUsage, "--metadata needs a file name, or - for standard output");
    if (*path == "-") {
        // The frames and the records cannot share standard output; otherwise its descriptor is
        // borrowed and never closed here.
        if (frames == "-")
            throw CommandError(kExitUsage,
                               "--metadata - writes the records to standard output: -o - sends the frames there");
        if (answerFd < 0)
            throw CommandError(kExitFailed, "cannot write the records: standard output was closed");
        name_ = "standard output";
        fd_ = answerFd;
        return;
    }
    if (IsFramesFile(*path, answerFd, frames))
        throw CommandError(kExitUsage, "--metadata " + *path + " is the file the frames go into: name another");
    fd_ = OutputPath::Open(*path, answerFd);
    if (fd_ < 0)
        throw CommandError(kExitFailed, "cannot write " + *path + ": " + std::strerror(errno));
    ownsFd_ = true;
    name_ = *path;
    struct stat status {};
    // Only a regular file reached as a kFile target may be removed when it holds no whole line.
    removable_ = OutputPath::Resolve(*path, answerFd) == OutputPath::Target::kFile && ::fstat(fd_, &status) == 0 &&
                 S_ISREG(status.st_mode);
}

FrameRecords::~FrameRecords()
{
    if (ownsFd_)
        ::close(fd_);
}

std::string FrameRecords::WallClock(std::chrono::system_clock::time_point time)
{
    const int64_t micros =
        std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
    int64_t seconds = micros / kMicrosecondsPerSecond;
    int64_t fraction = micros % kMicrosecondsPerSecond;
    // For example, -1,500,000 µs gives seconds -1 and fraction -500000, which become -2 and
    // 500000: 23:59:58.500000 on the day before the epoch.
    if (fraction < 0) {  // before 1970: the second before, and the microseconds after it
        --seconds;
        fraction += kMicrosecondsPerSecond;
    }
    const auto whole = static_cast<std::time_t>(seconds);
    std::tm utc {};
    // A time gmtime_r cannot break down yields an empty text.
    if (::gmtime_r(&whole, &utc) == nullptr)
        return "";
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(fraction));
    return text;
}

std::optional<std::string> FrameRecords::SourceName(int timestampSource)
{
    // Any code other than 1 or 2 gives null.
    switch (timestampSource) {
    case 1: return std::string("end_of_frame");
    case 2: return std::string("start_of_exposure");
    default: return std::nullopt;
    }
}

const std::vector<FrameRecords::Key>& FrameRecords::Keys()
{
    // The fields in the order Line writes them, each with its meaning.
    static const std::vector<Key> keys = {
        {"camera", "its index"},
        {"index", "among the frames kept"},
        {"sequence", "the camera's number"},
        {"timestamp_ns", "its capture time on the stream's clock"},
        {"monotonic_ns", "its capture time on CLOCK_MONOTONIC, as the driver stamped it: comparable across cameras "
                         "and with clock_gettime"},
        {"timestamp_source", "start_of_exposure, end_of_frame, or null: which instant the driver stamps"},
        {"wall_clock", "its arrival, UTC, ISO 8601 to the microsecond"},
        {"bytes", "as delivered"},
        {"file", "where it went; null when frames are only counted"},
        {"dropped_before", "frames the camera dropped since the previous frame kept; null for the first"},
    };
    return keys;
}

std::string FrameRecords::KeysTold()
{
    std::string told;
    for (const Key& key : Keys())
        told += (told.empty() ? "" : ", ") + std::string(key.name) + " (" + key.meaning + ")";
    return told;
}

std::string FrameRecords::Line(const Frame& frame, uint64_t index, std::optional<uint64_t> droppedBefore)
{
    rapidjson::Document document;
    JsonObject record(document.GetAllocator());
    // Optional values left empty come out as JSON null.
    record.add("camera", frame.camera)
        .add("index", static_cast<int64_t>(index))
        .add("sequence", Known(frame.sequence))
        .add("timestamp_ns", Known(frame.timestampNs))
        .add("monotonic_ns", Known(frame.monotonicNs))
        .add("timestamp_source", SourceName(frame.timestampSource))
        .add("wall_clock", WallClock(frame.arrived))
        .add("bytes", static_cast<int64_t>(frame.bytes))
        .add("file", frame.file)
        .add("dropped_before",
             droppedBefore ? std::optional<int64_t>(static_cast<int64_t>(*droppedBefore)) : std::nullopt);
    const rapidjson::Value value = record.take();
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    // Compact JSON and a newline: one record per line.
    return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

void FrameRecords::add(const Frame& frame)
{
    if (fd_ < 0)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    // The first frame of a camera creates its state with index 0, and that frame gets no
    // dropped_before.
    const auto [place, first] = cameras_.try_emplace(frame.camera);
    CameraState& state = place->second;
    std::optional<uint64_t> droppedBefore;
    // For example, drop counts of 10 and then 13 give dropped_before 3; an unknown count on either
    // side gives null.
    if (!first && frame.droppedSoFar && state.droppedSoFar)
        droppedBefore = *frame.droppedSoFar - *state.droppedSoFar;
    WriteLine(Line(frame, state.index, droppedBefore));
    ++state.index;
    // Stored even when unknown, so the next frame's dropped_before is then null.
    state.droppedSoFar = frame.droppedSoFar;
}

void FrameRecords::addEvent(const std::string& line)
{
    if (fd_ < 0)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    WriteLine(line);
}

void FrameRecords::WriteLine(const std::string& line)
{
    // After a failed write the same message is thrown for every later line, so nothing follows a
    // line taken back.
    if (!failure_.empty())
        throw CommandError(kExitFailed, failure_);  // what follows a line taken back is no record
    try {
        WriteWhole(line);
    } catch (const CommandError& error) {
        // A closed standard output (kExitAnswerClosed) is not stored.
        if (error.exitStatus() == kExitFailed)
            failure_ = error.what();
        throw;
    }
}

void FrameRecords::WriteWhole(const std::string& line)
{
    // Taken before writing, so TakeBack knows where the last whole line ends.
    const off_t whole = WholeLength(fd_);
    ssize_t written = -1;
    // Interrupted writes are retried.
    do {
        written = ::write(fd_, line.data(), line.size());  // one write: a killed run leaves whole lines
    } while (written < 0 && errno == EINTR);
    if (written == static_cast<ssize_t>(line.size()))
        return;
    if (written < 0) {
        const int error = errno;
        // EPIPE on the borrowed standard output is reported as kExitAnswerClosed with an empty
        // message.
        if (error == EPIPE && !ownsFd_)
            throw CommandError(kExitAnswerClosed, "");
        throw CommandError(kExitFailed, "cannot write " + name_ + ": " + std::strerror(error) +
                                            (whole == 0 ? TakeBack(whole) : std::string()));
    }
    // For example, a short write of 40 of 120 bytes is reported as "only 40 of a line's 120
    // bytes", then taken back.
    throw CommandError(kExitFailed, "cannot write " + name_ + ": only " + std::to_string(written) + " of a line's " +
                                        std::to_string(line.size()) + " bytes went in (a full disk or a file-size limit)" +
                                        TakeBack(whole));
}

std::string FrameRecords::TakeBack(off_t whole)
{
    // A file without a whole line records nothing: it goes, as a raw capture's cut file does.
    if (whole == 0 && removable_) {
        // Cleared first, so removal is tried at most once.
        removable_ = false;
        if (::unlink(name_.c_str()) == 0)
            return "; the cut file is removed";
    }
    // Otherwise, or when unlink fails, the file is truncated to where the line began. A pipe or
    // terminal (-1) keeps the cut line.
    if (whole >= 0 && ::ftruncate(fd_, whole) == 0)
        return "; it ends with its last whole line";
    return "; its last line is cut";
}

}  // namespace kavelo
