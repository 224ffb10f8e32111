// One camera's part of `kavelo capture`: its open session, its format, its files, its tally and
// the loop that fetches its frames. With several cameras each one runs in a thread of its own, so
// that a camera whose files are slow to write never holds back the frames of another.
//
// A frame's record (--metadata) is written once the frame is whole in its file: a picture once its
// worker closed it, a video file's frame once the muxer wrote it (for .mp4 once its fragment is
// written), so that the records hold exactly the frames the files hold, whatever ends the capture.
//
// With --reconnect a camera that goes (the library's device events tell) is waited for and, once
// back, opened again with the same format and controls (Reconnect); the frames go on into the same
// files (a video file's current piece, with the same encoder settings), numbered on (StreamJoin).
// The record of the gap goes between the records of the frames before and after it.
//
// With --sync the frames meet the other cameras' in a SetMeeting: each frame fetched is handed in,
// and only the frames sets took are written, numbered by their set; -n counts sets.
//
// Every capture of a run shares one stop flag: a camera that fails sets it, and the others end
// at their next look (within a fetch's wait), their files whole.
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "camera/CameraSession.h"
#include "capture/CaptureOptions.h"
#include "capture/CaptureStatusLine.h"
#include "capture/CaptureTally.h"
#include "common/CommandError.h"
#include "capture/FrameFiles.h"
#include "capture/FrameRecords.h"
#include "capture/Reconnect.h"
#include "capture/SetMeeting.h"
#include "capture/StreamJoin.h"

namespace kavelo {

class CameraCapture {
public:
    // Shows the rate of the period just ended, the frames lost so far (none: not known) and, while
    // pictures are encoded, the encoders' figures.
    using StatusShow = std::function<void(const CaptureStats::Period&, std::optional<uint64_t>,
                                          std::optional<CaptureStatusLine::Encoder>)>;
    // Told the path of each file once it is whole.
    using Wrote = std::function<void(const std::string&)>;

    CameraCapture(std::unique_ptr<CameraSession> session, size_t formatIndex, const KvFormat& format,
                  const CaptureOptions& options, std::unique_ptr<FrameFiles> files, FrameRecords& records,
                  std::atomic<bool>& stop);
    // Stops and joins the thread, if one still runs.
    ~CameraCapture();
    CameraCapture(const CameraCapture&) = delete;
    CameraCapture& operator=(const CameraCapture&) = delete;

    // Groups the frames into sets with the other cameras' (--sync), as the camera of `slot`. Before
    // start.
    void meet(SetMeeting& meeting, size_t slot)
    {
        meeting_ = &meeting;
        slot_ = slot;
    }

    // Captures in the calling thread until the count, the duration, an interruption or the stop
    // flag ends it. Throws CommandError.
    void run(const StatusShow& status, const Wrote& wrote);
    // The same in a thread of its own; a failure is kept for failure() and sets the stop flag.
    void start(StatusShow status, Wrote wrote);
    void join();
    // What ended the thread's capture, once joined; none when it ended as asked.
    const std::optional<CommandError>& failure() const { return failure_; }

    const CameraSession& session() const { return *session_; }
    size_t formatIndex() const { return formatIndex_; }
    const KvFormat& format() const { return format_; }
    const FrameFiles& files() const { return *files_; }
    const CaptureTally& tally() const { return tally_; }
    CaptureTally& tally() { return tally_; }

private:
    // What the camera did wrong (no frame, an error), as against the files.
    struct CameraFailure {
        CommandError error;
    };

    bool done(std::chrono::steady_clock::time_point started) const;
    void loop(const StatusShow& status, const Wrote& wrote);
    // Fetches frames, taking the camera back each time it goes (--reconnect). Throws CameraFailure
    // for what the camera did, CommandError for the files.
    void fetch(const StatusShow& status, const Wrote& wrote);
    // Streams until the capture ends (false) or, with --reconnect, the camera went (true).
    bool stream(std::chrono::steady_clock::time_point started, const StatusShow& status, const Wrote& wrote);
    // Takes the camera back after it went, and notes the gap. Throws CameraFailure when it does not
    // come back in time; false when an interruption or the stop flag ended the wait.
    bool takeBack();
    // Writes the records of the frames now whole in their files (FrameFiles::framesDone), and the
    // records of gaps between them.
    void record();
    // A picture's file finished by the encoders: writes its frame's record.
    void recordFile(const std::string& path);
    // Writes a frame's record, and tells the meeting when it is a set's.
    void recordFrame(const FrameRecords::Frame& frame, std::optional<uint64_t> set);
    // With --sync: hands the frame fetched to the meeting.
    void offer(const KvFrameInfo& info, const uint8_t* frame, std::chrono::system_clock::time_point arrived);
    // With --sync: writes the frames of this camera that sets took.
    void writeSetFrames(const Wrote& wrote);

    std::unique_ptr<CameraSession> session_;
    int cameraIndex_;  // as the capture started: the records' camera, also after a reconnection
    size_t formatIndex_;
    KvFormat format_;
    const CaptureOptions& options_;
    std::unique_ptr<FrameFiles> files_;
    FrameRecords& records_;  // shared by the cameras of the capture
    std::atomic<bool>& stop_;
    CaptureTally tally_;
    // A record waiting for the frames before it: a frame kept, or a line of the capture's own (a gap).
    struct Pending {
        FrameRecords::Frame frame;
        std::optional<std::string> event;
        std::optional<uint64_t> set;  // the set the frame is of (--sync)
    };
    // The records of the frames kept whose files are not yet whole, in order, and how many frames
    // were recorded before them.
    std::deque<Pending> pending_;
    uint64_t recorded_ = 0;
    std::optional<CommandError> failure_;
    std::unique_ptr<Reconnect> reconnect_;  // with --reconnect
    StreamJoin join_;
    std::chrono::steady_clock::time_point lastArrival_;
    std::chrono::system_clock::time_point lastArrivalWall_;
    SetMeeting* meeting_ = nullptr;  // with --sync
    size_t slot_ = 0;
    std::thread thread_;
};

}  // namespace kavelo
