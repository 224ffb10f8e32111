// The video options `capture` and `stream` share, defined once: --codec, how a camera's frames
// become video (copy: as delivered; h264: encoded with x264, H264Chain).
#pragma once

#include <string>

#include <CLI/CLI.hpp>

namespace kavelo {

class VideoOptions {
public:
    // --codec copy|h264 into `codec` (left empty when not given: each command's default).
    static CLI::Option* AddCodec(CLI::App& command, std::string& codec);
};

}  // namespace kavelo
