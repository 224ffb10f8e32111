// The times and numbers of a stream's buffers. A frame's presentation time is its capture time on
// the pipeline's clock: the camera's time of the frame (KvFrameInfo::timestampNs) plus the least
// offset seen between the clock's time at a frame's arrival and that frame's camera time, less the
// element's base time. The frame that arrived soonest after its capture sets the offset, so no
// buffer's time is after its arrival (a frame that waited in the library, the first one or one held
// through a pause, cannot make the later ones run ahead) and the camera's pace shows, not the
// jitter of the fetches. The offset lives on the clock, not on the running time: a pause moves the
// base time, and the times go on at the camera's pace after it (a frame captured while the pipeline
// stood paused is stamped before the running time at which it plays again, as late as it is). So
// that two clocks that drift apart (the camera's and an audio clock, say) do not leave the times
// ever further behind the arrivals, the offset may also rise, by a millisecond per second of the
// camera's time at most. A frame without a camera time takes the running time of its arrival.
// The offset is taken anew (the buffer flagged RESYNC) when the camera's time steps back (its
// clock started again), when a frame's time would be more than a second behind its arrival, and
// after reanchor() (another clock). No buffer's time is before the one before it.
// The offset is the camera's sequence number (a count of the frames delivered where the camera
// gives none), and a gap in the sequence marks the buffer as a discontinuity, as does markGap().
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace kavelo {

class FrameClock {
public:
    // Forgets the stream before: the next frame is a first frame.
    void restart();
    // The next frame with a camera time takes the offset anew; the sequence goes on.
    void reanchor();
    // The next buffer comes after frames that were not pushed (dropped ones): a discontinuity.
    void markGap() { gap_ = true; }
    // Stamps `buffer` for a frame of `sequence` and `cameraNs` (-1 each when unknown) that arrived
    // at `arrival` on the pipeline's clock, of the element's base time `base` (GST_CLOCK_TIME_NONE
    // each without a clock), lasting `duration`.
    void stamp(GstBuffer* buffer, int64_t sequence, int64_t cameraNs, GstClockTime arrival, GstClockTime base,
               GstClockTime duration);

private:
    // The time of a frame with a camera time that arrived at `running`; sets the offset.
    GstClockTime cameraPaced(GstBuffer* buffer, int64_t cameraNs, GstClockTime arrival, GstClockTime base,
                             GstClockTime running);

    bool first_ = true;
    bool anchored_ = false;
    bool gap_ = false;
    int64_t offset_ = 0;      // clock time less camera time, the least seen (risen by the drift allowed)
    int64_t lastCamera_ = -1;
    GstClockTime lastPts_ = GST_CLOCK_TIME_NONE;
    int64_t lastSequence_ = -1;
    uint64_t delivered_ = 0;
};

}  // namespace kavelo
