// udev's monitor of the video4linux and usb subsystems, read on a thread of its own: every event
// udev announces for a device of those subsystems reaches the handler, in order, on that thread.
// The thread sleeps in poll() on the monitor's socket and on a wake descriptor that Stop() writes;
// nothing is polled by time. Events are handed over in batches: all those waiting on the socket
// when the thread wakes (a device that arrives announces itself several times at once), so the
// socket is emptied before the handler does slow work.
//
// A socket that fails (poll reports an error or a hang-up, or poll itself fails) is replaced by a
// new one after a pause through the library's sleep function (100 ms, doubling up to 5 s while
// new sockets fail too), logged; the batch handed over then ends with an event of the action
// "resync": events may have been missed, and the handler rescans in their place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "foundation/UdevPtr.h"
#include "base/UniqueFd.h"

// One event as udev announced it.
struct Uevent {
    std::string action;     // "add", "remove", "bind", "change", ..., "resync" (see above)
    std::string subsystem;  // "video4linux" or "usb"
    std::string devtype;    // "usb_device", "usb_interface"; empty when the device has none
    std::string devnode;    // "/dev/video2", "/dev/bus/usb/001/003"; empty when it has none
    std::string devpath;    // the sysfs path below /sys
    std::string sysname;    // "video2", "1-3"
};

class DeviceMonitor {
public:
    using Handler = std::function<void(const std::vector<Uevent>&)>;

    // Opens and binds the monitor (events from now on are kept for the thread); null, logged, when
    // udev's monitor cannot be had. The thread starts with Start().
    static std::unique_ptr<DeviceMonitor> Open(Handler handler);
    // Stop(), and the thread is joined unless this runs on it.
    ~DeviceMonitor();
    DeviceMonitor(const DeviceMonitor&) = delete;
    DeviceMonitor& operator=(const DeviceMonitor&) = delete;

    // Starts the thread. false, logged, when it cannot be started.
    bool Start();
    // Asks the thread to end after the handler call under way; joins it unless called on it.
    void Stop();
    // True when the caller runs on the monitor's thread.
    bool OnMonitorThread() const;
    // Joins a thread asked to end by its own handler. Never call it on that thread.
    void Join();

private:
    static constexpr const char* kResyncAction = "resync";
    static constexpr uint32_t kFirstPause = 100000;    // us
    static constexpr uint32_t kLongestPause = 5000000;

    DeviceMonitor(UdevPtr context, UdevMonitorPtr monitor, UniqueFd wake, Handler handler);
    // A monitor socket bound and filtered; null, logged, when udev's monitor cannot be had.
    static UdevMonitorPtr Listen(udev* context);
    void Run();
    // Hands a batch to the handler; what it throws is logged.
    void Hand(const std::vector<Uevent>& events);
    // Monitor thread: a new socket in place of the one that failed, after a pause, as often as
    // it takes. false when Stop() was called meanwhile.
    bool ListenAgain();
    // Pauses `us` microseconds; false when Stop() was called (before or during).
    bool Pause(uint32_t us) const;
    static Uevent Resync();
    // "error, hang-up": what poll reported of a failed socket.
    static std::string Failure(short revents);
    // The events waiting on the socket, in order.
    std::vector<Uevent> Receive();
    // True when Stop() was called.
    bool Stopping() const;

    UdevPtr m_context;
    UdevMonitorPtr m_monitor;
    UniqueFd m_wake;
    Handler m_handler;
    std::thread m_thread;
    uint32_t m_pause = kFirstPause;  // before the next new socket (monitor thread)
};
