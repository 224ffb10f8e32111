// Packed 4:2:2 frames (YUY2, UYVY) made into RGB pictures, on their own: every Y, U and V a camera
// can send, at every place of a row (the pixels converted eight at a time and those after them),
// give the colour of the BT.601 limited-range formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/Picture.h"

namespace {
namespace kavelo_picture {

struct Rgb {
    int red;
    int green;
    int blue;
};

// BT.601, limited range, in floating point.
Rgb Reference(int y, int u, int v)
{
    auto clamp = [](double value) { return static_cast<int>(std::lround(std::min(255.0, std::max(0.0, value)))); };
    const double luma = 1.164 * (y - 16.0);
    return {clamp(luma + 1.596 * (v - 128.0)), clamp(luma - 0.392 * (u - 128.0) - 0.813 * (v - 128.0)),
            clamp(luma + 2.017 * (u - 128.0))};
}

TEST(Picture, PackedYuvGivesTheBt601ColourOfEverySample)
{
    // 262 pixels: 32 groups of eight, then three pairs.
    constexpr int kWidth = 262;
    constexpr int kHeight = 256;
    struct Layout {
        KV_IMAGE_FORMAT format;
        int y0, u, y1, v;  // byte offsets within a pair
    };
    for (const Layout& layout : {Layout{KV_IMAGE_FORMAT_YUY2, 0, 1, 2, 3}, Layout{KV_IMAGE_FORMAT_UYVY, 1, 0, 3, 2}}) {
        SCOPED_TRACE(layout.format == KV_IMAGE_FORMAT_YUY2 ? "YUY2" : "UYVY");
        std::vector<uint8_t> frame(static_cast<size_t>(kWidth) * kHeight * 2);
        kavelo::Picture picture;
        int wrong = 0;
        for (int round = 0; round < 256 && wrong < 10; ++round) {
            // Each pair's samples differ from its neighbours', so that a pixel given another pair's
            // U or V, or the other half's Y, shows; over the rounds every value meets every other.
            for (int row = 0; row < kHeight; ++row) {
                for (int pair = 0; pair < kWidth / 2; ++pair) {
                    uint8_t* at = &frame[(static_cast<size_t>(row) * kWidth + pair * 2) * 2];
                    at[layout.y0] = static_cast<uint8_t>(pair * 2 + row);
                    at[layout.y1] = static_cast<uint8_t>(pair * 2 + 1 + round * 3);
                    at[layout.u] = static_cast<uint8_t>(round + pair);
                    at[layout.v] = static_cast<uint8_t>(row + 2 * pair);
                }
            }
            ASSERT_TRUE(kavelo::Picture::FromFrame(layout.format, kWidth, kHeight, frame.data(), frame.size(), picture));
            ASSERT_EQ(picture.pixels.size(), frame.size() / 2 * 3);
            for (size_t pixel = 0; pixel < static_cast<size_t>(kWidth) * kHeight && wrong < 10; ++pixel) {
                const uint8_t* pair = &frame[pixel / 2 * 4];
                const int y = pair[pixel % 2 == 0 ? layout.y0 : layout.y1];
                const Rgb want = Reference(y, pair[layout.u], pair[layout.v]);
                const uint8_t* got = &picture.pixels[pixel * 3];
                if (std::abs(got[0] - want.red) > 1 || std::abs(got[1] - want.green) > 1 ||
                    std::abs(got[2] - want.blue) > 1) {
                    ++wrong;
                    ADD_FAILURE() << "pixel " << pixel % kWidth << " of Y " << y << " U " << int(pair[layout.u]) << " V "
                                  << int(pair[layout.v]) << ": " << int(got[0]) << "," << int(got[1]) << ","
                                  << int(got[2]) << " for " << want.red << "," << want.green << "," << want.blue;
                }
            }
        }
    }
}

// A row of an odd width ends with a whole pair whose second Y no pixel shows: the next row begins
// after it, where the library's frames (and the picture's size check) put it.
TEST(Picture, PackedYuvRowsOfAnOddWidthBeginAfterTheirLastPair)
{
    struct Row {
        KV_IMAGE_FORMAT format;
        int y0, u, y1, v;
    };
    for (const Row& layout : {Row{KV_IMAGE_FORMAT_YUY2, 0, 1, 2, 3}, Row{KV_IMAGE_FORMAT_UYVY, 1, 0, 3, 2}}) {
        for (const int width : {1, 3, 9, 17}) {
            SCOPED_TRACE(std::to_string(width) + (layout.format == KV_IMAGE_FORMAT_YUY2 ? " YUY2" : " UYVY"));
            constexpr int kHeight = 4;
            const size_t rowBytes = static_cast<size_t>(width + 1) * 2;
            std::vector<uint8_t> frame(rowBytes * kHeight);
            // Every row one grey (Y 40, 80, 120, 160; no colour); the unseen Y of each row's last
            // pair is white.
            for (int row = 0; row < kHeight; ++row) {
                for (int pair = 0; pair < (width + 1) / 2; ++pair) {
                    uint8_t* at = &frame[row * rowBytes + static_cast<size_t>(pair) * 4];
                    at[layout.y0] = static_cast<uint8_t>(40 * (row + 1));
                    at[layout.y1] = pair * 2 + 1 < width ? static_cast<uint8_t>(40 * (row + 1)) : 235;
                    at[layout.u] = 128;
                    at[layout.v] = 128;
                }
            }
            kavelo::Picture picture;
            ASSERT_EQ(kavelo::Picture::FrameBytes(layout.format, width, kHeight), frame.size());
            ASSERT_TRUE(kavelo::Picture::FromFrame(layout.format, width, kHeight, frame.data(), frame.size(), picture));
            for (int row = 0; row < kHeight; ++row) {
                const int grey = Reference(40 * (row + 1), 128, 128).red;
                for (int x = 0; x < width; ++x) {
                    const uint8_t* got = &picture.pixels[(static_cast<size_t>(row) * width + x) * 3];
                    EXPECT_TRUE(std::abs(got[0] - grey) <= 1 && std::abs(got[1] - grey) <= 1 && std::abs(got[2] - grey) <= 1)
                        << "row " << row << " pixel " << x << ": " << int(got[0]) << "," << int(got[1]) << ","
                        << int(got[2]) << " for grey " << grey;
                }
            }
        }
    }
}

}  // namespace kavelo_picture
}  // namespace
