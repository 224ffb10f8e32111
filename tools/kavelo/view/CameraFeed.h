// One camera of `kavelo view`: its open session and a thread that fetches its frames (lent by the
// library, no copy: FrameLender) and keeps the newest, numbered, for any number of viewers to take as a JPEG picture: an MJPG frame as
// delivered; a raw frame encoded (JpegPicture) only when a viewer first asks for it, once for all
// who ask, so a raw camera nobody watches costs no encoding. A viewer takes the newest picture
// when it is ready for one: a slow viewer skips pictures and never holds the camera or the others.
// Each frame kept rings the PictureBell given, for a viewer that waits on several cameras.
//
// The camera's frame rate and the frames it lost (gaps in its numbers, damaged frames) are
// counted. A format chosen restarts the stream in it. A camera that goes (the library's device
// events tell) is shown as gone and taken back when it returns, with its format and controls,
// where the library can know it again (a serial number).
//
// Everything a viewer does with the camera itself (its controls, its identity) runs through
// withCamera, one call at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "KaveloSDK.h"
#include "camera/CameraSession.h"
#include "capture/HeldFrame.h"
#include "capture/JpegPicture.h"
#include "capture/Reconnect.h"
#include "view/PictureBell.h"

namespace kavelo {

class CameraFeed {
public:
    // A JPEG picture: an MJPG frame in the capture pipeline's own buffer (held until the last
    // viewer lets it go), or a raw frame's encoding.
    struct Frame {
        std::shared_ptr<const char> jpeg;  // none before the first, or when the frame would not encode
        size_t size = 0;
        uint64_t number = 0;               // 1 for the first frame, on across restarts; 0: none
    };
    // The newest frame as the camera gave it, for a picture in full quality.
    struct Raw {
        KvFormat format{};
        std::shared_ptr<const HeldFrame> bytes;
        size_t size = 0;
    };
    struct Status {
        std::string state;   // "starting", "streaming", "gone", "failed", "stopped"
        std::string reason;  // why it is gone or failed
        double fps = 0;      // over the last seconds
        uint64_t frames = 0;
        uint64_t dropped = 0;
        uint64_t encoded = 0;  // the raw frames encoded for viewers
        size_t formatIndex = 0;
    };

    // `formats`: the camera's list; `formatIndex` the one to start in; `bell` (outliving the
    // feed) rung at each frame.
    CameraFeed(std::unique_ptr<CameraSession> session, std::vector<KvFormat> formats, size_t formatIndex,
               PictureBell& bell);
    // Stops the thread and closes the camera.
    ~CameraFeed();
    CameraFeed(const CameraFeed&) = delete;
    CameraFeed& operator=(const CameraFeed&) = delete;

    void start();
    // Ends the thread's work and every wait in next().
    void stop();

    const CameraEntry& entry() const { return entry_; }
    const std::vector<KvFormat>& formats() const { return formats_; }

    // The first picture numbered above `after`, waiting up to `wait` for it (a raw frame encoded
    // now, unless a viewer did already); number 0 when none came in time or the feed stops.
    Frame next(uint64_t after, std::chrono::milliseconds wait);
    Raw newestRaw() const;
    Status status() const;

    // Restarts the stream in the format of `index` in formats(). Throws CommandError (kExitRefused)
    // for an index outside the list.
    void chooseFormat(size_t index);

    // Runs `action` with the open camera, one call at a time. Throws CommandError (kExitFailed)
    // while the camera is away.
    template <typename Action>
    auto withCamera(Action action)
    {
        const std::lock_guard<std::mutex> lock(cameraMutex_);
        requireCamera();
        return action(*session_);
    }

private:
    enum class Ended { Asked, Failed };
    struct Newest;

    void run();
    Ended stream();
    void publish(std::shared_ptr<const HeldFrame> frame, const KvFormat& format);
    Frame picture(const std::shared_ptr<Newest>& newest);
    bool takeBack();
    void watchFor(const KvFormat& format);
    void setState(const std::string& state, const std::string& reason = "");
    void requireCamera() const;

    const CameraEntry entry_;
    const std::vector<KvFormat> formats_;

    mutable std::mutex cameraMutex_;  // the session and every call on it from outside the thread
    std::unique_ptr<CameraSession> session_;
    std::unique_ptr<Reconnect> reconnect_;  // only the thread touches it

    PictureBell& bell_;
    mutable std::mutex mutex_;  // what follows
    mutable std::condition_variable published_;
    std::shared_ptr<Newest> newest_;
    uint64_t number_ = 0;
    Raw raw_;
    Status status_;
    std::deque<std::chrono::steady_clock::time_point> arrivals_;
    bool formatWanted_ = false;

    std::atomic<bool> stop_{false};
    std::mutex encoderMutex_;  // the encoder, one picture at a time
    JpegPicture encoder_;
    std::thread thread_;
};

}  // namespace kavelo
