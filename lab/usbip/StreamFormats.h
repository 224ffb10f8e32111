// The video formats the lab's USB camera offers: each with its frame sizes, each size with its
// frame intervals (100 ns units, fastest first). Format and frame indexes count from 1 in this
// order, as the streaming interface's descriptors number them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FrameSize {
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::vector<std::uint32_t> intervals;
};

struct StreamFormat {
    std::string name;  // "YUY2" (uncompressed 4:2:2) or "MJPG"
    bool compressed = false;
    std::vector<FrameSize> sizes;
};

// 30 and 15 frames a second, 7.5 and 2 on the largest size.
inline std::vector<StreamFormat> LabStreamFormats()
{
    return {
        {"YUY2", false, {{640, 480, {333333, 666666, 1333333, 5000000}}, {320, 240, {333333, 666666}}, {160, 120, {333333}}}},
        {"MJPG", true, {{640, 480, {333333, 666666}}, {320, 240, {333333}}}},
    };
}
