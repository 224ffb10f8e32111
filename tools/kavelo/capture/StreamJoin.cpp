/*
 * Rewrites each camera frame's sequence number and capture time so the stream goes on across a
 * reconnection: rejoin marks the gap, and the next frame sets the shifts added to it and every
 * later frame.
 */
#include "capture/StreamJoin.h"

namespace kavelo {

StreamJoin::Frame StreamJoin::next(const Frame& delivered, Clock::time_point arrival)
{
    if (rejoining_ && any_) {
        const auto gap = std::chrono::duration_cast<std::chrono::nanoseconds>(arrival - lastArrival_);
        lastGap_ = gap;
        // last_ is already shifted, so the new shift replaces the old one: the last frame given
        // out as 96 and a reopened camera sending 0 give a shift of 97, so that frame comes out as
        // 97.
        if (delivered.sequence >= 0 && last_.sequence >= 0)
            sequenceShift_ = last_.sequence + 1 - delivered.sequence;
        if (delivered.timestampNs >= 0 && last_.timestampNs >= 0)
            timestampShift_ = last_.timestampNs + gap.count() - delivered.timestampNs;
    }
    rejoining_ = false;
    Frame out = delivered;
    if (out.sequence >= 0)
        out.sequence += sequenceShift_;
    if (out.timestampNs >= 0)
        out.timestampNs += timestampShift_;
    last_ = out;
    lastArrival_ = arrival;
    any_ = true;
    return out;
}

void StreamJoin::rejoin()
{
    rejoining_ = true;
}

}  // namespace kavelo
