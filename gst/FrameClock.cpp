#include "FrameClock.h"

namespace kavelo {

void FrameClock::restart()
{
    *this = FrameClock();
}

void FrameClock::reanchor()
{
    anchored_ = false;
    resync_ = true;
}

namespace {

constexpr GstClockTime kLongestDelay = GST_SECOND;

}  // namespace

void FrameClock::stamp(GstBuffer* buffer, int64_t sequence, int64_t cameraNs, GstClockTime now, GstClockTime duration)
{
    GstClockTime pts = now;
    if (anchored_ && GST_CLOCK_TIME_IS_VALID(now) && cameraNs >= 0) {
        // A camera time before the anchor's (the camera's clock started again) strays too.
        pts = cameraNs >= firstCamera_ ? firstRunning_ + GstClockTime(cameraNs - firstCamera_) : GST_CLOCK_TIME_NONE;
        const GstClockTime frame = GST_CLOCK_TIME_IS_VALID(duration) ? duration : 0;
        if (!GST_CLOCK_TIME_IS_VALID(pts) || pts > now + frame || pts + kLongestDelay < now) {
            anchored_ = false;
            resync_ = true;
            pts = now;
        }
    }
    // A time never steps back, whatever the camera's times or the running time did.
    if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(lastPts_) && pts <= lastPts_)
        pts = lastPts_ + 1;
    if (!anchored_) {
        if (resync_ && !first_)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
        resync_ = false;
        firstRunning_ = pts;
        firstCamera_ = cameraNs;
        anchored_ = GST_CLOCK_TIME_IS_VALID(now) && cameraNs >= 0;
    }
    if (GST_CLOCK_TIME_IS_VALID(pts))
        lastPts_ = pts;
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
