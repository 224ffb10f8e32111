// The pictures the lab's USB camera sends: one fixed picture for each format and size, made once.
// A YUY2 picture's every byte depends on its place (a frame cut, shifted or with its rows swapped
// differs); an MJPG picture is the same pattern compressed with libturbojpeg.
#pragma once

#include "StreamFormats.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class FrameSource {
public:
    // Empty when the picture could not be made (the reason on stderr).
    const std::vector<std::uint8_t>& frame(const StreamFormat& format, const FrameSize& size);

private:
    static std::vector<std::uint8_t> yuy2(const FrameSize& size);
    static std::vector<std::uint8_t> jpeg(const FrameSize& size);

    std::map<std::pair<bool, std::pair<int, int>>, std::vector<std::uint8_t>> made_;
};
