/*
 * Turns kernel uevent batches from a single device monitor into camera device events and hands
 * them to registered callbacks. The monitor is opened with the first listener and torn down once
 * the last one is removed. Uevents arrive on the monitor's thread, where OnUevents turns them into
 * tracker events through rescans and removals and delivers them to a snapshot of listener ids.
 * m_mutex guards the listeners, the monitor, the retired monitors and m_running. No callback runs
 * under the lock, so callbacks may add or remove listeners. m_running and m_idle let
 * RemoveListener wait for a callback that is still running.
 */
#include "discovery/DeviceEventHub.h"

#include <exception>
#include <utility>

#include "camera/KvCameraManager.h"
#include "discovery/DeviceRecords.h"
#include "foundation/KvLogger.h"

namespace {

bool Removal(const Uevent& event)
{
    return event.action == "remove";
}

// Events that change nothing a scan sees: an interface driver letting go, a device going offline.
bool Ignored(const Uevent& event)
{
    return event.action == "unbind" || event.action == "offline" || event.action == "move";
}

}  // namespace

DeviceEventHub& DeviceEventHub::Instance()
{
    // Built once, on the first call, with thread-safe initialisation.
    static DeviceEventHub hub;
    return hub;
}

DeviceEventHub::DeviceEventHub()
{
    // Both exist before the hub, so the hub's thread is joined at exit before either goes.
    KvLogger::GetLogger();
    try {
        std::lock_guard<std::mutex> lock(CameraManagerMutex());
        CameraManagerLocked();
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] {}", "DeviceEventHub", __LINE__, error.what());
    }
}

DeviceEventHub::~DeviceEventHub()
{
    std::unique_ptr<DeviceMonitor> monitor;
    std::vector<std::unique_ptr<DeviceMonitor>> retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_listeners.clear();
        monitor = std::move(m_monitor);
        retired = std::move(m_retired);
    }
    // Destroying the monitor from its own thread would wait on itself, so it is released and
    // leaked instead.
    if (monitor && monitor->OnMonitorThread()) {
        // The process ends from inside a callback: that thread is this one.
        (void)monitor.release();
        return;
    }
    monitor.reset();
    // Retired monitors on this thread are leaked the same way; the rest are destroyed when retired
    // goes out of scope.
    for (auto& old : retired) {
        if (old->OnMonitorThread())
            (void)old.release();
    }
}

int DeviceEventHub::AddListener(KvDeviceEventCallback callback, void* userData)
{
    if (callback == nullptr) {
        KvLogger::error("[{}][{}] No callback given", "KvAddDeviceEventListener", __LINE__);
        return -1;
    }
    // Called before taking m_mutex, because JoinRetired takes the lock itself and joins outside
    // it.
    JoinRetired();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_monitor) {
        auto monitor = DeviceMonitor::Open([this](const std::vector<Uevent>& batch) { OnUevents(batch); });
        if (!monitor)
            return -1;
        // The monitor listens before the scan: a device that comes meanwhile is in the scan or
        // in an event, and the rescan of that event does not announce it twice.
        m_tracker.Reset(ScanDevices());
        if (!monitor->Start())
            return -1;
        m_monitor = std::move(monitor);
    }
    const int id = m_nextId++;
    m_listeners[id] = Listener{callback, userData};
    return id;
}

int DeviceEventHub::RemoveListener(int listenerId)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_listeners.erase(listenerId) == 0) {
        KvLogger::error("[{}][{}] No listener {}", "KvRemoveDeviceEventListener", __LINE__, listenerId);
        return -1;
    }
    const bool onMonitor = OnAnyMonitorThread();
    // Off the monitor thread, this waits until no callback for this id is running, so once it
    // returns that callback and its userData are no longer in use. On a monitor thread the running
    // callback is this thread's own, so it does not wait.
    if (!onMonitor)
        m_idle.wait(lock, [this, listenerId] { return m_running != listenerId; });
    // The monitor stays while any listener remains.
    if (!m_listeners.empty() || !m_monitor)
        return 0;
    if (onMonitor && m_monitor->OnMonitorThread()) {
        // Its own callback ends it: it stops after this callback, and is joined later.
        m_monitor->Stop();
        m_retired.push_back(std::move(m_monitor));
        return 0;
    }
    std::unique_ptr<DeviceMonitor> ending = std::move(m_monitor);
    // The lock is released first because the monitor thread may need m_mutex to finish its current
    // delivery.
    lock.unlock();
    ending.reset();  // joins
    return 0;
}

void DeviceEventHub::JoinRetired()
{
    std::vector<std::unique_ptr<DeviceMonitor>> retired;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Called from a monitor thread, this joins nothing and leaves the list for a later call
        // from another thread.
        if (OnAnyMonitorThread())
            return;
        retired = std::move(m_retired);
        m_retired.clear();
    }
    // Outside the lock: a retired thread may still take it on its way out.
    for (auto& old : retired)
        old->Join();
}

bool DeviceEventHub::OnAnyMonitorThread() const
{
    if (m_monitor && m_monitor->OnMonitorThread())
        return true;
    for (const auto& old : m_retired) {
        if (old->OnMonitorThread())
            return true;
    }
    return false;
}

std::vector<KvDeviceEvent> DeviceEventHub::RemovalEvents(const Uevent& removal)
{
    // A removed video node is forgotten on the camera side before the tracker reports it.
    if (removal.subsystem == "video4linux") {
        ForgetVideoNode(removal.devnode);
        return m_tracker.VideoNodeRemoved(removal.devnode);
    }
    if (removal.devtype == "usb_device")
        return m_tracker.UsbDeviceRemoved(removal.devnode, removal.sysname);
    return {};
}

std::vector<KvDeviceEvent> DeviceEventHub::EventsOf(const std::vector<Uevent>& batch)
{
    std::vector<KvDeviceEvent> events;
    bool rescanDue = false;
    const auto append = [&events](std::vector<KvDeviceEvent> more) {
        events.insert(events.end(), more.begin(), more.end());
    };
    // E.g. add, add, remove, add gives one scan before the removal's events and one after, so
    // several additions cost one scan and stay in order against removals.
    for (const Uevent& event : batch) {
        if (Ignored(event))
            continue;
        if (!Removal(event)) {
            rescanDue = true;
            continue;
        }
        if (rescanDue)
            append(m_tracker.Rescanned(ScanDevices()));
        rescanDue = false;
        append(RemovalEvents(event));
    }
    if (rescanDue)
        append(m_tracker.Rescanned(ScanDevices()));
    return events;
}

void DeviceEventHub::OnUevents(const std::vector<Uevent>& batch)
{
    const std::vector<KvDeviceEvent> events = EventsOf(batch);
    if (events.empty())
        return;
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only ids are copied; each listener is looked up again when it is called.
        for (const auto& entry : m_listeners)
            ids.push_back(entry.first);
    }
    Deliver(events, ids);
}

void DeviceEventHub::Deliver(const std::vector<KvDeviceEvent>& events, const std::vector<int>& ids)
{
    for (const KvDeviceEvent& event : events) {
        for (int id : ids) {
            Listener listener;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto found = m_listeners.find(id);
                // A listener removed since the snapshot is skipped.
                if (found == m_listeners.end())
                    continue;
                listener = found->second;
                // Marks the id as running for RemoveListener's wait.
                m_running = id;
            }
            try {
                listener.callback(event, listener.userData);
            } catch (...) {
                KvLogger::error("[{}][{}] Listener {} threw", "DeviceEventHub", __LINE__, id);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_running = 0;
            }
            // Wakes any RemoveListener waiting on this id.
            m_idle.notify_all();
        }
    }
}
