// Hands the library's device events to Python callables without ever making the library's event
// thread wait for the interpreter lock: the library's callback only queues the event, and a thread
// of the module's own takes the lock and calls the callables, event by event, in the order they
// came. (A library thread that waited for the lock could deadlock a Python thread that holds it
// while it waits for that thread, for instance in KvRemoveDeviceEventListener.)
// An exception of a callable is reported through sys.unraisablehook; later events still come.
#pragma once

#include "BindingSupport.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace kvpy {

class DeviceEventRelay {
public:
    static DeviceEventRelay& Instance();

    DeviceEventRelay() = default;
    DeviceEventRelay(const DeviceEventRelay&) = delete;
    DeviceEventRelay& operator=(const DeviceEventRelay&) = delete;
    ~DeviceEventRelay();

    // All are called with the interpreter lock held.
    // Registers `callable` with the library; its id (>= 1), or -1 when the library refuses.
    int Add(py::object callable);
    // 0 once the callable is not running and never will again (from inside a callable: at once);
    // -1 for an unknown id.
    int Remove(int id);
    // Every listener, for the interpreter's exit.
    void RemoveAll();

private:
    struct Listener {
        int libraryId = -1;
        py::object callable;  // touched with the interpreter lock only
    };
    struct Pending {
        int id;
        KvDeviceEvent event;
    };
    struct Tag {
        DeviceEventRelay* relay;
        int id;
    };

    static void OnEvent(const KvDeviceEvent& event, void* tag);
    void Push(int id, const KvDeviceEvent& event);
    void Run();
    void Deliver(const Pending& pending);
    bool OnWorker() const;
    // Ends the thread when no listener is left (not on the thread itself). Interpreter lock held.
    void StopIfIdle(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Pending> pending_;
    std::map<int, Listener> listeners_;
    std::map<int, std::unique_ptr<Tag>> tags_;  // what the library's callback gets, per listener
    int running_ = 0;                           // the listener whose callable runs now
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace kvpy
