#include "FrameClock.h"

namespace kavelo {

void FrameClock::restart()
{
    *this = FrameClock();
}

void FrameClock::reanchor()
{
    anchored_ = false;
}

namespace {

constexpr GstClockTime kLongestDelay = GST_SECOND;

}  // namespace

void FrameClock::stamp(GstBuffer* buffer, int64_t sequence, int64_t cameraNs, GstClockTime now, GstClockTime duration)
{
    GstClockTime pts = now;
    if (anchored_ && GST_CLOCK_TIME_IS_VALID(now) && cameraNs >= firstCamera_) {
        pts = firstRunning_ + GstClockTime(cameraNs - firstCamera_);
        const GstClockTime frame = GST_CLOCK_TIME_IS_VALID(duration) ? duration : 0;
        if (pts > now + frame || pts + kLongestDelay < now)
            anchored_ = false;
    }
    if (!anchored_) {
        firstRunning_ = now;
        firstCamera_ = cameraNs;
        anchored_ = GST_CLOCK_TIME_IS_VALID(now) && cameraNs >= 0;
        pts = now;
    }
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
