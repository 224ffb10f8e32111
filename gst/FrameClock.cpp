#include "FrameClock.h"

#include <algorithm>

namespace kavelo {

void FrameClock::restart()
{
    *this = FrameClock();
}

void FrameClock::reanchor()
{
    anchored_ = false;
    newLine_ = true;
}

namespace {

constexpr GstClockTime kLongestDelay = GST_SECOND;
// How far the offset may rise in a second of the camera's time: 1000 ppm, beyond any two clocks'
// drift, and a millisecond a second is no pace a sink could tell.
constexpr int64_t kDriftDivisor = 1000;
constexpr int64_t kJitter = GST_MSECOND;

}  // namespace

GstClockTime FrameClock::cameraPaced(GstBuffer* buffer, int64_t cameraNs, GstClockTime arrival, GstClockTime base,
                                     GstClockTime running)
{
    const int64_t offset = int64_t(arrival) - cameraNs;
    if (anchored_ && cameraNs >= lastCamera_) {
        const int64_t allowed = offset_ + (cameraNs - lastCamera_) / kDriftDivisor;
        // A frame that came sooner after its capture than any before by more than the jitter of
        // the fetches: the frames before it had waited, and the times come nearer the captures.
        if (offset + kJitter < allowed)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
        offset_ = std::min(offset, allowed);
        const int64_t pts = std::max<int64_t>(cameraNs + offset_ - int64_t(base), 0);
        lastCamera_ = cameraNs;
        if (GstClockTime(pts) + kLongestDelay >= running)
            return GstClockTime(pts);
    }
    // The first frame, or the camera's clock started again, or the times fell far behind: the
    // offset is this frame's own.
    if (!first_)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
    anchored_ = true;
    offset_ = offset;
    lastCamera_ = cameraNs;
    return running;
}

GstClockTime FrameClock::captured(GstBuffer* buffer, GstClockTime capture, GstClockTime base)
{
    const bool back = GST_CLOCK_TIME_IS_VALID(lastCapture_) && capture < lastCapture_;
    if (!first_ && (newLine_ || !onCapture_ || back))
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
    onCapture_ = true;
    // A frame of the other kind after these takes its offset anew.
    anchored_ = false;
    lastCapture_ = capture;
    return capture > base ? capture - base : 0;
}

void FrameClock::stamp(GstBuffer* buffer, const Frame& frame, GstClockTime duration)
{
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    const bool onCapture = GST_CLOCK_TIME_IS_VALID(frame.capture) && GST_CLOCK_TIME_IS_VALID(frame.base);
    if (onCapture) {
        pts = captured(buffer, frame.capture, frame.base);
        newLine_ = false;
    } else if (GST_CLOCK_TIME_IS_VALID(frame.arrival) && GST_CLOCK_TIME_IS_VALID(frame.base)) {
        const GstClockTime running = frame.arrival > frame.base ? frame.arrival - frame.base : 0;
        if (frame.cameraNs >= 0)
            pts = cameraPaced(buffer, frame.cameraNs, frame.arrival, frame.base, running);
        else if (onCapture_)
            GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
        if (frame.cameraNs < 0)
            pts = running;
        onCapture_ = false;
        lastCapture_ = GST_CLOCK_TIME_NONE;
        newLine_ = false;
    }
    // A time never steps back, whatever the camera's times or the running time did.
    if (GST_CLOCK_TIME_IS_VALID(pts) && GST_CLOCK_TIME_IS_VALID(lastPts_) && pts <= lastPts_)
        pts = lastPts_ + 1;
    // A capture time is the buffer's time unless it was before the start or before the time
    // before: such a buffer (but a first one) leaves the line of capture times, and the first on
    // its capture time after such ones starts it again.
    const bool onItsCapture = onCapture && frame.capture >= frame.base && pts == frame.capture - frame.base;
    if ((onCapture && !onItsCapture && !first_) || (onItsCapture && offCapture_))
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_RESYNC);
    offCapture_ = onCapture && !onItsCapture;
    if (GST_CLOCK_TIME_IS_VALID(pts))
        lastPts_ = pts;
    GST_BUFFER_PTS(buffer) = pts;
    GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
    GST_BUFFER_DURATION(buffer) = duration;

    const bool skipped = frame.sequence >= 0 && lastSequence_ >= 0 && frame.sequence != lastSequence_ + 1;
    if (first_ || skipped || gap_)
        GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
    const uint64_t offset = frame.sequence >= 0 ? uint64_t(frame.sequence) : delivered_;
    GST_BUFFER_OFFSET(buffer) = offset;
    GST_BUFFER_OFFSET_END(buffer) = offset + 1;
    if (frame.sequence >= 0)
        lastSequence_ = frame.sequence;
    ++delivered_;
    first_ = false;
    gap_ = false;
}

}  // namespace kavelo
