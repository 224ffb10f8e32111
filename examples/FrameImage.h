// Turns a captured frame into a picture a person can open: frames in a packed 4:2:2 YUV format
// (YUY2, UYVY) become RGB and are written as a binary PPM file, which image viewers and editors
// read without any extra library.
#pragma once

#include <KaveloSDK.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kavelo_example {

// True for the formats FrameToRgb converts.
bool CanConvertToRgb(KV_IMAGE_FORMAT format);

// The frame as RGB, three bytes per pixel, rows top to bottom (ITU-R BT.601 studio-range colours).
// Empty when the format is not convertible or the frame holds fewer bytes than its size needs.
std::vector<uint8_t> FrameToRgb(const uint8_t* frame, size_t size, const KvFormat& format);

// Writes a binary PPM ("P6") picture; false when the file cannot be written or `rgb` does not
// hold width x height pixels.
bool WritePpm(const std::string& path, uint16_t width, uint16_t height, const std::vector<uint8_t>& rgb);

}  // namespace kavelo_example
