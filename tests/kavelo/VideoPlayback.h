// A video file kavelo wrote, read back as a player reads it: through a demuxer into an appsink
// of this process (every frame kept, with its time), or decoded to I420 by gst-launch-1.0 in a
// process of its own (the decoder's library keeps memory at its load that a leak checker of this
// process would report).
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kavelotest {

// What a video file plays back as.
struct Played {
    std::vector<std::vector<uint8_t>> frames;
    std::vector<GstClockTime> times;
    std::vector<GstClockTime> durations;  // each frame's, GST_CLOCK_TIME_NONE where it has none
    std::vector<size_t> keys;  // the indexes of the key frames
    std::string media;  // "image/jpeg", "video/x-raw, YUY2", ...
    int width = 0;
    int height = 0;
    gint64 durationNs = -1;
    bool ended = false;  // played to its end-of-stream
    std::string error;
};

// Plays `path` through `demuxer` into an appsink, every frame kept.
Played Play(const std::string& path, const std::string& demuxer);

// The bytes of I420 pictures `decoder` makes of the video of `path` (read by `demuxer`, which may
// be a demuxer and the parser its reader needs, "tsdemux ! h264parse"): run by
// gst-launch-1.0 with the test's plugins and the decoder's (a plugin folder made in `folder`),
// neither the fake plugin nor a preload. -1 when nothing was decoded; `log` gets its standard error.
long long DecodedBytes(const std::string& folder, const std::string& path, const std::string& demuxer,
                       const std::string& decoder, std::string& log);

}  // namespace kavelotest
