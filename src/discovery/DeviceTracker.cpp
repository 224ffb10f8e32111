/*
 * Keeps the list of known devices and turns changes to it into Added and Removed events.
 * Rescanned() compares lists with SameDevice() through a linear Contains(), so it costs known ×
 * scanned comparisons. The removal calls use RemoveWhere(), which splits the known list into
 * removed records (each one an event) and kept ones. Fields outside the identity, such as the
 * index or the display name, never cause an event.
 */
#include "discovery/DeviceTracker.h"

#include <algorithm>
#include <utility>

namespace {

bool Contains(const std::vector<KvDeviceRecord>& records, const KvDeviceRecord& record)
{
    return std::any_of(records.begin(), records.end(),
                       [&record](const KvDeviceRecord& other) { return SameDevice(other, record); });
}

KvDeviceEvent Event(KvDeviceEventKind kind, const KvDeviceRecord& record)
{
    KvDeviceEvent event;
    event.kind = kind;
    event.device = record;
    return event;
}

}  // namespace

bool SameDevice(const KvDeviceRecord& a, const KvDeviceRecord& b)
{
    // A camera whose index or display name changed but whose kind, node, location and serial did
    // not counts as the same device.
    return a.kind == b.kind && a.node == b.node && a.locationPath == b.locationPath && a.serial == b.serial;
}

void DeviceTracker::Reset(std::vector<KvDeviceRecord> present)
{
    m_known = std::move(present);
}

std::vector<KvDeviceEvent> DeviceTracker::Rescanned(const std::vector<KvDeviceRecord>& scan)
{
    std::vector<KvDeviceEvent> events;
    for (const KvDeviceRecord& known : m_known) {
        if (!Contains(scan, known))
            events.push_back(Event(KvDeviceEventKind::Removed, known));
    }
    for (const KvDeviceRecord& found : scan) {
        if (!Contains(m_known, found))
            events.push_back(Event(KvDeviceEventKind::Added, found));
    }
    // Replaced even when no event came, so indexes and names are refreshed.
    m_known = scan;
    return events;
}

template <class Match>
std::vector<KvDeviceEvent> DeviceTracker::RemoveWhere(Match match)
{
    std::vector<KvDeviceEvent> events;
    std::vector<KvDeviceRecord> kept;
    // Moving from m_known is harmless because m_known is replaced right after the loop.
    for (KvDeviceRecord& known : m_known) {
        if (match(known))
            events.push_back(Event(KvDeviceEventKind::Removed, known));
        else
            kept.push_back(std::move(known));
    }
    m_known = std::move(kept);
    return events;
}

std::vector<KvDeviceEvent> DeviceTracker::VideoNodeRemoved(const std::string& node)
{
    return RemoveWhere([&node](const KvDeviceRecord& record) {
        // An empty devnode never matches, so it cannot take away a camera whose node is empty.
        return record.kind == KvDeviceKind::Camera && !node.empty() && record.node == node;
    });
}

std::vector<KvDeviceEvent> DeviceTracker::UsbDeviceRemoved(const std::string& node, const std::string& port)
{
    return RemoveWhere([&](const KvDeviceRecord& record) {
        // Bridges match by usbfs node, cameras by USB port; a non-USB camera never matches.
        if (record.kind == KvDeviceKind::Bridge)
            return !node.empty() && record.node == node;
        return !port.empty() && record.interfaceType == INTERFACE_USB && record.usbLocation == port;
    });
}
