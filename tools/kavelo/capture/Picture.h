// A frame as a picture: 8-bit RGB or grey rows, converted from the camera's pixel format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "KvTypes.h"

namespace kavelo {

class Picture {
public:
    int width = 0;
    int height = 0;
    int channels = 3;  // 3: RGB, 1: grey
    std::vector<uint8_t> pixels;  // rows packed, top first

    // Whether frames of `format` convert to a picture (YUY2, UYVY, NV12, RGB, BGR, BGRA, BGRX).
    static bool Converts(KV_IMAGE_FORMAT format);
    // The bytes of one frame of `format` (YUY2, UYVY, NV12, RGB, BGR, BGRA, BGRX), 0 for another.
    static size_t FrameBytes(KV_IMAGE_FORMAT format, size_t width, size_t height);
    // The picture of one frame of `format`, `width` x `height`; none when the format does not
    // convert or `size` is shorter than a frame. `into` is reused to spare an allocation per frame.
    static bool FromFrame(KV_IMAGE_FORMAT format, int width, int height, const uint8_t* frame, size_t size,
                          Picture& into);
};

}  // namespace kavelo
