// The times and numbers of a stream's buffers. A frame's presentation time is on the pipeline's
// clock: the running time at which the first frame arrived, plus the camera's time between that
// frame and this one (KvFrameInfo::timestampNs), so that the camera's own pace shows and not the
// jitter of the fetches; a frame without a camera time takes the running time of its arrival.
// The anchor is taken again when the pipeline plays again after a pause (its running time stood
// still, the camera's did not) and when a frame's time strays from the running time of its
// arrival: ahead of it by more than a frame, or behind it by more than a second, or a camera time
// before the anchor's (the camera's clock started again). A buffer whose
// time took a new anchor carries the RESYNC flag, and its time is never before the buffer's
// before it (a late first frame makes the times run ahead; the anchor taken again at the arrival
// of a later frame could otherwise step back).
// The offset is the camera's sequence number (a count of the frames delivered where the camera
// gives none), and a gap in the sequence marks the buffer as a discontinuity.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace kavelo {

class FrameClock {
public:
    // Forgets the stream before: the next frame is a first frame.
    void restart();
    // The next frame anchors the times again; the sequence goes on.
    void reanchor();
    // Stamps `buffer` for a frame of `sequence` and `cameraNs` (-1 each when unknown) that arrived
    // at `now`, the element's running time (GST_CLOCK_TIME_NONE without a clock), lasting `duration`.
    void stamp(GstBuffer* buffer, int64_t sequence, int64_t cameraNs, GstClockTime now, GstClockTime duration);

private:
    bool first_ = true;
    bool anchored_ = false;
    bool resync_ = false;  // the anchor was let go: the next one is taken again
    GstClockTime firstRunning_ = GST_CLOCK_TIME_NONE;
    GstClockTime lastPts_ = GST_CLOCK_TIME_NONE;
    int64_t firstCamera_ = -1;
    int64_t lastSequence_ = -1;
    uint64_t delivered_ = 0;
};

}  // namespace kavelo
