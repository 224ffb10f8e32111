#include "firmware/ProgramModeGuard.h"

#include <cstdlib>
#include <optional>
#include <vector>

#include "CameraCatalog.h"
#include "firmware/FirmwareHistory.h"
#include "firmware/StableSelector.h"
#include "firmware/WaitingBridge.h"
#include "PrintableText.h"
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

// The roads of a write to a camera chosen with -c (the ones that name a board on a bus or a bridge
// by its port choose no camera).
bool ChoseACamera(const HistoryWrite& write)
{
    return write.road != "mcu-i2c" && write.road != "bridge";
}

// The last write of each camera chosen with -c, oldest first, by the device it recorded.
std::vector<HistoryWrite> LastCameraWrites(const std::vector<HistoryWrite>& writes)
{
    std::vector<HistoryWrite> last;
    for (const HistoryWrite& write : writes) {
        if (!ChoseACamera(write))
            continue;
        for (auto it = last.begin(); it != last.end();) {
            if (it->device.same(write.device))
                it = last.erase(it);
            else
                ++it;
        }
        last.push_back(write);
    }
    return last;
}

// Whether a camera listed now is the device a write recorded, where the write found it.
bool InItsPlace(const CameraEntry& camera, const HistoryDevice& device)
{
    if (!device.location.empty())
        return camera.usbLocation && WaitingBridge::SamePlace(*camera.usbLocation, device.location);
    return device.node == camera.deviceNode;
}

// Where the camera of a write that went wrong on any other road is now, when that is not where
// the write found it: it left (pulled out, or gone with the write), or came back elsewhere.
std::optional<Moved> AwaySince(const HistoryWrite& write, const std::vector<CameraEntry>& cameras)
{
    const std::string product = Printable(write.device.product);
    const std::string rerun = StableSelector::Of(write.device.serial, write.device.location, write.device.node);
    const std::string plug = "Plug " + product + " in again (or power it off and on)" +
                             (rerun.empty() ? "" : " and choose it as " + Printable(rerun));
    for (const CameraEntry& camera : cameras) {
        if (!HistoryDevice::Of(camera).same(write.device))
            continue;
        if (InItsPlace(camera, write.device))
            return std::nullopt;
        return Moved{product + " is listed at " + WaitingBridge::Port(camera.usbLocation.value_or(camera.deviceNode)) +
                         " now, as camera " + std::to_string(camera.index),
                     "Choose it as " + Printable(StableSelector::Of(camera)), ""};
    }
    return Moved{product + " is not listed since", plug, ""};
}

// What the choice may name now that the indexes have moved: "1 may be another camera"; without -c,
// what taking no selector meets in the list as it is now.
std::string WhatMayBeAnother(const std::string& selector, const std::vector<CameraEntry>& cameras)
{
    if (!selector.empty())
        return selector + " may be another camera";
    if (cameras.empty())
        return "no camera is listed to take in its place";
    if (cameras.size() == 1)
        return "the only camera listed may be another camera";
    return "any of the " + std::to_string(cameras.size()) + " cameras listed may be another camera";
}

// The refusal of an index (or of no selector) after the write `write`, whose camera `moved` says
// where is now.
CommandError Refusal(const std::string& selector, const HistoryWrite& write, const Moved& moved,
                     const std::vector<CameraEntry>& cameras)
{
    const std::string chosen = selector.empty() ? "the camera chosen without -c" : "-c " + selector;
    return CommandError(kExitRefused,
                        "refused " + chosen + ": the " + Printable(write.what) + " write of " +
                            Printable(write.device.text()) + " on " + Printable(write.startedText()) + " " +
                            HowItEnded(write) + moved.afterwards + ", and " + moved.where +
                            ", so the camera indexes have moved and " + WhatMayBeAnother(selector, cameras) +
                            "; nothing was written. " + moved.then +
                            ", or choose the camera by its serial number" + WhatItNamesNow(selector, cameras) +
                            ", USB port or node");
}

}  // namespace

void ProgramModeGuard::CheckSelector(const std::string& selector)
{
    // No selector chooses the only camera listed: a choice the moved list makes as well.
    if (!selector.empty() && !IsIndex(selector))
        return;
    const std::vector<HistoryWrite> writes = FirmwareHistory::Read();
    const std::vector<HistoryWrite> programModes = WaitingBridge::LastProgramModeWrites(writes);
    // A write that still runs is not one that went wrong: its camera's lock refuses another meanwhile.
    std::vector<HistoryWrite> wentWrong;
    for (const HistoryWrite& write : LastCameraWrites(writes))
        if (write.road != "bridge-program-mode" && (write.result == "failed" || write.didNotEnd()))
            wentWrong.push_back(write);
    if (programModes.empty() && wentWrong.empty())
        return;
    const std::vector<WaitingBridge> waiting = programModes.empty() ? std::vector<WaitingBridge>()
                                                                    : WaitingBridge::Find(writes);
    const std::vector<CameraEntry> cameras = Listed();
    for (auto write = programModes.rbegin(); write != programModes.rend(); ++write) {
        const std::optional<Moved> moved = MovedSince(*write, waiting, cameras);
        if (moved)
            throw Refusal(selector, *write, *moved, cameras);
    }
    for (auto write = wentWrong.rbegin(); write != wentWrong.rend(); ++write) {
        const std::optional<Moved> moved = AwaySince(*write, cameras);
        if (moved)
            throw Refusal(selector, *write, *moved, cameras);
    }
}

}  // namespace kavelo
