/*
 * Finds cameras left waiting as their bridge by matching the firmware history against the Cypress
 * devices on USB now. Find keeps each camera's last program-mode write, lists no devices while a
 * bridge write is recorded as running, and pairs each boot loader or flash programmer it finds
 * with the program-mode writes at a matching location. It then takes the latest later write at
 * that place as `last`. The text and advice methods read only the four fields Find fills.
 */
#include "firmware/WaitingBridge.h"

#include "PrintableText.h"

namespace kavelo {

namespace {

constexpr const char* kProgramModeRoad = "bridge-program-mode";

// A serial on either side decides alone, so a write with a serial never matches one without; only
// when both lack a serial does the location decide.
bool SameCamera(const HistoryWrite& a, const HistoryWrite& b)
{
    if (!a.device.serial.empty() || !b.device.serial.empty())
        return a.device.serial == b.device.serial;
    return WaitingBridge::SamePlace(a.device.location, b.device.location);
}

// Whether another program writes a bridge now: listing the bridges asks each for its strings,
// which no program does to a device while it is written.
bool BridgeWriteRunning(const std::vector<HistoryWrite>& writes)
{
    // A write with no end recorded, and that didNotEnd() does not mark as cut off, counts as still
    // running.
    for (const HistoryWrite& write : writes)
        if ((write.road == kProgramModeRoad || write.road == "bridge") && write.ended.empty() && !write.didNotEnd())
            return true;
    return false;
}

}  // namespace

bool WaitingBridge::SamePlace(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    // The slash after the prefix keeps "1-2" matching "1-2/3" but not "1-20"; the Port cases match
    // a full path against its last part alone.
    return a == b || a.rfind(b + "/", 0) == 0 || b.rfind(a + "/", 0) == 0 || Port(a) == b || Port(b) == a;
}

std::string WaitingBridge::Port(const std::string& location)
{
    const auto slash = location.find_last_of('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

std::vector<HistoryWrite> WaitingBridge::LastProgramModeWrites(const std::vector<HistoryWrite>& writes)
{
    std::vector<HistoryWrite> last;
    for (const HistoryWrite& write : writes) {
        if (write.road != kProgramModeRoad || write.device.location.empty())
            continue;
        // A later write replaces every earlier one of its camera or place and goes to the end, so
        // the result stays oldest first with no two entries of one camera or one place.
        for (auto it = last.begin(); it != last.end();) {
            if (SameCamera(*it, write) || SamePlace(it->device.location, write.device.location))
                it = last.erase(it);
            else
                ++it;
        }
        last.push_back(write);
    }
    return last;
}

std::vector<WaitingBridge> WaitingBridge::Find()
{
    return Find(FirmwareHistory::Read());
}

std::vector<WaitingBridge> WaitingBridge::Find(const std::vector<HistoryWrite>& writes)
{
    const std::vector<HistoryWrite> programModes = LastProgramModeWrites(writes);
    // Without any program-mode write in the history, no USB device is listed at all.
    if (programModes.empty() || BridgeWriteRunning(writes))
        return {};
    std::vector<cameraInfo> bridges;
    if (KvEnumerateCypressDevices(bridges) < 0)
        return {};
    std::vector<WaitingBridge> waiting;
    for (const cameraInfo& bridge : bridges) {
        KvCypressDeviceType type = KvCypressDeviceType::None;
        KvClassifyCypressDevice(bridge.productId, bridge.productName, "", type);
        if (type != KvCypressDeviceType::FX3BootLoader && type != KvCypressDeviceType::FX3Programmer &&
            type != KvCypressDeviceType::SD3Boot && type != KvCypressDeviceType::FX20Programmer)
            continue;
        // One bridge can match several program-mode writes, e.g. "1-2/3" and "1-2/4" at "1-2",
        // giving one entry for each.
        for (const HistoryWrite& write : programModes) {
            if (!SamePlace(bridge.locationPath, write.device.location))
                continue;
            WaitingBridge found;
            found.programMode = write;
            found.last = write;
            // A --bridge write there since (it finished the program-mode one, or failed in turn).
            bool after = false;
            // `after` turns on at the program-mode write itself, so only later writes at the
            // bridge's place count, and the latest of them is kept.
            for (const HistoryWrite& other : writes) {
                after = after || other.id == write.id;
                if (after && other.id != write.id && SamePlace(other.device.location, bridge.locationPath))
                    found.last = other;
            }
            found.bridge = bridge;
            found.type = type;
            waiting.push_back(found);
        }
    }
    return waiting;
}

std::string WaitingBridge::camera() const
{
    std::string text = Printable(programMode.device.product);
    if (!programMode.device.serial.empty())
        text += " (serial " + Printable(programMode.device.serial) + ")";
    return text;
}

std::string WaitingBridge::as() const
{
    switch (type) {
    case KvCypressDeviceType::FX3Programmer: return "flash programmer";
    case KvCypressDeviceType::FX20Programmer: return "FX20 boot loader";
    case KvCypressDeviceType::SD3Boot: return "SD3 boot loader";
    default: return "FX3 boot loader";
    }
}

std::string WaitingBridge::text() const
{
    return camera() + " waiting as its " + as() + " at " + port();
}

std::string WaitingBridge::state() const
{
    return type == KvCypressDeviceType::FX3Programmer ? "flash_programmer" : "boot_loader";
}

bool WaitingBridge::written() const
{
    // A write that ended well to any other target, such as ram, still needs its --bridge command.
    const bool flash = last.target && (*last.target == "eeprom" || *last.target == "spi");
    return type == KvCypressDeviceType::FX3Programmer && flash && last.endedWell();
}

std::string WaitingBridge::needs() const
{
    return written() ? "replug" : "bridge_firmware";
}

std::string WaitingBridge::finishingCommand() const
{
    std::string line = "kavelo firmware upgrade " + (last.image ? Printable(last.image->path) : std::string("IMAGE")) +
                       " --bridge " + port();
    if (last.target)
        line += " --target " + *last.target;
    return line + " --yes";
}

std::string WaitingBridge::advice() const
{
    if (written())
        return "its bridge firmware is written (" + *last.target + ", " + last.startedText() +
               "): plug the camera in again (or power it off and on) to start it";
    // A write that ended well but is not written() (a target other than eeprom or spi) is told
    // "was written" and still gets the finishing command.
    const std::string how = last.endedWell() ? "was written" : last.ended.empty() ? "did not end" : "failed";
    return "its bridge firmware write of " + last.startedText() + " " + how + ": finish it with " + finishingCommand();
}

}  // namespace kavelo
