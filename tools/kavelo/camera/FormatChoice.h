// `capture --format`: a format index, or FOURCC:WIDTHxHEIGHT[@FPS], matched against a camera's
// formats. FPS is a whole number (the entries' whole rate), a rate with decimals (29.97) or a
// fraction (30000/1001), the last two matched against the entries' frame intervals.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "camera/FormatIntervals.h"
#include "camera/FrameRateWanted.h"
#include "KvTypes.h"

namespace kavelo {

class CameraSession;

struct FormatWanted {
    std::optional<size_t> index;
    KV_IMAGE_FORMAT fourcc = KV_IMAGE_FORMAT_NONE;
    int width = 0;
    int height = 0;
    std::optional<int> fps;
    std::optional<FrameRateWanted> rate;  // a rate with decimals or a fraction
};

// A camera's format chosen: its index in the camera's list, the entry, and the entry's interval
// when it was asked for (or a rate was wanted) and the camera gives one.
struct CameraFormat {
    size_t index = 0;
    KvFormat format{};
    std::optional<EntryInterval> interval;
};

class FormatChoice {
public:
    // The format `text` names (empty: the first) among the formats of the open camera, its
    // interval read when `withInterval`. Throws CommandError as Parse and Choose do, and
    // (kExitFailed) when the camera's formats cannot be read.
    static CameraFormat OfCamera(const CameraSession& session, const std::string& text, bool withInterval);
    // Parses the text; throws CommandError (kExitUsage) when it is neither form.
    static FormatWanted Parse(const std::string& text);
    // The index into `formats` of the first format that fits; throws CommandError (kExitRefused)
    // naming the formats when none does.
    // A rate with decimals or a fraction matches an entry whose interval in `intervals` (one per
    // entry, as FormatIntervals gives them) has that rate.
    static size_t Choose(const FormatWanted& wanted, const std::string& text, const std::vector<KvFormat>& formats,
                         const std::vector<std::optional<EntryInterval>>& intervals = {});
};

}  // namespace kavelo
