// Listens to the library's device events for one camera, known by its identity (CameraIdentity),
// while a capture runs: whether the camera on the node it holds went, and the record of that camera
// on another node (or on the same one after it went) once it came back. The events of two
// nodes may come in either order (a camera back on a new node may be announced before its old node
// is), so each event counts for its node.
// The listener only notes what it hears (under a lock, no call into the library), so it never
// holds the library's event thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "KaveloSDK.h"
#include "capture/CameraIdentity.h"

namespace kavelo {

class CameraWatch {
public:
    // Throws CommandError (kExitFailed) when the library cannot report device events.
    // `node`: where the camera is now.
    CameraWatch(CameraIdentity identity, std::string node);
    // Unregisters: the listener is not running and is not called again once it returns.
    ~CameraWatch();
    CameraWatch(const CameraWatch&) = delete;
    CameraWatch& operator=(const CameraWatch&) = delete;

    const CameraIdentity& identity() const { return identity_; }
    // Whether the camera went and has not been taken back (taken()) since.
    bool gone() const;
    // Waits until the camera arrived on another node (or on its own after it went),
    // or `limitUs` microseconds of the library's own pauses (KvSleepMicroseconds) ran out, or an
    // interruption or `stop` ended the capture. The record of the camera that came back; none when it did not.
    std::optional<KvDeviceRecord> awaitReturn(uint64_t limitUs, const std::atomic<bool>& stop);
    // The camera that came back is open again on `node`: what happens to that node counts from now.
    void taken(const std::string& node);

private:
    static void Heard(const KvDeviceEvent& event, void* userData);
    void heard(const KvDeviceEvent& event);
    // Sleeps `limitUs` in the library's pauses, then (or at an interruption) ends the wait.
    void runClock(uint64_t limitUs, const std::atomic<bool>& stop);

    const CameraIdentity identity_;
    mutable std::mutex mutex_;
    std::string node_;  // where the camera held is
    std::condition_variable changed_;
    bool gone_ = false;
    std::optional<KvDeviceRecord> back_;
    bool waitEnded_ = false;   // the clock of the present wait ran out
    bool waitOver_ = false;    // the present wait ended: its clock stops
    int listener_ = -1;
};

}  // namespace kavelo
