// The elements that encode a camera's frames as H.264, the same for a video file and for an RTSP
// stream: jpegdec for MJPG, videoconvert to 4:2:0 (the H.264 every player decodes), x264enc at
// speed-preset veryfast with a key frame each second and no B-frames, and caps of whole access
// units in avc form. A stream's encoder also takes tune=zerolatency: no look-ahead, each frame
// out as soon as it is encoded.
#pragma once

#include <vector>

#include "KvTypes.h"

typedef struct _GstElement GstElement;

namespace kavelo {

class H264Chain {
public:
    enum class Use { kFile, kStream };

    // The elements in their order, made but neither added to a bin nor linked (floating). Throws
    // CommandError (kExitFailed) when GStreamer cannot make one; none is left behind then.
    static std::vector<GstElement*> Make(KV_IMAGE_FORMAT format, int framerate, Use use);
    // The factories Make uses for `format`, in their order.
    static std::vector<const char*> Factories(KV_IMAGE_FORMAT format);
};

}  // namespace kavelo
