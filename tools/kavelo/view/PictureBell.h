// What a viewer of several cameras waits on: every camera's feed rings it when it keeps a frame,
// and a wait ends at the next ring (or when the time given runs out).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace kavelo {

class PictureBell {
public:
    void ring()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ++rings_;
        }
        rung_.notify_all();
    }
    // The rings so far: a wait for the ones after it.
    uint64_t rings() const
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return rings_;
    }
    // Waits up to `wait` for a ring after `seen` (from rings()).
    void waitAfter(uint64_t seen, std::chrono::milliseconds wait) const
    {
        std::unique_lock<std::mutex> lock(mutex_);
        rung_.wait_for(lock, wait, [&] { return rings_ != seen; });
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable rung_;
    uint64_t rings_ = 0;
};

}  // namespace kavelo
