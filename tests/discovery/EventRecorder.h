// A device-event listener for tests: registered while it lives, it keeps every event it hears and
// lets the test wait, bounded, for a number of them. An optional hook runs inside the callback (on
// the library's event thread) before the event is kept.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "KvHotplugApi.h"

namespace kvtest {

class EventRecorder {
public:
    using Hook = std::function<void(const KvDeviceEvent&)>;

    explicit EventRecorder(Hook hook = {}) : hook_(std::move(hook)) { id_ = KvAddDeviceEventListener(&Heard, this); }
    ~EventRecorder() { stop(); }
    EventRecorder(const EventRecorder&) = delete;
    EventRecorder& operator=(const EventRecorder&) = delete;

    int id() const { return id_; }
    // Unregisters (once).
    void stop()
    {
        if (id_ > 0)
            KvRemoveDeviceEventListener(id_);
        id_ = -1;
    }

    // Waits until `count` events were heard (at most `limit`); the events heard so far.
    std::vector<KvDeviceEvent> waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        heard_.wait_for(lock, limit, [&] { return events_.size() >= count; });
        return events_;
    }
    std::vector<KvDeviceEvent> events()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }

private:
    static void Heard(const KvDeviceEvent& event, void* self)
    {
        auto* recorder = static_cast<EventRecorder*>(self);
        if (recorder->hook_)
            recorder->hook_(event);
        {
            std::lock_guard<std::mutex> lock(recorder->mutex_);
            recorder->events_.push_back(event);
        }
        recorder->heard_.notify_all();
    }

    Hook hook_;
    int id_ = -1;
    std::mutex mutex_;
    std::condition_variable heard_;
    std::vector<KvDeviceEvent> events_;
};

}  // namespace kvtest
