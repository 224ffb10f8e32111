#include "camera/CameraChoice.h"

#include "camera/NodeAccess.h"
#include "CameraSelector.h"
#include "common/CommandError.h"
#include "PrintableText.h"
#include "firmware/FirmwareHistory.h"
#include "firmware/WaitingBridge.h"

namespace kavelo {

namespace {

// A camera behind a video node the user may not open is not found: say so, with status 1 as for
// a camera that cannot be opened, rather than that there is none.
void RefuseDeniedNodes(const std::string& what)
{
    std::string reasons;
    for (const std::string& denied : NodeAccess::Denied(NodeAccess::VideoNodes()))
        reasons += "\n  " + denied;
    if (!reasons.empty())
        throw CommandError(kExitFailed, what + " that you may open:" + reasons);
}

// A selector naming, by serial number or USB port, a camera that a program-mode write took away:
// it waits as its bridge (named, with what brings it back), or it has not come back yet.
void RefuseCameraInProgramMode(const std::string& selector, const std::vector<CameraEntry>& cameras)
{
    const std::vector<HistoryWrite> writes = FirmwareHistory::Read();
    auto names = [&selector](const HistoryDevice& device) {
        return (!device.serial.empty() && device.serial == selector) || WaitingBridge::Port(device.location) == selector;
    };
    for (const WaitingBridge& bridge : WaitingBridge::Find(writes)) {
        if (names(bridge.programMode.device))
            throw CommandError(kExitNoCamera, "no camera matches \"" + selector + "\": " + bridge.text() + " (" +
                                                  bridge.bridge.videoNode + "), not as a camera; " + bridge.advice());
    }
    for (const HistoryWrite& write : WaitingBridge::LastProgramModeWrites(writes)) {
        if (names(write.device))
            throw CommandError(kExitNoCamera, "no camera matches \"" + selector + "\": " +
                                                  Printable(write.device.text()) + " left for program mode in the " +
                                                  Printable(write.what) + " write of " + write.startedText() +
                                                  " and is listed neither as a camera nor as a bridge since: it may be "
                                                  "coming back (kavelo list shows it then); if it does not, plug it in "
                                                  "again" + (cameras.empty() ? std::string() : "; found: " + CameraSelector::Listing(cameras)));
    }
}

}  // namespace

const CameraEntry& CameraChoice::Choose(const std::vector<CameraEntry>& cameras, const std::string& selector)
{
    return CameraSelector::Choose(cameras, selector, &CameraChoice::Explain);
}

void CameraChoice::Explain(const std::string& selector, const std::vector<CameraEntry>& cameras)
{
    RefuseDeniedNodes(cameras.empty() ? std::string("no camera found") : "no camera matches \"" + selector + "\"");
    if (!selector.empty())
        RefuseCameraInProgramMode(selector, cameras);
}

}  // namespace kavelo
