// The cameras of kavelo stream as they come and go, heard through the library's device events: a
// camera that leaves (pulled out, its driver unbound) has its URL taken down, so that a viewer is
// answered 404 Not Found at once rather than a stream that cannot start; when it comes back (known
// by its serial number, or by its name where it has none and is not on USB, as `capture
// --reconnect` knows it) its URL is served again, on whatever node it came back. Each change is
// said on standard error. A USB camera without a serial number cannot be known again: its URL stays
// down once it left.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "capture/CameraIdentity.h"
#include "stream/StreamPlan.h"

namespace kavelo {

class RtspServer;

class CameraPresence {
public:
    // One camera served: its plan as mounted, its identity when it can be known again.
    struct Served {
        StreamPlan plan;
        std::string node;                       // where it is (or was last)
        std::optional<CameraIdentity> identity;
        bool away = false;
    };

    // Listens for the cameras of `served`, mounted on `server` already. Throws CommandError
    // (kExitFailed) when the library cannot report device events.
    CameraPresence(RtspServer& server, std::vector<Served> served);
    // Unregisters: no event is handled once it returns.
    ~CameraPresence();
    CameraPresence(const CameraPresence&) = delete;
    CameraPresence& operator=(const CameraPresence&) = delete;

private:
    static void Heard(const KvDeviceEvent& event, void* self);
    void heard(const KvDeviceEvent& event);
    void left(Served& served);
    void cameBack(Served& served, const KvDeviceRecord& device);

    RtspServer& server_;
    std::mutex mutex_;
    std::vector<Served> served_;
    int listener_ = -1;
};

}  // namespace kavelo
