// The options of `kavelo capture`, as parsed: the same for every camera of the capture.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/H264Chain.h"
#include "capture/JpegPicture.h"
#include "capture/PictureFile.h"

namespace kavelo {

struct CaptureOptions {
    std::vector<std::string> formats;  // none, one for every camera, or one for each camera in -c order
    std::optional<uint64_t> frames;  // from the options given, once parsed
    std::optional<double> duration;
    uint64_t framesGiven = 1;
    double durationGiven = 0;
    uint64_t every = 1;
    uint64_t skip = 0;  // frames dropped at the start, while the exposure settles
    std::string output;
    std::string codec;  // of a video file; empty: as delivered
    std::optional<double> segment;  // --segment SECONDS: a video file's pieces, once parsed
    double segmentGiven = 0;
    std::optional<double> maxSize;  // --max-size MB, once parsed
    double maxSizeGiven = 0;
    H264Chain::Settings encoder;  // --bitrate, --key-every, --preset
    std::string container;  // of the stream -o - writes: "mkv", "ts"; empty: raw frames unless --codec
    std::optional<std::string> metadata;  // --metadata FILE, once parsed
    std::string metadataGiven;
    int pngLevel = PictureFile::kDefaultPngLevel;
    unsigned jobs = 0;  // picture encoders; 0: the machine's cores
    int quality = JpegPicture::kDefaultQuality;
    bool stats = false;
    std::optional<double> reconnect;  // --reconnect: seconds to wait for a camera that went, once parsed
    std::string reconnectGiven;
    // --sync[=TOLERANCE]: frames in sets; the tolerance none until chosen (given, or the cameras'
    // default), once parsed.
    bool sync = false;
    std::optional<int64_t> syncToleranceNs;
    std::string syncGiven;
    std::optional<int> trigger;  // --trigger[=MODE], once parsed
    std::string triggerGiven;
};

}  // namespace kavelo
