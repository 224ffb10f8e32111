// The least latency a live camera source answers. A sink that syncs holds a buffer until its time
// (the frame's capture time) plus the pipeline's latency plus its processing deadline (20 ms by
// default): a frame that comes later than that after its capture would be late there. The latency
// is one frame's time (a frame is there once its last line came, as v4l2src answers) until two
// frames in a row come later than that after their capture: then it rises to the whole frames'
// time that, with the deadline, covers the lesser of the two delays, up to a second. A single
// frame that came late (a fetch the machine held up) does not raise it, nor frames that come a
// little over a frame's time after their capture (a driver that stamps the start of a frame hands
// it over a frame's time later, and the frame still has its way to the sink); it never falls while
// the stream lasts.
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
