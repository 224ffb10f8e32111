#include "firmware/ProgramModeGuard.h"

#include <optional>
#include <vector>

#include "program/CommandError.h"
#include "firmware/FirmwareHistory.h"
#include "KaveloSDK.h"
#include "output/PrintableText.h"

namespace kavelo {

namespace {

constexpr const char* kProgramModeRoad = "bridge-program-mode";

bool IsIndex(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

std::string PortOf(const std::string& location)
{
    const auto slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

// Whether two USB locations are one, or one lies inside the other (a camera behind its bridge).
bool SamePlace(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    return a == b || a.rfind(b + "/", 0) == 0 || b.rfind(a + "/", 0) == 0;
}

// The last recorded write at each place where a program-mode write went wrong, when it is that
// write: a later write at the same place (the bridge written with --bridge, the camera written
// again) settled it.
std::vector<HistoryWrite> Unsettled(const std::vector<HistoryWrite>& writes)
{
    std::vector<HistoryWrite> unsettled;
    for (size_t i = 0; i < writes.size(); ++i) {
        const HistoryWrite& write = writes[i];
        if (write.road != kProgramModeRoad || write.endedWell() || write.device.location.empty())
            continue;
        bool later = false;
        for (size_t j = i + 1; j < writes.size() && !later; ++j)
            later = SamePlace(writes[j].device.location, write.device.location);
        if (!later)
            unsettled.push_back(write);
    }
    return unsettled;
}

// The bridge waiting at `location` now; none when there is none.
std::optional<cameraInfo> BridgeAt(const std::vector<cameraInfo>& bridges, const std::string& location)
{
    for (const cameraInfo& bridge : bridges) {
        if (SamePlace(bridge.locationPath, location))
            return bridge;
    }
    return std::nullopt;
}

std::string FinishingCommand(const HistoryWrite& write, const cameraInfo& bridge)
{
    std::string line = "kavelo firmware upgrade " + (write.image ? Printable(write.image->path) : std::string("IMAGE")) +
                       " --bridge " + PortOf(bridge.locationPath);
    if (write.target)
        line += " --target " + *write.target;
    return line + " --yes";
}

}  // namespace

void ProgramModeGuard::CheckSelector(const std::string& selector)
{
    // No selector chooses the only camera listed: a choice the moved list makes as well.
    if (!selector.empty() && !IsIndex(selector))
        return;
    const std::vector<HistoryWrite> unsettled = Unsettled(FirmwareHistory::Read());
    if (unsettled.empty())
        return;
    std::vector<cameraInfo> bridges;
    if (KvEnumerateCypressDevices(bridges) < 0)
        return;
    for (const HistoryWrite& write : unsettled) {
        const std::optional<cameraInfo> bridge = BridgeAt(bridges, write.device.location);
        if (!bridge)
            continue;
        KvCypressDeviceType type = KvCypressDeviceType::None;
        KvClassifyCypressDevice(bridge->productId, bridge->productName, "", type);
        const std::string how = write.ended.empty() ? (write.didNotEnd() ? "did not end" : "is still running")
                                                    : "failed";
        const std::string chosen = selector.empty() ? "the camera chosen without -c" : "-c " + selector;
        const std::string named = selector.empty() ? "the only camera listed" : selector;
        throw CommandError(kExitRefused,
                           "refused " + chosen + ": the " + Printable(write.what) + " write of " +
                               Printable(write.device.text()) + " on " + Printable(write.startedText()) + " " + how + ", and an " +
                               KvGetCypressDeviceTypeName(type) + " waits at " + PortOf(bridge->locationPath) +
                               " in its place, so the camera indexes have moved and " + named +
                               " may be another camera; nothing was written. Finish that write with " +
                               FinishingCommand(write, *bridge) +
                               ", or choose the camera by its serial number, USB port or node");
    }
}

}  // namespace kavelo
