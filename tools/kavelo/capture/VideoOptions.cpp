#include "capture/VideoOptions.h"

#include "common/CommandError.h"

namespace kavelo {

CLI::Option* VideoOptions::AddCodec(CLI::App& command, std::string& codec)
{
    return command
        .add_option("--codec", codec,
                    "How the frames become video: copy (MJPG as delivered, other formats raw) or h264 (encoded "
                    "with x264, MJPG decoded first). capture: the video in a .mkv/.mp4 file, default copy (.mp4 "
                    "takes neither). stream: default MJPG as delivered and other formats h264 (RTSP carries no "
                    "raw frames)")
        ->type_name("CODEC")
        ->check(CLI::IsMember({"copy", "h264"}));
}

CLI::Option* VideoOptions::AddFormats(CLI::App& command, std::vector<std::string>& formats)
{
    return command
        .add_option("--format", formats,
                    "The format: its index (as kavelo formats shows) or FOURCC:WIDTHxHEIGHT[@FPS] (FPS whole, "
                    "29.97 or 30000/1001); default the first. With several cameras, once for all (chosen from each "
                    "camera's own list) or once for each -c, in their order")
        ->type_name("FORMAT")
        ->allow_extra_args(false);
}

std::string VideoOptions::FormatFor(const std::vector<std::string>& formats, size_t slot)
{
    if (formats.empty())
        return "";
    return formats.size() == 1 ? formats.front() : formats[slot];
}

void VideoOptions::CheckFormatCount(const std::vector<std::string>& formats, size_t cameras)
{
    if (formats.size() > 1 && formats.size() != cameras)
        throw CommandError(kExitUsage, "--format is given " + std::to_string(formats.size()) + " times for " +
                                           std::to_string(cameras) + " cameras: give it once, or once for each -c");
}

}  // namespace kavelo
