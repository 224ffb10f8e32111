// The picture the fake camera sources draw instead of the byte pattern when their property
// "picture" is set (the simulated camera of ./dev run sets it): eight colour bars over the upper
// two thirds and, below them, "FRAME <n>" in large white letters on dark grey, so that a person
// sees at a glance whether a frame's colours were converted right and which frame it is.
// Packed 4:2:2 frames (YUY2, UYVY), in BT.601 limited-range YCbCr; MJPG frames carry a JPEG of the
// bars without the caption (BarsJpeg.h); the tests' frames keep the byte pattern of FakeFrame.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kvfake {

enum class PackedYuv { Yuy2, Uyvy };

struct YCbCr {
    uint8_t y, cb, cr;
};

// 100 % bars, left to right: white, yellow, cyan, green, magenta, red, blue, black.
constexpr YCbCr kBars[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                            {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};
constexpr YCbCr kCaptionBackground = {40, 128, 128};
constexpr YCbCr kCaptionText = {235, 128, 128};

// 5x7 glyphs, one byte per row, bit 4 the leftmost column.
inline const uint8_t* Glyph(char c)
{
    static const uint8_t digits[10][7] = {
        {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
        {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
        {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
        {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
        {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}};
    static const uint8_t f[7] = {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10};
    static const uint8_t r[7] = {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11};
    static const uint8_t a[7] = {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11};
    static const uint8_t m[7] = {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11};
    static const uint8_t e[7] = {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F};
    static const uint8_t blank[7] = {};
    if (c >= '0' && c <= '9')
        return digits[c - '0'];
    switch (c) {
    case 'F': return f;
    case 'R': return r;
    case 'A': return a;
    case 'M': return m;
    case 'E': return e;
    default: return blank;
    }
}

// Where the caption lies and how large its letters are, for a picture of width x height.
struct CaptionLayout {
    size_t top, left, scale;  // scale: picture pixels per glyph pixel
};

inline std::string CaptionText(uint64_t frame)
{
    return "FRAME " + std::to_string(frame);
}

inline CaptionLayout LayoutCaption(size_t width, size_t height, size_t characters)
{
    const size_t barsHeight = height * 2 / 3;
    const size_t cellWidth = 6;  // glyph and one column of space
    const size_t byWidth = width / (characters * cellWidth + 2);
    const size_t byHeight = (height - barsHeight) / 9;
    const size_t scale = byWidth < byHeight ? byWidth : byHeight;
    CaptionLayout layout{};
    layout.scale = scale;
    layout.top = barsHeight + (height - barsHeight - 7 * scale) / 2;
    layout.left = (width - characters * cellWidth * scale + scale) / 2;
    return layout;
}

// The colour of pixel (x, y) of frame `frame`.
inline YCbCr DemoPixel(size_t x, size_t y, size_t width, size_t height, const std::string& caption,
                       const CaptionLayout& layout)
{
    if (y < height * 2 / 3)
        return kBars[x * 8 / width];
    if (layout.scale == 0 || y < layout.top || x < layout.left)
        return kCaptionBackground;
    const size_t row = (y - layout.top) / layout.scale;
    const size_t column = (x - layout.left) / layout.scale;
    const size_t character = column / 6;
    if (row >= 7 || character >= caption.size() || column % 6 == 5)
        return kCaptionBackground;
    const bool ink = (Glyph(caption[character])[row] >> (4 - column % 6)) & 1;
    return ink ? kCaptionText : kCaptionBackground;
}

// Draws the picture into a packed 4:2:2 frame of `size` bytes, rows of `stride` bytes. Pixel
// pairs share their chroma, taken from the left pixel. Bytes beyond the picture are left as they
// are.
inline void FillDemoPicture(uint8_t* dst, size_t size, size_t stride, PackedYuv packing, size_t width, size_t height,
                            uint64_t frame)
{
    const std::string caption = CaptionText(frame);
    const CaptionLayout layout = LayoutCaption(width, height, caption.size());
    const int yOffset = packing == PackedYuv::Yuy2 ? 0 : 1;
    const int cOffset = packing == PackedYuv::Yuy2 ? 1 : 0;
    for (size_t y = 0; y < height && (y + 1) * stride <= size; ++y) {
        uint8_t* row = dst + y * stride;
        for (size_t x = 0; x < width && 2 * x + 4 <= stride; x += 2) {
            const YCbCr left = DemoPixel(x, y, width, height, caption, layout);
            const YCbCr right = x + 1 < width ? DemoPixel(x + 1, y, width, height, caption, layout) : left;
            uint8_t* pair = row + 2 * x;
            pair[yOffset] = left.y;
            pair[yOffset + 2] = right.y;
            pair[cOffset] = left.cb;
            pair[cOffset + 2] = left.cr;
        }
    }
}

}  // namespace kvfake
