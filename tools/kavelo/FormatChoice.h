// `capture --format`: a format index, or FOURCC:WIDTHxHEIGHT[@FPS], matched against a camera's
// formats.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "KvTypes.h"

namespace kavelo {

struct FormatWanted {
    std::optional<size_t> index;
    KV_IMAGE_FORMAT fourcc = KV_IMAGE_FORMAT_NONE;
    int width = 0;
    int height = 0;
    std::optional<int> fps;
};

class FormatChoice {
public:
    // Parses the text; throws CommandError (kExitUsage) when it is neither form.
    static FormatWanted Parse(const std::string& text);
    // The index into `formats` of the first format that fits; throws CommandError (kExitRefused)
    // naming the formats when none does.
    static size_t Choose(const FormatWanted& wanted, const std::string& text, const std::vector<KvFormat>& formats);
};

}  // namespace kavelo
