// The devices known present, and the events that turn them into the devices of a new scan or take
// away the one a removal names. Used on one thread (the device monitor's).
#pragma once

#include <string>
#include <vector>

#include "KvHotplugApi.h"

class DeviceTracker {
public:
    // The devices present now; no event.
    void Reset(std::vector<KvDeviceRecord> present);
    // The events from the known devices to `scan`: Removed for each known device the scan lacks
    // (in known order), then Added for each new one (in scan order); the known list becomes the
    // scan's (newer indexes and names included).
    std::vector<KvDeviceEvent> Rescanned(const std::vector<KvDeviceRecord>& scan);
    // Removed for the camera on video node `node`.
    std::vector<KvDeviceEvent> VideoNodeRemoved(const std::string& node);
    // Removed for the bridge on usbfs node `node` and every camera at USB port `port`.
    std::vector<KvDeviceEvent> UsbDeviceRemoved(const std::string& node, const std::string& port);

    const std::vector<KvDeviceRecord>& Known() const { return m_known; }

private:
    template <class Match>
    std::vector<KvDeviceEvent> RemoveWhere(Match match);

    std::vector<KvDeviceRecord> m_known;
};

// True when both records describe the same device (kind, node, location and serial agree).
bool SameDevice(const KvDeviceRecord& a, const KvDeviceRecord& b);
