// The video options `capture` and `stream` share, defined once: --format, the format of each
// camera, and --codec, how a camera's frames become video (copy: as delivered; h264: encoded with
// x264, H264Chain).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

namespace kavelo {

class VideoOptions {
public:
    // --codec copy|h264 into `codec` (left empty when not given: each command's default).
    static CLI::Option* AddCodec(CLI::App& command, std::string& codec);
    // --format FORMAT, once for every camera or once for each -c, into `formats`.
    static CLI::Option* AddFormats(CLI::App& command, std::vector<std::string>& formats);
    // The --format text of the camera in `slot` (of -c's order): empty when none is given.
    static std::string FormatFor(const std::vector<std::string>& formats, size_t slot);
    // Throws CommandError (kExitUsage) when --format is given more than once, but not once for each
    // of `cameras`.
    static void CheckFormatCount(const std::vector<std::string>& formats, size_t cameras);
};

}  // namespace kavelo
