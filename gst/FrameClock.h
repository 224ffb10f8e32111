// The times and numbers of a stream's buffers. A frame's presentation time is its capture time on
// the pipeline's clock less the element's base time. A frame whose capture time on CLOCK_MONOTONIC
// the library gives has that time put on the clock (CaptureClock): on the default system clock it
// is that time itself, so the frames several cameras took at one instant share a running time
// whatever order their elements started in. The time is taken as it is, however late the frame
// came (a frame held through a pause is stamped before the running time at which it plays again).
// A frame captured before the pipeline played takes the start (no time is negative), one captured
// before the buffer before it a nanosecond after that one: such a buffer (but the first of a
// stream) and the next one on its own capture time are flagged RESYNC. So is one whose times come
// after times of the other kind, one after reanchor() (another clock, or the offset to the clock
// stepped), and one whose capture time steps back.
// A frame without one keeps the camera's time of the frame (KvFrameInfo::timestampNs) anchored to
// the clock: the camera's time plus the least offset seen between the clock's time at a frame's
// arrival and that frame's camera time, less the base time. The frame that arrived soonest after
// its capture sets the offset, so no buffer's time is after its arrival (a frame that waited in
// the library, the first one or one held through a pause, cannot make the later ones run ahead)
// and the camera's pace shows, not the jitter of the fetches. The offset lives on the clock, not
// on the running time: a pause moves the base time, and the times go on at the camera's pace after
// it. So that two clocks that drift apart (the camera's and an audio clock, say) do not leave the
// times ever further behind the arrivals, the offset may also rise, by a millisecond per second of
// the camera's time at most. A frame without a camera time either takes the running time of its
// arrival. The offset is taken anew (the buffer flagged RESYNC) when the camera's time steps back
// (its clock started again), when a frame's time would be more than a second behind its arrival,
// and after reanchor(). No buffer's time is before the one before it.
// The offset is the camera's sequence number (a count of the frames delivered where the camera
// gives none), and a gap in the sequence marks the buffer as a discontinuity, as does markGap().
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace kavelo {

class FrameClock {
public:
    // What is known of a frame: -1 or GST_CLOCK_TIME_NONE each where unknown.
    struct Frame {
        int64_t sequence = -1;
        int64_t cameraNs = -1;                     // the camera's time of the frame
        GstClockTime capture = GST_CLOCK_TIME_NONE;  // its capture time on the pipeline's clock
        GstClockTime arrival = GST_CLOCK_TIME_NONE;  // the clock's time at its arrival
        GstClockTime base = GST_CLOCK_TIME_NONE;     // the element's base time then
    };

    // Forgets the stream before: the next frame is a first frame.
    void restart();
    // The next frame's time is on a new time line (another clock, or a step of the clock): a frame
    // with a camera time takes the offset anew; the sequence goes on.
    void reanchor();
    // The next buffer comes after frames that were not pushed (dropped ones): a discontinuity.
    void markGap() { gap_ = true; }
    // Stamps `buffer` for `frame`, lasting `duration`.
    void stamp(GstBuffer* buffer, const Frame& frame, GstClockTime duration);

private:
    // The time of a frame with a capture time on the clock.
    GstClockTime captured(GstBuffer* buffer, GstClockTime capture, GstClockTime base);
    // The time of a frame with a camera time that arrived at `running`; sets the offset.
    GstClockTime cameraPaced(GstBuffer* buffer, int64_t cameraNs, GstClockTime arrival, GstClockTime base,
                             GstClockTime running);

    bool first_ = true;
    bool anchored_ = false;
    bool gap_ = false;
    bool newLine_ = false;     // reanchor() was called since the last frame
    bool onCapture_ = false;   // the last time was a capture time
    bool offCapture_ = false;  // but not the buffer's time (captured before the start, or too soon)
    int64_t offset_ = 0;      // clock time less camera time, the least seen (risen by the drift allowed)
    int64_t lastCamera_ = -1;
    GstClockTime lastCapture_ = GST_CLOCK_TIME_NONE;
    GstClockTime lastPts_ = GST_CLOCK_TIME_NONE;
    int64_t lastSequence_ = -1;
    uint64_t delivered_ = 0;
};

}  // namespace kavelo
