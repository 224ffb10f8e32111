// What the caps say of a frame beyond its format, size and rate, from the driver's answer for
// that format and size (KvGetFormatDetails), as v4l2src states it once it has set a format:
// `interlace-mode` from the field order and `colorimetry` from the colorspace, encoding,
// quantization and transfer function, with the defaults V4L2 gives a colorspace.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "KaveloSDK.h"

namespace kavelo {

class FrameFields {
public:
    // "progressive", "interleaved" or "alternate"; none for a field order caps cannot state.
    static std::optional<std::string> InterlaceMode(uint32_t field);
    // The colorimetry text of `details` ("bt709", "2:4:7:1") for frames `height` rows high, of
    // R'G'B' values when `rgb`; none for the driver's default or an unknown colorspace.
    static std::optional<std::string> Colorimetry(const KvFormatDetails& details, bool rgb, uint32_t height);
};

}  // namespace kavelo
