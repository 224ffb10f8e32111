#include "camera/CameraSelector.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "program/CommandError.h"
#include "camera/NodeAccess.h"
#include "firmware/FirmwareHistory.h"
#include "firmware/WaitingBridge.h"
#include "output/PrintableText.h"

namespace kavelo {

namespace {

using Match = std::function<bool(const CameraEntry&)>;

std::string Listing(const std::vector<const CameraEntry*>& cameras)
{
    std::string text;
    for (const CameraEntry* camera : cameras)
        text += (text.empty() ? "" : ", ") + CameraCatalog::Describe(*camera);
    return text;
}

std::string Listing(const std::vector<CameraEntry>& cameras)
{
    std::vector<const CameraEntry*> all;
    for (const CameraEntry& camera : cameras)
        all.push_back(&camera);
    return Listing(all);
}

bool IsIndex(const std::string& text)
{
    return !text.empty() && text.size() <= 9 && text.find_first_not_of("0123456789") == std::string::npos;
}

// Whether two paths lead to the same device node (the same device number, so a link such as
// /dev/v4l/by-id/... matches its node) or the same folder or file.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0)
        return false;
    if (S_ISCHR(first.st_mode) && S_ISCHR(second.st_mode))
        return first.st_rdev == second.st_rdev;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

// The USB port of a location path: "1-2" of "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2".
std::string PortOf(const std::string& location)
{
    const size_t slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

bool StartsWithNoCase(const std::string& text, const std::string& prefix)
{
    return text.size() >= prefix.size() && strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

std::vector<Match> MatchesInOrder(const std::string& selector)
{
    if (selector.find('/') != std::string::npos) {
        return {
            [selector](const CameraEntry& c) { return c.deviceNode == selector || SameFile(c.deviceNode, selector); },
            [selector](const CameraEntry& c) {
                return c.usbLocation && (*c.usbLocation == selector || SameFile(*c.usbLocation, selector));
            },
        };
    }
    std::vector<Match> matches;
    // Digits are an index first, and a serial number or a name when no camera has that index.
    if (IsIndex(selector)) {
        const int index = std::atoi(selector.c_str());
        matches.push_back([index](const CameraEntry& c) { return c.index == index; });
    }
    const std::vector<Match> byIdentity = {
        [selector](const CameraEntry& c) { return c.serialNumber && *c.serialNumber == selector; },
        [selector](const CameraEntry& c) { return c.usbLocation && PortOf(*c.usbLocation) == selector; },
        [selector](const CameraEntry& c) { return c.name == selector || c.displayName == selector; },
        [selector](const CameraEntry& c) { return StartsWithNoCase(c.name, selector); },
    };
    matches.insert(matches.end(), byIdentity.begin(), byIdentity.end());
    return matches;
}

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
                                                  "again" + (cameras.empty() ? std::string() : "; found: " + Listing(cameras)));
    }
}

}  // namespace

const CameraEntry& CameraSelector::Choose(const std::vector<CameraEntry>& cameras, const std::string& selector)
{
    if (cameras.empty()) {
        RefuseDeniedNodes("no camera found");
        if (!selector.empty())
            RefuseCameraInProgramMode(selector, cameras);
        throw CommandError(kExitNoCamera, "no camera found: plug one in, and check that its video node may be opened");
    }
    if (selector.empty()) {
        if (cameras.size() == 1)
            return cameras.front();
        throw CommandError(kExitUsage, std::to_string(cameras.size()) + " cameras found, choose one with -c: " +
                                           Listing(cameras));
    }
    for (const Match& match : MatchesInOrder(selector)) {
        std::vector<const CameraEntry*> matching;
        for (const CameraEntry& camera : cameras) {
            if (match(camera))
                matching.push_back(&camera);
        }
        if (matching.size() == 1)
            return *matching.front();
        if (matching.size() > 1)
            throw CommandError(kExitUsage, "camera \"" + selector + "\" is ambiguous, it matches " +
                                               Listing(matching) + ": give more of the name, or an index");
    }
    RefuseDeniedNodes("no camera matches \"" + selector + "\"");
    RefuseCameraInProgramMode(selector, cameras);
    throw CommandError(kExitNoCamera, "no camera matches \"" + selector + "\"; found: " + Listing(cameras));
}

}  // namespace kavelo
