/*
 * Turns frames of packed YUV 4:2:2 (YUY2 or UYVY) into 8-bit RGB and writes RGB pixels as a binary
 * PPM. FrameToRgb checks the format, an even width and enough bytes, then picks the byte layout.
 * PackedYuvToRgb walks four-byte groups of two pixels and writes six RGB bytes per group through
 * YuvToRgb. An empty vector means the frame was refused.
 */
#include "FrameImage.h"

#include <algorithm>
#include <fstream>

namespace kavelo_example {

namespace {

// Byte positions of Y0, U, Y1, V in one two-pixel group.
struct PackedLayout {
    size_t y0, u, y1, v;
};

// In YUY2 the bytes run Y0 U Y1 V; in UYVY they run U Y0 V Y1.
constexpr PackedLayout kYuy2{0, 1, 2, 3};
constexpr PackedLayout kUyvy{1, 0, 3, 2};

uint8_t Clamp(int value)
{
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
}

// One pixel of ITU-R BT.601 studio-range YUV (Y 16..235, U and V 16..240) as RGB.
void YuvToRgb(int y, int u, int v, uint8_t* rgb)
{
    // For example, white (y 235, u = v = 128) gives c = 65262, and each channel is (65262 + 128) /
    // 256 = 255. Black (y 16) gives 128 / 256 = 0.
    const int c = 298 * (y - 16);
    const int d = u - 128;
    const int e = v - 128;
    rgb[0] = Clamp((c + 409 * e + 128) / 256);
    rgb[1] = Clamp((c - 100 * d - 208 * e + 128) / 256);
    rgb[2] = Clamp((c + 516 * d + 128) / 256);
}

std::vector<uint8_t> PackedYuvToRgb(const uint8_t* frame, size_t pixels, const PackedLayout& layout)
{
    std::vector<uint8_t> rgb(pixels * 3);
    // Both pixels of a group share its U and V. FrameToRgb has already required an even width, so
    // pixels / 2 covers every pixel.
    for (size_t pair = 0; pair < pixels / 2; ++pair) {
        const uint8_t* group = frame + pair * 4;
        uint8_t* out = rgb.data() + pair * 6;
        YuvToRgb(group[layout.y0], group[layout.u], group[layout.v], out);
        YuvToRgb(group[layout.y1], group[layout.u], group[layout.v], out + 3);
    }
    return rgb;
}

}  // namespace

bool CanConvertToRgb(KV_IMAGE_FORMAT format)
{
    return format == KV_IMAGE_FORMAT_YUY2 || format == KV_IMAGE_FORMAT_UYVY;
}

std::vector<uint8_t> FrameToRgb(const uint8_t* frame, size_t size, const KvFormat& format)
{
    const size_t pixels = static_cast<size_t>(format.width) * format.height;
    // Two bytes per pixel must be present, because the loop reads pixels * 2 bytes.
    if (!CanConvertToRgb(format.format) || format.width % 2 != 0 || size < pixels * 2)
        return {};
    return PackedYuvToRgb(frame, pixels, format.format == KV_IMAGE_FORMAT_YUY2 ? kYuy2 : kUyvy);
}

bool WritePpm(const std::string& path, uint16_t width, uint16_t height, const std::vector<uint8_t>& rgb)
{
    // A buffer of any other size is refused before the file is opened or truncated.
    if (rgb.size() != static_cast<size_t>(width) * height * 3)
        return false;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << "P6\n" << width << ' ' << height << "\n255\n";
    file.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    file.close();
    // The stream state after close reports a failure to open or write.
    return static_cast<bool>(file);
}

}  // namespace kavelo_example
