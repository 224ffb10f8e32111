// The elements that encode a camera's frames as H.264, the same for a video file and for an RTSP
// stream: jpegdec for MJPG, videoconvert to 4:2:0 (the H.264 every player decodes), x264enc with
// no B-frames, and caps of whole access units in avc form (byte-stream for MPEG-TS). By default
// x264enc runs at speed-preset veryfast, at its own bitrate (2048 kbit/s) with a key frame each
// second; Settings (--preset, --bitrate, --key-every) change that. A stream's encoder also takes
// tune=zerolatency: no look-ahead, each frame out as soon as it is encoded.
#pragma once

#include <string>
#include <vector>

#include "KvTypes.h"

typedef struct _GstElement GstElement;

namespace kavelo {

class H264Chain {
public:
    enum class Use { kFile, kStream };

    // What the user chose of the encoder; 0 and empty: the defaults above.
    struct Settings {
        unsigned bitrate = 0;   // kbit/s
        unsigned keyEvery = 0;  // frames from one key frame to the next
        std::string preset;     // x264enc's speed-preset
        bool given() const { return bitrate != 0 || keyEvery != 0 || !preset.empty(); }
    };
    static constexpr const char* kDefaultPreset = "veryfast";
    // The speed presets --preset takes, fastest first.
    static const std::vector<std::string>& Presets();

    // The elements in their order, made but neither added to a bin nor linked (floating); with
    // `byteStream` the encoder's caps are Annex B byte-stream (what MPEG-TS holds). Throws
    // CommandError (kExitFailed) when GStreamer cannot make one; none is left behind then.
    static std::vector<GstElement*> Make(KV_IMAGE_FORMAT format, int framerate, Use use,
                                         const Settings& settings, bool byteStream);
    // The factories Make uses for `format`, in their order.
    static std::vector<const char*> Factories(KV_IMAGE_FORMAT format);
};

}  // namespace kavelo
