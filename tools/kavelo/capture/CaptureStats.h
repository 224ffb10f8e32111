// The figures of a running capture: frames and bytes received, counted by their arrival times.
// Once a second it gives the rate of that second (frames per second, megabytes per second), and
// at the end the shortest, median and longest time between two frames.
//
// Every gap between two arrivals is kept (8 bytes a frame: about 21 MB for a day at 30 fps) so the
// median is exact.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace kavelo {

class CaptureStats {
public:
    using Clock = std::chrono::steady_clock;

    // The rate over one reporting period (about a second).
    struct Period {
        uint64_t frames = 0;       // frames received since the capture began
        double fps = 0;            // frames per second within the period
        double megabytesPerSecond = 0;  // bytes received within the period, in 10^6 bytes a second
    };

    // Times between two consecutive arrivals, in milliseconds.
    struct Gaps {
        double minMs = 0;
        double medianMs = 0;
        double maxMs = 0;
    };

    explicit CaptureStats(Clock::duration period = std::chrono::seconds(1));

    // The first period begins at `now` (when the stream has started).
    void start(Clock::time_point now);

    // One frame of `bytes` bytes arrived at `arrival` (never earlier than the one before).
    void frame(Clock::time_point arrival, uint64_t bytes);
    // The period just ended, once `now` is a period or more past the last one; none before.
    std::optional<Period> tick(Clock::time_point now);
    // None with fewer than two frames.
    std::optional<Gaps> gaps() const;

    uint64_t frames() const { return frames_; }

private:
    Clock::duration period_;
    Clock::time_point periodStart_;
    uint64_t frames_ = 0;
    uint64_t periodFrames_ = 0;
    uint64_t periodBytes_ = 0;
    std::optional<Clock::time_point> lastArrival_;
    std::vector<double> gapsMs_;
};

}  // namespace kavelo
