// The GStreamer elements a video file is written with, and what they take: which elements a
// container and codec need (each named with the Debian package that brings it), whether they are
// all installed, and the caps a camera format goes into the file as.
#pragma once

#include <string>
#include <vector>

#include "KvTypes.h"

namespace kavelo {

enum class VideoContainer { kMkv, kMp4, kTs };
enum class VideoCodec { kCopy, kH264 };

class VideoElements {
public:
    struct Element {
        std::string name;
        std::string package;
    };

    // The elements a file of `container` written with `codec` needs, whatever the camera's format.
    static std::vector<Element> Needed(VideoContainer container, VideoCodec codec);
    // Initialises GStreamer and checks that every element Needed names is installed. Throws
    // CommandError (kExitFailed) naming the first missing one and its package.
    static void Check(VideoContainer container, VideoCodec codec);
    // What an RTSP server of cameras needs whatever they deliver: kavelosrc, and the elements
    // gst-rtsp-server sends and receives with (rtpbin, UDP and TCP transport).
    static std::vector<Element> NeededToServe();
    // What sending frames of `format` needs: H264Chain's elements and rtph264pay when `h264`,
    // else rtpjpegpay (MJPG as delivered).
    static std::vector<Element> NeededToSend(KV_IMAGE_FORMAT format, bool h264);
    // Initialises GStreamer and checks that every element of `elements` is installed. Throws
    // CommandError (kExitFailed) naming the first missing one, "`what` needs GStreamer's ...", and
    // how to install it.
    static void Require(const std::vector<Element>& elements, const std::string& what);

    // The GStreamer raw format name of a camera format ("YUY2", "BGRx", ...), empty for MJPG and
    // formats without one.
    static std::string RawFormat(KV_IMAGE_FORMAT format);
    // The caps frames of `format` go into the pipeline with ("image/jpeg, ..." or "video/x-raw, ...").
    static std::string InputCaps(KV_IMAGE_FORMAT format, int width, int height, int framerate);
    // Whether the muxer of `container` takes frames of these caps as they are (its video pad template).
    static bool MuxerTakes(VideoContainer container, const std::string& caps);
    static const char* MuxerName(VideoContainer container);
    static const char* Extension(VideoContainer container);
};

}  // namespace kavelo
