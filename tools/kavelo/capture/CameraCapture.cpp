#include "capture/CameraCapture.h"

#include <chrono>
#include <exception>
#include <vector>

#include "KaveloSDK.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr uint16_t kFetchWaitMs = 200;             // between two looks at the interruption flag
constexpr std::chrono::seconds kNoFrameLimit{10};  // a camera silent this long has failed
constexpr size_t kFrameRoomBeyondPixels = 65536;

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
      formatIndex_(formatIndex),
      format_(format),
      options_(options),
      files_(std::move(files)),
      records_(records),
      stop_(stop)
{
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
        files_->report(true, wrote);  // the frames queued for the encoders are finished first
        for (const std::string& path : files_->finish())
            wrote(path);
    } catch (const CommandError&) {
        record();  // the frames that made it into their files before the failure
        throw;
    }
    record();
    if (cameraFailure)
        throw *cameraFailure;
}

void CameraCapture::record()
{
    if (files_->encoding())
        return;  // each picture's record goes with its file (recordFile)
    const uint64_t done = files_->framesDone();
    while (!pending_.empty() && recorded_ < done) {
        records_.add(pending_.front());
        pending_.pop_front();
        ++recorded_;
    }
}

void CameraCapture::recordFile(const std::string& path)
{
    // The workers hand their files in frame order; a frame before it without a file failed.
    while (!pending_.empty()) {
        const FrameRecords::Frame frame = std::move(pending_.front());
        pending_.pop_front();
        if (frame.file == path) {
            records_.add(frame);
            return;
        }
    }
}

void CameraCapture::fetch(const StatusShow& status, const Wrote& wrote)
{
    const CameraSession& session = *session_;
    const KvFormat& format = format_;
    const CaptureOptions& options = options_;
    FrameFiles& files = *files_;
    CaptureTally& tally = tally_;
    const size_t capacity = static_cast<size_t>(format.width) * format.height * 4 + kFrameRoomBeyondPixels;
    std::vector<uint8_t> frame(capacity);
    const Streaming streaming(session.camera());
    const Clock::time_point started = Clock::now();
    Clock::time_point lastFrame = started;
    tally.stats.start(started);
    while (!done(started)) {
        KvFrameInfo info;
        uint8_t* const room = files.room(capacity);  // a video file's own buffer: no copy of the frame
        uint8_t* const into = room ? room : frame.data();
        const int result = KvGetImageWithInfo(session.camera(), into, capacity, &info, kFetchWaitMs);
        const Clock::time_point now = Clock::now();
        const auto arrived = std::chrono::system_clock::now();
        if (const auto period = tally.stats.tick(now))
            status(*period, tally.dropped, EncoderFigures(files));
        files.report(false, wrote);
        record();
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
        if (result != KV_SUCCESS)
            throw CameraFailure{CommandError(kExitFailed, "the camera stopped giving frames (result " +
                                                              std::to_string(result) +
                                                              "; the library's reason, when it gave one, is logged above)")};
        if (tally.skipped < options.skip) {
            ++tally.skipped;
            continue;
        }
        const uint64_t number = info.sequence >= 0 ? static_cast<uint64_t>(info.sequence) : tally.frames;
        const bool keep = tally.frames % options.every == 0;
        tally.count(info.sequence, now);
        tally.stats.frame(now, static_cast<uint64_t>(info.size));
        if (!keep)
            continue;
        const uint64_t droppedBefore = files.droppedByKavelo();
        const std::string path = files.write(into, static_cast<size_t>(info.size), number,
                                                 info.timestampNs);
        if (!path.empty())
            wrote(path);
        if (files.droppedByKavelo() != droppedBefore)
            continue;  // the encoders' queue was full: not kept, no record
        ++tally.kept;
        pending_.push_back({session.entry().index, info.sequence, info.timestampNs, arrived,
                            static_cast<uint64_t>(info.size), files.destination(number), tally.dropped});
        record();
    }
}

}  // namespace kavelo
