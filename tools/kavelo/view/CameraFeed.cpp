/*
 * CameraFeed streams one camera on a thread of its own and hands its newest frame to viewers. run
 * calls stream in a loop: stream sets the chosen format, fetches frames and publishes each as a
 * new Newest with a higher number, and it ends on a stop or a format change (Asked) or when the
 * camera fails (Failed), after which takeBack waits for the camera to return. Viewers call next to
 * wait for a number above the one they have; picture turns the frame into a JPEG once and shares
 * it. mutex_ holds the published frame, the counters and formatWanted_, cameraMutex_ holds
 * session_, and encoderMutex_ lets one encode run at a time.
 */
#include "view/CameraFeed.h"

#include <exception>
#include <utility>

#include "capture/FrameLender.h"
#include "common/CommandError.h"
#include "output/LibraryReason.h"

namespace kavelo {

namespace {

using Clock = std::chrono::steady_clock;

// A stop, a format change or a camera gone is noticed within about 200 ms.
constexpr uint16_t kFetchWaitMs = 200;  // between two looks at the stop flag
constexpr int kQuality = 85;
// The frame rate counts the arrivals of the last 2 seconds only.
constexpr std::chrono::seconds kRateWindow{2};
// As long as a viewer may wait for a camera that went: a week.
constexpr double kReturnWaitSeconds = 7 * 24 * 3600.0;

// Starts streaming on construction and stops it on destruction; a failed start throws, so only a
// started stream is ever stopped.
class Streaming {
public:
    explicit Streaming(const std::shared_ptr<KvCamera>& camera) : camera_(camera)
    {
        if (KvStartStreaming(camera_) != 0)
            throw CommandError(kExitFailed, "the camera does not start streaming: " + LibraryReason::Last());
    }
    ~Streaming() { KvStopStreaming(camera_); }
    Streaming(const Streaming&) = delete;
    Streaming& operator=(const Streaming&) = delete;

private:
    std::shared_ptr<KvCamera> camera_;
};

}  // namespace

// The newest frame and its picture, made once by the first viewer that wants it.
struct CameraFeed::Newest {
    // The value of number_ when this frame was published; next compares it with the caller's.
    uint64_t number = 0;
    KvFormat format{};
    std::shared_ptr<const HeldFrame> frame;
    // Guards made, jpeg and jpegSize, which picture fills after publishing.
    std::mutex mutex;  // what follows
    bool made = false;
    // Null with size 0 when encoding failed.
    std::shared_ptr<const char> jpeg;
    size_t jpegSize = 0;
};

CameraFeed::CameraFeed(std::unique_ptr<CameraSession> session, std::vector<KvFormat> formats, size_t formatIndex,
                       PictureBell& bell)
    : entry_(session->entry()), formats_(std::move(formats)), session_(std::move(session)), bell_(bell)
{
    status_.state = "starting";
    status_.formatIndex = formatIndex;
}

CameraFeed::~CameraFeed()
{
    stop();
}

void CameraFeed::start()
{
    thread_ = std::thread([this] { run(); });
}

// Wakes every caller waiting in next before joining, so none of them waits out its full timeout.
void CameraFeed::stop()
{
    stop_ = true;
    published_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

// An empty Frame means a timeout, a stop or no frame yet. The Newest is taken under mutex_ and
// encoded outside it, so encoding never holds up publish.
CameraFeed::Frame CameraFeed::next(uint64_t after, std::chrono::milliseconds wait)
{
    std::shared_ptr<Newest> newest;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        published_.wait_for(lock, wait, [&] { return stop_ || number_ > after; });
        if (number_ <= after || stop_ || !newest_)
            return {};
        newest = newest_;
    }
    return picture(newest);
}

// made is set before encoding, so a failed encode is not tried again; viewers of the same frame
// wait on its mutex and share the one result.
CameraFeed::Frame CameraFeed::picture(const std::shared_ptr<Newest>& newest)
{
    const std::lock_guard<std::mutex> lock(newest->mutex);
    if (!newest->made) {
        newest->made = true;
        auto encoded = std::make_shared<std::string>();
        bool done = false;
        {
            const std::lock_guard<std::mutex> encoding(encoderMutex_);
            done = encoder_.encode(newest->format.format, static_cast<int>(newest->format.width),
                                   static_cast<int>(newest->format.height), newest->frame->data(), newest->frame->size(),
                                   kQuality, *encoded);
        }
        if (done) {
            newest->jpegSize = encoded->size();
            // Aliasing pointer: the string lives as long as any viewer holds the bytes.
            newest->jpeg = std::shared_ptr<const char>(encoded, encoded->data());
            const std::lock_guard<std::mutex> counting(mutex_);
            ++status_.encoded;
        }
    }
    return {newest->jpeg, newest->jpegSize, newest->number};
}

CameraFeed::Raw CameraFeed::newestRaw() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return raw_;
}

// Arrivals at 0.0, 0.5, 1.0 and 1.5 s, all within the window, give recent 4, seconds 1.5, fps
// 3/1.5 = 2. The window is counted again here because arrivals_ is pruned only when a frame is
// published.
CameraFeed::Status CameraFeed::status() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    Status status = status_;
    const Clock::time_point now = Clock::now();
    size_t recent = 0;
    for (const Clock::time_point& arrival : arrivals_)
        recent += now - arrival <= kRateWindow ? 1 : 0;
    if (recent >= 2 && status.state == "streaming") {
        const double seconds = std::chrono::duration<double>(arrivals_.back() - arrivals_[arrivals_.size() - recent]).count();
        status.fps = seconds > 0 ? static_cast<double>(recent - 1) / seconds : 0;
    }
    return status;
}

// The flag makes stream return Asked; run then calls stream again, which reads the new index.
void CameraFeed::chooseFormat(size_t index)
{
    if (index >= formats_.size())
        throw CommandError(kExitRefused, "the camera has formats 0 to " + std::to_string(formats_.size() - 1) +
                                             ", not " + std::to_string(index));
    const std::lock_guard<std::mutex> lock(mutex_);
    status_.formatIndex = index;
    formatWanted_ = true;
}

void CameraFeed::requireCamera() const
{
    if (!session_)
        throw CommandError(kExitFailed, "the camera is away");
}

// Clearing the arrivals restarts the frame rate after each change of state.
void CameraFeed::setState(const std::string& state, const std::string& reason)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    status_.state = state;
    status_.reason = reason;
    arrivals_.clear();
}

// An exception ends the thread as failed; Asked loops back at once; Failed loops back only when
// takeBack brought the camera back. A false takeBack ends the thread without "stopped".
void CameraFeed::run()
{
    while (!stop_) {
        Ended ended = Ended::Failed;
        try {
            ended = stream();
        } catch (const std::exception& error) {
            setState("failed", error.what());
            return;
        }
        if (ended == Ended::Failed && !stop_ && !takeBack())
            return;
    }
    setState("stopped");
}

// Reconnect throws CommandError when the camera has nothing to be known again by; reconnect_ then
// stays null.
void CameraFeed::watchFor(const KvFormat& format)
{
    reconnect_.reset();
    try {
        reconnect_ = std::make_unique<Reconnect>(*session_, format, kReturnWaitSeconds);
    } catch (const CommandError&) {
        // Nothing to know the camera again by: once it goes, it stays gone.
    }
}

CameraFeed::Ended CameraFeed::stream()
{
    KvFormat format{};
    {
        // The format is read and the flag cleared together, so a request made after this is seen
        // by the loop.
        const std::lock_guard<std::mutex> lock(mutex_);
        format = formats_[status_.formatIndex];
        formatWanted_ = false;
    }
    std::shared_ptr<KvCamera> camera;
    {
        // Under cameraMutex_ so takeBack cannot drop the session meanwhile; with no session,
        // requireCamera throws and run ends as failed.
        const std::lock_guard<std::mutex> lock(cameraMutex_);
        requireCamera();
        camera = session_->camera();
        if (KvSetFormat(camera, format) != 0)
            throw CommandError(kExitFailed, "cannot set the format: " + LibraryReason::Last());
        watchFor(format);
    }
    const Streaming streaming(camera);
    setState("streaming");
    // Frames are lent while fewer than the library's bound are held here (the newest, and the
    // MJPG frames viewers still send); past it they come copied.
    FrameLender lender(format);
    int64_t lastSequence = -1;
    for (;;) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (stop_ || formatWanted_)
                return Ended::Asked;
        }
        // The camera has left: this ends as Failed, so run goes to takeBack.
        if (reconnect_ && reconnect_->gone())
            return Ended::Failed;
        HeldFrame frame;
        const int result = lender.fetch(camera, frame, kFetchWaitMs);
        const KvFrameInfo info = frame.info();
        if (result == KV_TIMEOUT)
            continue;
        if (result == KV_BUFFER_CORRUPTED) {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++status_.dropped;
            continue;
        }
        // A stopped stream without a stop request counts as a failure below.
        if (result == KV_STREAM_STOPPED && stop_)
            return Ended::Asked;
        if (result != KV_SUCCESS)
            return Ended::Failed;
        // Sequence 10 then 13 adds 2 dropped; a negative sequence is not counted.
        if (info.sequence >= 0 && lastSequence >= 0 && info.sequence > lastSequence + 1) {
            const std::lock_guard<std::mutex> lock(mutex_);
            status_.dropped += static_cast<uint64_t>(info.sequence - lastSequence - 1);
        }
        lastSequence = info.sequence;
        publish(std::make_shared<const HeldFrame>(std::move(frame)), format);
    }
}

void CameraFeed::publish(std::shared_ptr<const HeldFrame> frame, const KvFormat& format)
{
    const size_t size = frame->size();
    auto newest = std::make_shared<Newest>();
    newest->format = format;
    newest->frame = frame;
    // MJPG frames are already JPEG, so picture returns them without encoding.
    if (format.format == KV_IMAGE_FORMAT_MJPG) {
        // The frame's own buffer, no copy: it stays the viewers' while one of them holds it.
        newest->made = true;
        newest->jpeg = std::shared_ptr<const char>(frame, reinterpret_cast<const char*>(frame->data()));
        newest->jpegSize = size;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        newest->number = ++number_;
        newest_ = std::move(newest);
        raw_ = {format, frame, size};
        ++status_.frames;
        const Clock::time_point now = Clock::now();
        arrivals_.push_back(now);
        // Keeps only the arrivals of the last 2 seconds.
        while (!arrivals_.empty() && now - arrivals_.front() > kRateWindow)
            arrivals_.pop_front();
    }
    // Woken after mutex_ is released, so the callers of next can take it at once.
    published_.notify_all();
    bell_.ring();
}

// Without reconnect_ the session is dropped and the thread ends for good. With it,
// reconnect_->takeBack is given stop_ and waits for the camera; an error marks the feed failed,
// and a null result also ends the thread. A returned session replaces the old one, and the next
// stream makes a new Reconnect for it.
bool CameraFeed::takeBack()
{
    if (!reconnect_) {
        setState("gone", "the camera stopped giving frames; it has no serial number to know it again by when it "
                         "returns: start kavelo view again");
        const std::lock_guard<std::mutex> lock(cameraMutex_);
        session_.reset();
        return false;
    }
    setState("gone", "the camera went; it is taken back when it returns");
    {
        const std::lock_guard<std::mutex> lock(cameraMutex_);
        session_.reset();
    }
    std::unique_ptr<CameraSession> back;
    try {
        back = reconnect_->takeBack(stop_);
    } catch (const CommandError& error) {
        setState("failed", error.what());
        return false;
    }
    if (!back)
        return false;
    const std::lock_guard<std::mutex> lock(cameraMutex_);
    session_ = std::move(back);
    return true;
}

}  // namespace kavelo
