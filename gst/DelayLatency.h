// The least latency a live camera source answers. A sink that syncs holds a buffer until its time
// (the frame's capture time) plus the pipeline's latency: a frame that comes later than that after
// its capture would be late there. The latency is one frame's time (a frame is there once its last
// line came) until two frames in a row come later than the latency answered after their capture:
// then it rises to the whole frames' time that covers the lesser of the two delays, up to a
// second. A single frame that came late (a fetch the machine held up) does not raise it; it never
// falls while the stream lasts.
#pragma once

#include <gst/gst.h>

namespace kavelo {

class DelayLatency {
public:
    // A stream of frames `frame` apart (GST_CLOCK_TIME_NONE: no rate): its latency is one frame's time.
    void restart(GstClockTime frame);
    GstClockTime latency() const { return latency_; }
    // A frame came `delay` after its capture; whether the latency rose.
    bool seen(GstClockTime delay);

private:
    GstClockTime frame_ = GST_CLOCK_TIME_NONE;
    GstClockTime latency_ = GST_CLOCK_TIME_NONE;
    GstClockTime lateBefore_ = 0;  // how long the frame before came after its capture, if past the latency
};

}  // namespace kavelo
