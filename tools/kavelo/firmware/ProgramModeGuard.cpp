#include "firmware/ProgramModeGuard.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "common/CameraCatalog.h"
#include "firmware/FirmwareHistory.h"
#include "firmware/WaitingBridge.h"
#include "common/PrintableText.h"
#include "common/CommandError.h"

namespace kavelo {

namespace {

bool IsIndex(const std::string& text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The cameras listed now; none when they cannot be read (the camera's own choice says why then).
std::vector<CameraEntry> Listed()
{
    try {
        return CameraCatalog::Read();
    } catch (const CommandError&) {
        return {};
    }
}

std::string HowItEnded(const HistoryWrite& write)
{
    if (write.endedWell())
        return "was written";
    if (!write.ended.empty())
        return "failed";
    return write.didNotEnd() ? "did not end" : "is still running";
}

// Where the camera of a program-mode write is now, when that is not where the write found it:
// "an FX3 BootLoader waits at 1-2 in its place", "DRO Simulated is listed at 1-7 now",
// "DRO Simulated is not listed since"; empty when it is back at its location.
struct Moved {
    std::string where;
    std::string then;         // what brings it back, or the command that finishes the write
    std::string afterwards;   // ", and its write at 1-2 on ... was written": a --bridge write there since
};

std::optional<Moved> MovedSince(const HistoryWrite& write, const std::vector<WaitingBridge>& waiting,
                                const std::vector<CameraEntry>& cameras)
{
    for (const WaitingBridge& bridge : waiting) {
        if (bridge.programMode.id != write.id)
            continue;
        KvCypressDeviceType type = bridge.type;
        const std::string then = bridge.written()
                                     ? "Plug " + Printable(write.device.product) +
                                           " in again (or power it off and on) to start its new firmware"
                                     : "Finish that write with " + bridge.finishingCommand();
        const std::string afterwards = bridge.last.id == write.id
                                           ? ""
                                           : ", its write at " + bridge.port() + " on " + bridge.last.startedText() +
                                                 " " + HowItEnded(bridge.last);
        return Moved{"an " + std::string(KvGetCypressDeviceTypeName(type)) + " waits at " + bridge.port() +
                         " in its place",
                     then, afterwards};
    }
    const std::string product = Printable(write.device.product);
    for (const CameraEntry& camera : cameras) {
        const bool same = write.device.serial.empty()
                              ? camera.usbLocation && WaitingBridge::SamePlace(*camera.usbLocation, write.device.location)
                              : camera.serialNumber && *camera.serialNumber == write.device.serial;
        if (!same)
            continue;
        if (camera.usbLocation && WaitingBridge::SamePlace(*camera.usbLocation, write.device.location))
            return std::nullopt;
        return Moved{product + " is listed at " + WaitingBridge::Port(camera.usbLocation.value_or("?")) +
                         " now, as camera " + std::to_string(camera.index),
                     "Plug it in at " + WaitingBridge::Port(write.device.location) + " again", ""};
    }
    return Moved{product + " is not listed since (nor waits as a bridge)",
                 "If it does not come back in a few seconds, plug it in again", ""};
}

// "(-c SIM0000002 names DRU Simulated, listed as 1 now)", or nothing when the index names none.
std::string WhatItNamesNow(const std::string& selector, const std::vector<CameraEntry>& cameras)
{
    const CameraEntry* named = nullptr;
    if (selector.empty() && cameras.size() == 1)
        named = &cameras.front();
    for (const CameraEntry& camera : cameras)
        if (!selector.empty() && std::to_string(camera.index) == selector)
            named = &camera;
    if (named == nullptr)
        return "";
    const std::string how = named->serialNumber ? "-c " + Printable(*named->serialNumber)
                                                : "-c " + named->deviceNode;
    return " (" + how + " names " + Printable(named->name) + ", listed as " + std::to_string(named->index) + " now)";
}

}  // namespace

void ProgramModeGuard::CheckSelector(const std::string& selector)
{
    // No selector chooses the only camera listed: a choice the moved list makes as well.
    if (!selector.empty() && !IsIndex(selector))
        return;
    const std::vector<HistoryWrite> writes = FirmwareHistory::Read();
    const std::vector<HistoryWrite> programModes = WaitingBridge::LastProgramModeWrites(writes);
    if (programModes.empty())
        return;
    const std::vector<WaitingBridge> waiting = WaitingBridge::Find(writes);
    const std::vector<CameraEntry> cameras = Listed();
    for (auto write = programModes.rbegin(); write != programModes.rend(); ++write) {
        const std::optional<Moved> moved = MovedSince(*write, waiting, cameras);
        if (!moved)
            continue;
        const std::string chosen = selector.empty() ? "the camera chosen without -c" : "-c " + selector;
        const std::string named = selector.empty() ? "the only camera listed" : selector;
        throw CommandError(kExitRefused,
                           "refused " + chosen + ": the " + Printable(write->what) + " write of " +
                               Printable(write->device.text()) + " on " + Printable(write->startedText()) + " " +
                               HowItEnded(*write) + moved->afterwards + ", and " + moved->where + ", so the camera indexes have moved and " +
                               named + " may be another camera; nothing was written. " + moved->then +
                               ", or choose the camera by its serial number" + WhatItNamesNow(selector, cameras) +
                               ", USB port or node");
    }
}

}  // namespace kavelo
