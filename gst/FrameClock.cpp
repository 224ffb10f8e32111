#include "FrameClock.h"

namespace kavelo {

void FrameClock::restart()
{
    *this = FrameClock();
}

void FrameClock::stamp(GstBuffer* buffer, int64_t sequence, int64_t cameraNs, GstClockTime now, GstClockTime duration)
{
    if (first_) {
        firstRunning_ = now;
        firstCamera_ = cameraNs;
    }
    GstClockTime pts = now;
    if (GST_CLOCK_TIME_IS_VALID(firstRunning_) && firstCamera_ >= 0 && cameraNs >= firstCamera_)
        pts = firstRunning_ + GstClockTime(cameraNs - firstCamera_);
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = duration;

    const bool gap = sequence >= 0 && lastSequence_ >= 0 && sequence != lastSequence_ + 1;
    if (first_ || gap)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    const uint64_t offset = sequence >= 0 ? uint64_t(sequence) : delivered_;
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + 1;
    if (sequence >= 0)
        lastSequence_ = sequence;
    ++delivered_;
    first_ = false;
}

}  // namespace kavelo
