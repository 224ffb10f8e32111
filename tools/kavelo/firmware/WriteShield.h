// Keeps a firmware write from being stopped halfway. While a WriteShield lives, SIGINT, SIGTERM
// and SIGHUP are held back from the writing thread (so that no device request of the library is
// cut short) and read by a watcher thread of its own, which answers each with one line saying
// that the write cannot be stopped safely and about how long it has left. The write goes on to its
// end and its check; the signals are counted (Signals::WriteSignals once the write has started)
// and otherwise forgotten when the shield goes.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace kavelo {

class WriteShield {
public:
    // `estimateSeconds`: the whole write's expected time, for the time left before any progress.
    explicit WriteShield(int estimateSeconds);
    ~WriteShield();
    WriteShield(const WriteShield&) = delete;
    WriteShield& operator=(const WriteShield&) = delete;

    // The write's progress in percent, for the time left.
    void update(int percent);
    // Seconds still to go: from the rate so far once there is progress, else from the estimate.
    int secondsLeft() const;

private:
    void watch();

    int estimateSeconds_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<int> percent_{0};
    int signalFd_ = -1;
    int stopFd_ = -1;  // an eventfd that ends the watcher
    std::thread watcher_;
};

}  // namespace kavelo
