#include "stream/CameraPresence.h"

#include <utility>

#include "common/CommandError.h"
#include "output/Output.h"
#include "stream/RtspServer.h"

namespace kavelo {

CameraPresence::CameraPresence(RtspServer& server, std::vector<Served> served)
    : server_(server), served_(std::move(served))
{
    listener_ = KvAddDeviceEventListener(&CameraPresence::Heard, this);
    if (listener_ < 0)
        throw CommandError(kExitFailed, "cannot follow the cameras that come and go; standard error has the "
                                        "library's reason");
}

CameraPresence::~CameraPresence()
{
    KvRemoveDeviceEventListener(listener_);
}

void CameraPresence::Heard(const KvDeviceEvent& event, void* self)
{
    static_cast<CameraPresence*>(self)->heard(event);
}

// The events of two nodes may come in either order (a camera back on a new node may be announced
// before its old node is gone): a removal counts for the node the camera is served from only.
void CameraPresence::heard(const KvDeviceEvent& event)
{
    if (event.device.kind != KvDeviceKind::Camera)
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    for (Served& served : served_) {
        if (event.kind == KvDeviceEventKind::Removed) {
            if (!served.away && event.device.node == served.node)
                left(served);
        } else if (served.identity && served.identity->matches(event.device) &&
                   (served.away || event.device.node != served.node)) {
            cameBack(served, event.device);
        }
    }
}

void CameraPresence::left(Served& served)
{
    served.away = true;
    server_.unmount(served.plan);
    const std::string url = server_.url(served.plan);
    Output::Error("camera " + served.plan.describe + " went: " + url + " answers 404 Not Found " +
                  (served.identity ? "until it comes back"
                                   : "from now on (a USB camera without a serial number cannot be known again)"));
}

void CameraPresence::cameBack(Served& served, const KvDeviceRecord& device)
{
    // kavelosrc named it by its node where its serial number could not name it.
    if (served.plan.camera == served.node)
        served.plan.camera = device.node;
    served.node = device.node;
    served.away = false;
    server_.mount(served.plan);
    Output::Error("camera " + served.plan.describe + " is back on " + device.node + ": served again at " +
                  server_.url(served.plan));
}

}  // namespace kavelo
