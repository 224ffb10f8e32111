// What a machine's devices do by themselves a moment after a request, away from the test bed's
// worker thread (a handler must not detach or attach nodes): a USB device that leaves and comes
// back as another one once it has started new firmware. Actions run one after another on a thread
// of their own, in the order they were posted; the destructor runs what is still queued and joins.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace kvtest {

class DeviceEvents {
public:
    DeviceEvents();
    ~DeviceEvents();
    DeviceEvents(const DeviceEvents&) = delete;
    DeviceEvents& operator=(const DeviceEvents&) = delete;

    void post(std::function<void()> action);
    // Returns once every action posted before the call has run.
    void drain();

private:
    void run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;  // an action runs now
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kvtest
