// Joins the stream of a camera that came back to the stream it had before it went, so that what
// follows the gap reads as more of the same capture: the camera's frame sequence numbers go on
// from the last one before the gap (a reopened camera counts from 0 again), and its capture times
// go on from the last one before the gap plus the time the camera was away (measured between the
// arrival of the last frame before and the first frame after), so that a video file keeps the gap
// as it was.
//
// Before any gap, and for a camera that gives no sequence numbers or no capture times (-1), the
// values pass through unchanged.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace kavelo {

class StreamJoin {
public:
    using Clock = std::chrono::steady_clock;

    // The stream of one frame as delivered, as it goes on after the joins so far.
    struct Frame {
        int64_t sequence = -1;
        int64_t timestampNs = -1;
    };

    // The frame that arrived at `arrival`, as the capture goes on.
    Frame next(const Frame& delivered, Clock::time_point arrival);
    // The camera went and came back: the next frame starts the new stream.
    void rejoin();
    // Time since the last frame before the gap and the first one after, once a frame followed.
    std::optional<std::chrono::nanoseconds> lastGap() const { return lastGap_; }

private:
    bool rejoining_ = false;
    bool any_ = false;
    int64_t sequenceShift_ = 0;
    int64_t timestampShift_ = 0;
    Frame last_;  // as given out
    Clock::time_point lastArrival_;
    std::optional<std::chrono::nanoseconds> lastGap_;
};

}  // namespace kavelo
