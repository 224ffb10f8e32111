#include "DelayLatency.h"

#include <algorithm>

namespace kavelo {

namespace {

constexpr GstClockTime kMostLatency = GST_SECOND;

}  // namespace

void DelayLatency::restart(GstClockTime frame)
{
    frame_ = frame;
    latency_ = frame;
    lateBefore_ = 0;
}

bool DelayLatency::seen(GstClockTime delay)
{
    if (!GST_CLOCK_TIME_IS_VALID(frame_) || frame_ == 0 || !GST_CLOCK_TIME_IS_VALID(delay) || delay <= latency_) {
        lateBefore_ = 0;
        return false;
    }
    const GstClockTime late = std::min(delay, lateBefore_);
    lateBefore_ = delay;
    if (late == 0 || latency_ >= kMostLatency)
        return false;
    latency_ = std::min(kMostLatency, (late + frame_ - 1) / frame_ * frame_);
    lateBefore_ = 0;
    return true;
}

}  // namespace kavelo
