// The video options `capture` and `stream` share, defined once: --format, the format of each
// camera, --codec, how a camera's frames become video (copy: as delivered; h264: encoded with
// x264, H264Chain), and the H.264 encoder's --bitrate, --key-every and --preset.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "capture/H264Chain.h"

namespace kavelo {

class VideoOptions {
public:
    // --codec copy|h264 into `codec` (left empty when not given: each command's default).
    static CLI::Option* AddCodec(CLI::App& command, std::string& codec);
    // --bitrate KBITS, --key-every FRAMES and --preset NAME into `settings`.
    static void AddEncoderSettings(CLI::App& command, H264Chain::Settings& settings);
    // Throws CommandError (kExitUsage) when encoder settings are given but no frame is encoded
    // with H.264 (`where` says what the frames go as, as in "MJPG frames go as delivered").
    static void CheckEncoderSettings(const H264Chain::Settings& settings, bool h264, const std::string& where);
    // --format FORMAT, once for every camera or once for each -c, into `formats`.
    static CLI::Option* AddFormats(CLI::App& command, std::vector<std::string>& formats);
    // The --format text of the camera in `slot` (of -c's order): empty when none is given.
    static std::string FormatFor(const std::vector<std::string>& formats, size_t slot);
    // Throws CommandError (kExitUsage) when --format is given more than once, but not once for each
    // of `cameras`.
    static void CheckFormatCount(const std::vector<std::string>& formats, size_t cameras);
};

}  // namespace kavelo
