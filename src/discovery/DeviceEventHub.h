// The process's device-event listeners and the one device monitor that serves them. The monitor
// starts with the first listener and is stopped and joined with the last. On its thread udev's
// events become hot-plug events: a removal takes away the devices it names, anything else rescans
// cameras and bridges and compares with the devices known (one rescan for the events that came
// together). Callbacks run on that thread with no
// lock held, one after another.
//
// Locks: the hub's mutex guards the listeners and the monitor; it is taken before the camera
// manager's (the first listener's scan) and never held while a callback runs or a scan made on the
// monitor's thread runs.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "KvHotplugApi.h"
#include "discovery/DeviceMonitor.h"
#include "discovery/DeviceTracker.h"

class DeviceEventHub {
public:
    // The process's hub, made on first use (after the logger and the camera manager, so that it
    // goes first at exit).
    static DeviceEventHub& Instance();
    ~DeviceEventHub();
    DeviceEventHub(const DeviceEventHub&) = delete;
    DeviceEventHub& operator=(const DeviceEventHub&) = delete;

    int AddListener(KvDeviceEventCallback callback, void* userData);
    int RemoveListener(int listenerId);

private:
    struct Listener {
        KvDeviceEventCallback callback = nullptr;
        void* userData = nullptr;
    };

    DeviceEventHub();
    // Monitor thread: the udev events that came together.
    void OnUevents(const std::vector<Uevent>& batch);
    // The hot-plug events of a batch: each removal in its place, each run of other events as one
    // rescan.
    std::vector<KvDeviceEvent> EventsOf(const std::vector<Uevent>& batch);
    std::vector<KvDeviceEvent> RemovalEvents(const Uevent& removal);
    // Monitor thread: hands each event to the listeners in `ids` still registered.
    void Deliver(const std::vector<KvDeviceEvent>& events, const std::vector<int>& ids);
    // Joins the monitors stopped by their own callbacks, unless the caller runs on one. The caller
    // does not hold m_mutex.
    void JoinRetired();
    bool OnAnyMonitorThread() const;

    std::mutex m_mutex;
    std::condition_variable m_idle;  // a callback returned
    std::map<int, Listener> m_listeners;
    int m_nextId = 1;
    int m_running = 0;  // the listener whose callback runs now, 0 for none
    std::unique_ptr<DeviceMonitor> m_monitor;
    std::vector<std::unique_ptr<DeviceMonitor>> m_retired;
    DeviceTracker m_tracker;  // the monitor thread's (before it starts: AddListener's)
};
