// A gate that a device-event callback waits at (on the library's event thread) until the test
// opens it: the event thread stays busy, as on a slow machine or with a slow listener, while the
// test makes devices come and go. The wait is bounded (20 s), so a test that fails to open it does
// not hang.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kvtest {

class CallbackGate {
public:
    void open()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
};

}  // namespace kvtest
