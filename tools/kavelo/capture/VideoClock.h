// The presentation times of a video file's frames, in nanoseconds from the first frame: a frame's
// camera time (KvFrameInfo.timestampNs) where the camera gives one, else the time it reached
// kavelo. A time never goes back and never repeats: a frame whose time would (the camera's clock
// started again, or gave the same time twice) follows the last one by a frame period, and the
// frames after it keep their spacing from there.
#pragma once

#include <chrono>
#include <cstdint>

namespace kavelo {

class VideoClock {
public:
    using Clock = std::chrono::steady_clock;

    // `framerate` the camera's nominal rate; 0 when it has none (a period of a millisecond).
    explicit VideoClock(int framerate);

    // The time of the next frame: `timestampNs` its camera time (-1 for none), `arrival` when it came.
    uint64_t next(int64_t timestampNs, Clock::time_point arrival);

private:
    int64_t period_;
    bool started_ = false;
    int64_t firstTimestamp_ = -1;
    Clock::time_point firstArrival_;
    int64_t shift_ = 0;  // added after the camera's clock went back
    int64_t last_ = -1;
};

}  // namespace kavelo
