// The record of the frames a capture keeps (`capture --metadata FILE`): one JSON line per frame
// kept, with the camera's index, the frame's index among those kept, the camera's sequence number,
// its capture time on the stream's running time and on CLOCK_MONOTONIC (and which instant of the
// frame the driver stamps), the wall-clock time it arrived, its bytes, where it went and the frames
// the camera dropped before it.
//
// FILE is opened through the library's guarded output file (KvOpenOutputFile) when the record is
// made, before the camera streams; "-" is standard output. Every line goes out with one write, so
// that a run ended by SIGKILL leaves whole lines only; a line that does not all go in (a full disk,
// a file-size limit) is taken back (the file cut back to its last whole line, or removed when it
// holds none) and the error says so.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kavelo {

class FrameRecords {
public:
    // What a record tells of one frame kept.
    struct Frame {
        int camera = 0;
        int64_t sequence = -1;     // -1: the source numbers no frames
        int64_t timestampNs = -1;  // -1: the source stamps no capture time
        std::chrono::system_clock::time_point arrived;
        uint64_t bytes = 0;
        std::optional<std::string> file;  // none when frames are only counted
        // Frames the camera dropped from the first frame counted to this one; none when unknown.
        std::optional<uint64_t> droppedSoFar;
        int64_t monotonicNs = -1;  // the capture time on CLOCK_MONOTONIC; -1: none
        int timestampSource = 0;   // a KV_TIMESTAMP_SOURCE: 0 unknown, 1 end of frame, 2 start of exposure
    };

    // `path` none: no record kept; "-": the lines go to `answerFd` (standard output). `frames` is
    // where the frames go (capture's -o). Opens the file now. Throws CommandError: kExitUsage for
    // a path given empty or naming the file the frames go into, kExitFailed naming the file that
    // cannot be opened.
    FrameRecords(const std::optional<std::string>& path, int answerFd, const std::string& frames);
    ~FrameRecords();
    FrameRecords(const FrameRecords&) = delete;
    FrameRecords& operator=(const FrameRecords&) = delete;

    bool kept() const { return fd_ >= 0; }
    bool toStandardOutput() const { return kept() && !ownsFd_; }

    // Writes the line of `frame`, the next one kept of its camera. Throws CommandError
    // (kExitFailed) naming the file when the line does not all go in, after taking it back;
    // kExitAnswerClosed when standard output's reader went away.
    void add(const Frame& frame);
    // Writes `line` (a JSON document and its line end), a record of the capture that is no
    // frame's, between the frames' lines as add does. Throws as add.
    void addEvent(const std::string& line);

    // A key of a frame's line and what it holds.
    struct Key {
        const char* name;
        const char* meaning;
    };
    // Every key of a frame's line, in the line's order: the list the help of --metadata gives.
    static const std::vector<Key>& Keys();
    // "camera (its index), index (among the frames kept), ...": the keys for the help.
    static std::string KeysTold();

    // The line of a frame, line end included: `index` is its place among the frames kept,
    // `droppedBefore` the frames dropped since the previous one kept.
    static std::string Line(const Frame& frame, uint64_t index, std::optional<uint64_t> droppedBefore);
    // "end_of_frame", "start_of_exposure"; none when not known.
    static std::optional<std::string> SourceName(int timestampSource);
    // UTC in ISO 8601 to the microsecond: "2026-12-14T06:45:39.123456Z".
    static std::string WallClock(std::chrono::system_clock::time_point time);

private:
    // Where a camera's records stand.
    struct CameraState {
        uint64_t index = 0;
        std::optional<uint64_t> droppedSoFar;  // at its previous record
    };

    // Writes the line, or throws the first failure again once a line did not go in.
    void WriteLine(const std::string& line);
    void WriteWhole(const std::string& line);
    // Cuts the file back to `whole` bytes, or removes it when that leaves it empty; what the
    // message adds.
    std::string TakeBack(off_t whole);

    std::string name_;  // for the messages
    int fd_ = -1;
    bool ownsFd_ = false;
    std::string failure_;  // the first line's failure; no line is written after it
    bool removable_ = false;  // a regular file of its own name, which a failed first line removes
    std::mutex mutex_;  // cameras streaming in threads of their own share the file
    std::map<int, CameraState> cameras_;
};

}  // namespace kavelo
