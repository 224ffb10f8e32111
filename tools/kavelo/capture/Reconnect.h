// `kavelo capture --reconnect`: what a camera's capture needs to take its camera back after it
// went (unplugged, re-enumerated): what to know it again by (CameraIdentity), the format and
// the writable controls' values as they were when the capture started, and a CameraWatch that
// hears it go and come back through the library's device events.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KaveloSDK.h"
#include "camera/CameraSession.h"
#include "capture/CameraWatch.h"

namespace kavelo {

class Reconnect {
public:
    // The wait for a camera that went, when --reconnect gives none.
    static constexpr double kDefaultSeconds = 30;

    // Notes the camera's identity, its format and its writable controls, and starts listening.
    // Throws CommandError: kExitUsage for a USB camera without a serial number (nothing to know it
    // again by), kExitFailed when the library cannot report device events.
    Reconnect(const CameraSession& session, const KvFormat& format, double limitSeconds);

    // Whether the camera went (the library told so) and has not been taken back since.
    bool gone() const { return watch_.gone(); }

    // Waits for the camera to come back (up to the limit, in the library's pauses), opens it, sets
    // the format and writes the controls as noted. Throws CommandError (kExitFailed) saying why
    // the camera could not be taken back; none when an interruption or `stop` ended the wait.
    std::unique_ptr<CameraSession> takeBack(const std::atomic<bool>& stop);

    // Where a camera was taken back, as the records say it.
    struct Gap {
        int camera = 0;            // the records' index of the camera
        uint64_t afterFrames = 0;  // frames received before the gap
        uint64_t nextIndex = 0;    // the records' index of the next frame kept
        std::chrono::system_clock::time_point lastFrame;  // the arrival of the last frame before it
        std::chrono::system_clock::time_point back;       // the camera open again
        double seconds = 0;                               // from the one to the other
        std::string deviceNode;                           // where it came back
    };
    // The record line of `gap` (--metadata): {"event":"reconnected",...} and its line end.
    static std::string RecordLine(const Gap& gap);

    // The wait in seconds as the messages say it ("30", "2.5").
    std::string limitText() const;

private:
    std::unique_ptr<CameraSession> open(const KvDeviceRecord& back) const;

    KvFormat format_;
    bool maker_;
    std::vector<std::pair<std::string, int64_t>> controls_;
    double limitSeconds_;
    CameraWatch watch_;
};

}  // namespace kavelo
