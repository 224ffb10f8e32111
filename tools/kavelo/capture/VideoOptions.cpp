#include "capture/VideoOptions.h"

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

}  // namespace kavelo
