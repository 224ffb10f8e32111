/*
 * Turns each frame's camera timestamp, or its arrival time, into a strictly rising presentation
 * time counted from the first frame.
 */
#include "capture/VideoClock.h"

namespace kavelo {

namespace {

constexpr int64_t kSecondNs = 1000000000;
constexpr int64_t kNoRatePeriodNs = 1000000;

}  // namespace

// 30 fps gives 33333333 ns by integer division; 0 or negative gives 1 ms.
VideoClock::VideoClock(int framerate) : period_(framerate > 0 ? kSecondNs / framerate : kNoRatePeriodNs) {}

uint64_t VideoClock::next(int64_t timestampNs, Clock::time_point arrival)
{
    if (!started_) {
        started_ = true;
        firstTimestamp_ = timestampNs;
        firstArrival_ = arrival;
    }
    int64_t time = 0;
    if (timestampNs >= 0 && firstTimestamp_ >= 0)
        time = timestampNs - firstTimestamp_;
    else
        time = std::chrono::duration_cast<std::chrono::nanoseconds>(arrival - firstArrival_).count();
    time += shift_;
    // With last_ at 100 ms, a 33.3 ms period and time 50 ms, shift_ grows by 83.3 ms, so time
    // becomes 133.3 ms and later frames keep that shift.
    if (last_ >= 0 && time <= last_) {
        shift_ += last_ + period_ - time;
        time = last_ + period_;
    }
    last_ = time < 0 ? 0 : time;
    return static_cast<uint64_t>(last_);
}

}  // namespace kavelo
