// What one camera's RTSP stream is built from: which camera kavelosrc opens, the controls it sets
// before the first frame, and how the frames are sent.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "KvTypes.h"
#include "capture/H264Chain.h"

namespace kavelo {

struct StreamPlan {
    int index = 0;          // as kavelo list shows it: the stream's path is /camera/<index>
    std::string camera;     // kavelosrc's camera property: a selector naming this camera only
    std::string describe;   // "0 Simulated UVC Camera (/dev/video0)", for messages
    KV_IMAGE_FORMAT format = KV_IMAGE_FORMAT_NONE;  // the format kavelosrc delivers
    int framerate = 0;
    std::string caps;       // what kavelosrc is held to (--format); empty: its first format
    bool h264 = true;       // else MJPG frames as delivered
    H264Chain::Settings encoder;  // --bitrate, --key-every, --preset
    std::vector<std::pair<std::string, int64_t>> controls;  // in the order they are set

    std::string path() const { return "/camera/" + std::to_string(index); }
};

}  // namespace kavelo
