#include "capture/CameraCapture.h"

#include <chrono>
#include <exception>
#include <vector>

#include "KaveloSDK.h"
#include "capture/FrameLender.h"
#include "capture/HeldFrame.h"
#include "output/Output.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kFetchWaitMs = 200;             // between two looks at the interruption flag
constexpr std::chrono::seconds kNoFrameLimit{10};  // a camera silent this long has failed

std::optional<CaptureStatusLine::Encoder> EncoderFigures(const FrameFiles& files)
{
    if (!files.encoding())
        return std::nullopt;
    return CaptureStatusLine::Encoder{files.droppedByKavelo(), files.behind()};
}

// Stops the stream when the capture ends, however it ends.
class Streaming {
public:
    explicit Streaming(const std::shared_ptr<KvCamera>& camera) : camera_(camera)
    {
        if (KvStartStreaming(camera_) != 0)
            throw CommandError(kExitFailed, "the camera does not start streaming");
    }
    ~Streaming() { KvStopStreaming(camera_); }
    Streaming(const Streaming&) = delete;
    Streaming& operator=(const Streaming&) = delete;

private:
    std::shared_ptr<KvCamera> camera_;
};

}  // namespace

CameraCapture::CameraCapture(std::unique_ptr<CameraSession> session, size_t formatIndex, const KvFormat& format,
                             const CaptureOptions& options, std::unique_ptr<FrameFiles> files,
                             FrameRecords& records, std::atomic<bool>& stop)
    : session_(std::move(session)),
      cameraIndex_(session_->entry().index),
      formatIndex_(formatIndex),
      format_(format),
      options_(options),
      files_(std::move(files)),
      records_(records),
      stop_(stop)
{
    if (options.reconnect)
        reconnect_ = std::make_unique<Reconnect>(*session_, format_, *options.reconnect);
}

CameraCapture::~CameraCapture()
{
    if (thread_.joinable()) {
        stop_ = true;
        thread_.join();
    }
}

bool CameraCapture::done(Clock::time_point started) const
{
    if (Signals::Interrupted() || stop_)
        return true;
    if (meeting_)  // -n counts sets
        return meeting_->ended() ||
               (options_.duration && Clock::now() - started >= std::chrono::duration<double>(*options_.duration));
    if (options_.frames && *options_.frames != 0 && tally_.frames >= *options_.frames)
        return true;
    return options_.duration && Clock::now() - started >= std::chrono::duration<double>(*options_.duration);
}

void CameraCapture::run(const StatusShow& status, const Wrote& wrote)
{
    loop(status, wrote);
}

void CameraCapture::start(StatusShow status, Wrote wrote)
{
    thread_ = std::thread([this, status = std::move(status), wrote = std::move(wrote)] {
        try {
            loop(status, wrote);
        } catch (const CommandError& error) {
            failure_ = error;
        } catch (const std::exception& error) {
            failure_ = CommandError(kExitFailed, error.what());
        }
        if (failure_)
            stop_ = true;  // the other cameras end too
    });
}

void CameraCapture::join()
{
    if (thread_.joinable())
        thread_.join();
}

// Fetches frames until the count, the duration or an interruption ends the capture. A camera that
// fails ends it too, its files still finished and named before the failure goes on; a file that
// cannot be written ends it at once.
void CameraCapture::loop(const StatusShow& status, const Wrote& named)
{
    const Wrote wrote = [this, &named](const std::string& path) {
        named(path);
        if (files_->encoding())
            recordFile(path);
    };
    std::optional<CommandError> cameraFailure;
    try {
        try {
            fetch(status, wrote);
        } catch (const CameraFailure& failure) {
            cameraFailure = failure.error;
        }
        if (meeting_) {  // no set forms from now on: the frames of those formed are written
            meeting_->close();
            writeSetFrames(wrote);
        }
        files_->report(true, wrote);  // the frames queued for the encoders are finished first
        for (const std::string& path : files_->finish())
            wrote(path);
    } catch (const CommandError&) {
        if (meeting_)
            meeting_->close();  // no set forms that this camera's files could not take
        record();  // the frames that made it into their files before the failure
        throw;
    }
    record();
    if (cameraFailure)
        throw *cameraFailure;
}

void CameraCapture::record()
{
    // Pictures' records go with their files (recordFile): only the gaps that follow them are left.
    const bool byFile = files_->encoding();
    const uint64_t done = byFile ? 0 : files_->framesDone();
    while (!pending_.empty()) {
        Pending& next = pending_.front();
        if (next.event) {
            records_.addEvent(*next.event);
        } else if (byFile || recorded_ >= done) {
            return;
        } else {
            recordFrame(next.frame, next.set);
            ++recorded_;
        }
        pending_.pop_front();
    }
}

void CameraCapture::recordFile(const std::string& path)
{
    // The workers hand their files in frame order; a frame before it without a file failed.
    while (!pending_.empty()) {
        const Pending next = std::move(pending_.front());
        pending_.pop_front();
        if (next.event) {
            records_.addEvent(*next.event);
        } else if (next.frame.file == path) {
            recordFrame(next.frame, next.set);
            record();  // a gap right after it
            return;
        }
    }
}

void CameraCapture::recordFrame(const FrameRecords::Frame& frame, std::optional<uint64_t> set)
{
    records_.add(frame);
    if (meeting_ && set)
        meeting_->recorded(slot_, *set, {frame.camera, frame.sequence, frame.monotonicNs, frame.timestampNs, frame.file});
}

void CameraCapture::offer(const KvFrameInfo& info, const uint8_t* frame, std::chrono::system_clock::time_point arrived)
{
    if (info.monotonicNs < 0)
        throw CameraFailure{CommandError(kExitFailed, "its frames carry no capture time on CLOCK_MONOTONIC: --sync "
                                                      "cannot group them with the other cameras'")};
    FrameSets::Frame held;
    held.monotonicNs = info.monotonicNs;
    held.sequence = info.sequence;
    held.timestampNs = info.timestampNs;
    held.timestampSource = static_cast<int>(info.timestampSource);
    held.arrived = arrived;
    held.droppedSoFar = tally_.dropped;
    held.bytes.assign(frame, frame + info.size);
    meeting_->offer(slot_, std::move(held));
}

void CameraCapture::writeSetFrames(const Wrote& wrote)
{
    for (SetMeeting::Member& member : meeting_->take(slot_)) {
        const FrameSets::Frame& frame = member.frame;
        const uint64_t droppedBefore = files_->droppedByKavelo();
        const std::string path = files_->write(frame.bytes.data(), frame.bytes.size(), member.set, frame.timestampNs);
        if (!path.empty())
            wrote(path);
        if (files_->droppedByKavelo() != droppedBefore)
            continue;  // the encoders' queue was full: not kept, no record
        ++tally_.kept;
        FrameRecords::Frame line{cameraIndex_, frame.sequence, frame.timestampNs, frame.arrived,
                                 static_cast<uint64_t>(frame.bytes.size()), files_->destination(member.set),
                                 frame.droppedSoFar};
        line.monotonicNs = frame.monotonicNs;
        line.timestampSource = frame.timestampSource;
        pending_.push_back({line, std::nullopt, member.set});
        record();
    }
}

void CameraCapture::fetch(const StatusShow& status, const Wrote& wrote)
{
    const Clock::time_point started = Clock::now();
    tally_.stats.start(started);
    lastArrival_ = started;
    lastArrivalWall_ = std::chrono::system_clock::now();
    while (stream(started, status, wrote) && takeBack()) {
    }
}

bool CameraCapture::stream(Clock::time_point started, const StatusShow& status, const Wrote& wrote)
{
    const CameraSession& session = *session_;
    const CaptureOptions& options = options_;
    FrameFiles& files = *files_;
    CaptureTally& tally = tally_;
    const Streaming streaming(session.camera());
    // Each frame is the capture pipeline's own memory, lent: written from there, or handed on to
    // the encoders' queue or the video file, which give it back once done with it.
    FrameLender lender(format_);
    HeldFrame frame;
    Clock::time_point lastFrame = Clock::now();
    while (!done(started)) {
        if (reconnect_ && reconnect_->gone())
            return true;
        const int result = lender.fetch(session.camera(), frame, kFetchWaitMs);
        const KvFrameInfo info = frame.info();
        const Clock::time_point now = Clock::now();
        const auto arrived = std::chrono::system_clock::now();
        if (const auto period = tally.stats.tick(now))
            status(*period, tally.dropped, EncoderFigures(files));
        files.report(false, wrote);
        record();
        if (meeting_)
            writeSetFrames(wrote);  // also those the other cameras' frames completed
        if (result == KV_TIMEOUT) {
            if (now - lastFrame >= kNoFrameLimit)
                throw CameraFailure{CommandError(kExitFailed, "no frame from the camera for 10 seconds")};
            continue;
        }
        lastFrame = now;
        if (result == KV_BUFFER_CORRUPTED) {
            ++tally.corrupted;
            continue;
        }
        if (result != KV_SUCCESS) {
            if (reconnect_)
                return true;  // gone, or going: the device events tell which
            throw CameraFailure{CommandError(kExitFailed, "the camera stopped giving frames (result " +
                                                              std::to_string(result) +
                                                              "; the library's reason, when it gave one, is logged above)")};
        }
        const StreamJoin::Frame joined = join_.next({info.sequence, info.timestampNs}, now);
        lastArrival_ = now;
        lastArrivalWall_ = arrived;
        if (tally.skipped < options.skip) {
            ++tally.skipped;
            continue;
        }
        if (meeting_) {
            tally.count(joined.sequence, now);
            tally.stats.frame(now, static_cast<uint64_t>(info.size));
            offer(info, frame.data(), arrived);  // the meeting holds a copy: sets may wait for a late camera
            frame.release();
            writeSetFrames(wrote);
            continue;
        }
        const uint64_t number = joined.sequence >= 0 ? static_cast<uint64_t>(joined.sequence) : tally.frames;
        const bool keep = tally.frames % options.every == 0;
        tally.count(joined.sequence, now);
        tally.stats.frame(now, static_cast<uint64_t>(info.size));
        if (!keep)
            continue;
        const uint64_t droppedBefore = files.droppedByKavelo();
        const std::string path = files.write(std::move(frame), number, joined.timestampNs);
        if (!path.empty())
            wrote(path);
        if (files.droppedByKavelo() != droppedBefore)
            continue;  // the encoders' queue was full: not kept, no record
        ++tally.kept;
        FrameRecords::Frame kept{cameraIndex_, joined.sequence, joined.timestampNs, arrived,
                                 static_cast<uint64_t>(info.size), files.destination(number), tally.dropped};
        kept.monotonicNs = info.monotonicNs;
        kept.timestampSource = static_cast<int>(info.timestampSource);
        pending_.push_back({kept, std::nullopt, std::nullopt});
        record();
    }
    return false;
}

bool CameraCapture::takeBack()
{
    const CameraEntry before = session_->entry();
    session_->close();  // while it is away; what is known of it stays for the summary
    Output::Error("camera " + CameraCatalog::Describe(before) + " went: waiting up to " +
                  reconnect_->limitText() + " s for it (--reconnect)");
    std::unique_ptr<CameraSession> back;
    try {
        back = reconnect_->takeBack(stop_);
    } catch (const CommandError& error) {
        throw CameraFailure{error};  // the files written so far are finished and named all the same
    }
    if (!back)
        return false;
    session_ = std::move(back);
    Output::Error("camera " + CameraCatalog::Describe(before) + " is back as " +
                  CameraCatalog::Describe(session_->entry()) + ": the capture goes on");
    join_.rejoin();
    const auto now = Clock::now();
    const auto wall = std::chrono::system_clock::now();
    const double seconds = std::chrono::duration<double>(now - lastArrival_).count();
    tally_.reconnections.push_back({tally_.frames, seconds, session_->entry().deviceNode});
    pending_.push_back({{}, Reconnect::RecordLine({cameraIndex_, tally_.frames, tally_.kept, lastArrivalWall_, wall,
                                                   seconds, session_->entry().deviceNode}),
                        std::nullopt});
    record();
    return true;
}

}  // namespace kavelo
