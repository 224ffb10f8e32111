// The elements of one camera's stream, built by code so that no text given (a camera's serial,
// a control's name) is ever read as pipeline syntax:
//   kavelosrc camera=... controls=... [! capsfilter] ! queue ! <H264Chain> ! rtph264pay name=pay0
//   kavelosrc camera=... controls=... [! capsfilter] ! queue ! rtpjpegpay name=pay0   (MJPG as delivered)
// The caps filter holds kavelosrc to the format --format chose. The queue (its default bounds, a
// second at most) lets the camera's frames wait while the encoder is busy, and gives the stream's
// sinks the buffering their processing deadline needs behind a camera whose latency rose.
// The payloader sends SPS and PPS with every key frame, so a viewer joining a stream already
// running starts at the next one.
#pragma once

#include "stream/StreamPlan.h"

typedef struct _GstElement GstElement;

namespace kavelo {

class StreamPipeline {
public:
    // A bin of the elements, linked (floating). Throws CommandError (kExitFailed) when an element
    // cannot be made or linked, or kavelosrc takes no controls while the plan has some.
    static GstElement* Build(const StreamPlan& plan);
};

}  // namespace kavelo
