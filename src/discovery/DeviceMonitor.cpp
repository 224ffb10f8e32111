/*
 * Opens a udev netlink monitor filtered to the watched subsystems, plus a non-blocking eventfd as
 * the wake descriptor, and runs Run() on its own thread. Open() builds the context, the socket and
 * the eventfd in that order and returns null at the first that fails. Run() waits in poll() on
 * both descriptors, drains the socket with Receive() and passes each non-empty batch to the
 * handler through Hand(). Stop() writes the eventfd, which nothing ever reads, so once written it
 * stays readable and every later Stopping() check is true. Pause() and the checks after each batch
 * rely on that.
 */
#include "discovery/DeviceMonitor.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "KvSleepApi.h"
#include "foundation/KvLogger.h"

namespace {

// Used twice: as the kernel-side filter in Listen() and as the check in Watched(); Resync() takes
// its first entry.
constexpr const char* kSubsystems[] = {"video4linux", "usb"};

std::string Text(const char* value)
{
    // The libudev getters return null for a property the device lacks; that becomes an empty field
    // here.
    return value != nullptr ? std::string(value) : std::string();
}

Uevent Describe(udev_device* device)
{
    Uevent event;
    event.action = Text(udev_device_get_action(device));
    event.subsystem = Text(udev_device_get_subsystem(device));
    event.devtype = Text(udev_device_get_devtype(device));
    event.devnode = Text(udev_device_get_devnode(device));
    event.devpath = Text(udev_device_get_devpath(device));
    event.sysname = Text(udev_device_get_sysname(device));
    return event;
}

// The second, user-side subsystem check, which makes the results correct even when the kernel-side
// filter is missing.
bool Watched(const Uevent& event)
{
    for (const char* subsystem : kSubsystems) {
        if (event.subsystem == subsystem)
            return true;
    }
    return false;
}

}  // namespace

std::unique_ptr<DeviceMonitor> DeviceMonitor::Open(Handler handler)
{
    UdevPtr context(udev_new());
    if (!context) {
        KvLogger::error("[{}][{}] udev is not available", "DeviceMonitor", __LINE__);
        return nullptr;
    }
    UdevMonitorPtr monitor = Listen(context.get());
    if (!monitor)
        return nullptr;
    // EFD_NONBLOCK makes a write that would overflow the counter fail with EAGAIN instead of
    // blocking, which Stop() treats as already woken.
    UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) {
        KvLogger::error("[{}][{}] No wake descriptor for the device monitor: {}", "DeviceMonitor", __LINE__,
                        std::strerror(errno));
        return nullptr;
    }
    return std::unique_ptr<DeviceMonitor>(
        new DeviceMonitor(std::move(context), std::move(monitor), std::move(wake), std::move(handler)));
}

UdevMonitorPtr DeviceMonitor::Listen(udev* context)
{
    // "udev": the events udev sends once it has made the device's node and set its rights.
    UdevMonitorPtr monitor(udev_monitor_new_from_netlink(context, "udev"));
    if (!monitor) {
        KvLogger::error("[{}][{}] udev's device monitor is not available", "DeviceMonitor", __LINE__);
        return nullptr;
    }
    for (const char* subsystem : kSubsystems)
        udev_monitor_filter_add_match_subsystem_devtype(monitor.get(), subsystem, nullptr);
    // The kernel-side filter only saves wake-ups: Run() checks the subsystem again, so a socket
    // that takes no filter is still right.
    udev_monitor_filter_update(monitor.get());
    // A negative errno value on failure, hence strerror(-bound).
    const int bound = udev_monitor_enable_receiving(monitor.get());
    if (bound < 0) {
        KvLogger::error("[{}][{}] udev's device monitor cannot listen: {}", "DeviceMonitor", __LINE__,
                        std::strerror(-bound));
        return nullptr;
    }
    return monitor;
}

DeviceMonitor::DeviceMonitor(UdevPtr context, UdevMonitorPtr monitor, UniqueFd wake, Handler handler)
    : m_context(std::move(context)), m_monitor(std::move(monitor)), m_wake(std::move(wake)),
      m_handler(std::move(handler))
{
}

DeviceMonitor::~DeviceMonitor()
{
    Stop();
    // A thread cannot join itself, and destroying a joinable std::thread calls std::terminate, so
    // when the last owner lets go on the monitor thread, that thread is detached instead.
    if (m_thread.joinable() && OnMonitorThread())
        m_thread.detach();  // only reached when the owner lets go of it on its own thread
}

bool DeviceMonitor::Start()
{
    try {
        // The thread uses this object, so the object must not be destroyed before Stop() or the
        // destructor has joined the thread.
        m_thread = std::thread(&DeviceMonitor::Run, this);
        return true;
    } catch (const std::system_error& error) {
        KvLogger::error("[{}][{}] The device monitor's thread cannot start: {}", "DeviceMonitor", __LINE__,
                        error.what());
        return false;
    }
}

void DeviceMonitor::Stop()
{
    const uint64_t one = 1;
    if (m_wake && write(m_wake.get(), &one, sizeof(one)) < 0 && errno != EAGAIN)
        KvLogger::error("[{}][{}] The device monitor cannot be woken: {}", "DeviceMonitor", __LINE__,
                        std::strerror(errno));
    // Called from the handler, Stop() only signals; Run() sees the signal right after Hand()
    // returns and ends, and the owner calls Join() later from another thread.
    if (!OnMonitorThread())
        Join();
}

bool DeviceMonitor::OnMonitorThread() const
{
    return m_thread.get_id() == std::this_thread::get_id();
}

void DeviceMonitor::Join()
{
    if (m_thread.joinable() && !OnMonitorThread())
        m_thread.join();
}

void DeviceMonitor::Run()
{
    for (;;) {
        // Rebuilt on every pass because ListenAgain() may have replaced m_monitor, and with it the
        // socket's descriptor.
        pollfd descriptors[2] = {{udev_monitor_get_fd(m_monitor.get()), POLLIN, 0}, {m_wake.get(), POLLIN, 0}};
        const int ready = poll(descriptors, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // A failed poll() itself is handled like a failed socket, but the batch it hands over
        // holds only the resync event.
        if (ready < 0) {
            KvLogger::error("[{}][{}] The device monitor cannot wait for events: {}", "DeviceMonitor", __LINE__,
                            std::strerror(errno));
            if (!ListenAgain())
                return;
            Hand({Resync()});
            continue;
        }
        // The wake descriptor is checked before the socket, so once Stop() is called, events still
        // waiting are dropped.
        if (descriptors[1].revents != 0)
            return;
        const short socket = descriptors[0].revents;
        std::vector<Uevent> events;
        // POLLNVAL means the descriptor is not open, so nothing is read from it.
        if ((socket & POLLIN) != 0 && (socket & POLLNVAL) == 0)
            events = Receive();
        if ((socket & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            // Events may have been lost (an overrun socket) or the socket is of no more use: a
            // new one, and a rescan in place of whatever was missed meanwhile.
            KvLogger::warn("[{}][{}] udev's device monitor failed ({}): listening again", "DeviceMonitor",
                           __LINE__, Failure(socket));
            if (!ListenAgain())
                return;
            // Appended after whatever was received, so the handler's rescan comes after those
            // events.
            events.push_back(Resync());
        } else if (!events.empty()) {
            // The back-off resets only on a batch from a healthy socket. After a first failure
            // with a pause of 100 ms, m_pause is 200 ms, and a new socket that fails before any
            // event waits 200 ms.
            m_pause = kFirstPause;
        }
        if (events.empty())
            continue;
        Hand(events);
        // This is how a Stop() made inside the handler ends the thread.
        if (Stopping())
            return;
    }
}

void DeviceMonitor::Hand(const std::vector<Uevent>& events)
{
    try {
        m_handler(events);
    } catch (const std::exception& error) {
        KvLogger::error("[{}][{}] Device events failed: {}", "DeviceMonitor", __LINE__, error.what());
    }
}

bool DeviceMonitor::ListenAgain()
{
    for (;;) {
        if (!Pause(m_pause))
            return false;
        // The pauses run 0.1, 0.2, 0.4, 0.8, 1.6 and 3.2 s, then 5 s each (6.4 s is capped). The
        // doubled value never exceeds 10,000,000, so it fits in uint32_t.
        m_pause = std::min(m_pause * 2, kLongestPause);
        UdevMonitorPtr monitor = Listen(m_context.get());
        if (monitor) {
            // The old socket goes with the old pointer; the udev context is kept and reused.
            m_monitor = std::move(monitor);
            KvLogger::info("[{}][{}] udev's device monitor listens again", "DeviceMonitor", __LINE__);
            return true;
        }
    }
}

bool DeviceMonitor::Pause(uint32_t us) const
{
    // In slices, so that Stop() is not kept waiting for a long pause.
    constexpr uint32_t kSlice = 100000;
    // For example, 250,000 us sleeps 100,000, 100,000 and then 50,000 us, checking for a stop
    // before each slice and once more at the end.
    for (uint32_t paused = 0; paused < us; paused += kSlice) {
        if (Stopping())
            return false;
        KvSleepMicroseconds(std::min(kSlice, us - paused));
    }
    return !Stopping();
}

Uevent DeviceMonitor::Resync()
{
    Uevent event;
    event.action = kResyncAction;
    // Carries a watched subsystem; devnode and the other fields stay empty.
    event.subsystem = kSubsystems[0];
    return event;
}

std::string DeviceMonitor::Failure(short revents)
{
    std::string text;
    // POLLERR together with POLLHUP gives "error, hang-up".
    const std::pair<short, const char*> flags[] = {{POLLERR, "error"}, {POLLHUP, "hang-up"}, {POLLNVAL, "closed"}};
    for (const auto& flag : flags) {
        if ((revents & flag.first) != 0)
            text += (text.empty() ? "" : ", ") + std::string(flag.second);
    }
    return text;
}

std::vector<Uevent> DeviceMonitor::Receive()
{
    std::vector<Uevent> events;
    // udev_monitor_receive_device returns null when no device is waiting, which ends the loop.
    // Each device is released as its iteration ends.
    while (UdevDevicePtr device{udev_monitor_receive_device(m_monitor.get())}) {
        Uevent event = Describe(device.get());
        if (Watched(event))
            events.push_back(std::move(event));
    }
    return events;
}

bool DeviceMonitor::Stopping() const
{
    // A zero timeout makes this a check that does not wait.
    pollfd wake{m_wake.get(), POLLIN, 0};
    return poll(&wake, 1, 0) > 0;
}
