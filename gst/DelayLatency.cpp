#include "DelayLatency.h"

#include <algorithm>

namespace kavelo {

namespace {

constexpr GstClockTime kMostLatency = GST_SECOND;
// A sink that syncs renders a buffer at its time plus the pipeline's latency plus its processing
// deadline (GstBaseSink's, 20 ms unless set otherwise): a frame that comes within that after its
// capture is in time there.
constexpr GstClockTime kProcessingDeadline = 20 * GST_MSECOND;

}  // namespace

void DelayLatency::restart(GstClockTime frame)
{
    frame_ = frame;
    latency_ = frame;
    lateBefore_ = 0;
}

bool DelayLatency::seen(GstClockTime delay)
{
    if (!GST_CLOCK_TIME_IS_VALID(frame_) || frame_ == 0 || !GST_CLOCK_TIME_IS_VALID(delay) ||
        delay <= latency_ + kProcessingDeadline) {
        lateBefore_ = 0;
        return false;
    }
    const GstClockTime late = std::min(delay, lateBefore_);
    lateBefore_ = delay;
    if (late == 0 || latency_ >= kMostLatency)
        return false;
    const GstClockTime needed = late - kProcessingDeadline;
    latency_ = std::min(kMostLatency, (needed + frame_ - 1) / frame_ * frame_);
    lateBefore_ = 0;
    return true;
}

}  // namespace kavelo
