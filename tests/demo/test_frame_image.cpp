// The example program's picture of a frame: packed 4:2:2 YUV to RGB and the PPM file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "FrameImage.h"

namespace {

using kavelo_example::FrameToRgb;
using kavelo_example::WritePpm;
using Bytes = std::vector<uint8_t>;

// Every field the tests do not set stays zeroed by the value-initialisation, and the frame rate is
// fixed at 30, since only format, width and height should matter to the conversion.
KvFormat Format(KV_IMAGE_FORMAT pixelFormat, uint16_t width, uint16_t height)
{
    KvFormat format{};
    format.format = pixelFormat;
    format.width = width;
    format.height = height;
    format.framerate = 30;
    return format;
}

// One colour case: a single Y, U, V triple, used for both pixels of a pair, and the three RGB
// bytes each pixel must become.
struct ColourCase {
    const char* name;
    uint8_t y, u, v;
    Bytes rgb;
};

// Reference colours of ITU-R BT.601 studio range, and values outside it, which clamp.
const ColourCase kColours[] = {
    {"black", 16, 128, 128, {0, 0, 0}},
    {"white", 235, 128, 128, {255, 255, 255}},
    {"mid grey", 126, 128, 128, {128, 128, 128}},
    {"red", 81, 90, 240, {255, 0, 0}},
    {"green", 145, 54, 34, {0, 255, 1}},
    {"blue", 41, 240, 110, {0, 0, 255}},
    {"below black", 0, 128, 128, {0, 0, 0}},
    {"above white", 255, 128, 128, {255, 255, 255}},
    {"full chroma", 128, 255, 255, {255, 0, 255}},
};

void PrintTo(const ColourCase& c, std::ostream* os)
{
    *os << c.name;
}

class FrameColours : public ::testing::TestWithParam<ColourCase> {};

TEST_P(FrameColours, BothPackedOrdersGiveTheReferenceColour)
{
    const ColourCase& c = GetParam();
    // A 2x1 frame is exactly one 4-byte pair, and both pixels carry the same luma, so the expected
    // output is the same RGB pixel twice.
    const Bytes twice = {c.rgb[0], c.rgb[1], c.rgb[2], c.rgb[0], c.rgb[1], c.rgb[2]};
    // YUY2 orders a pair as Y0 U Y1 V; UYVY puts each chroma byte before its luma, as U Y0 V Y1.
    const Bytes yuy2 = {c.y, c.u, c.y, c.v};
    const Bytes uyvy = {c.u, c.y, c.v, c.y};
    EXPECT_EQ(FrameToRgb(yuy2.data(), yuy2.size(), Format(KV_IMAGE_FORMAT_YUY2, 2, 1)), twice);
    EXPECT_EQ(FrameToRgb(uyvy.data(), uyvy.size(), Format(KV_IMAGE_FORMAT_UYVY, 2, 1)), twice);
}

// GoogleTest accepts only letters, digits and underscores in parameter names, so spaces become
// underscores: "mid grey" is run as Reference/FrameColours.mid_grey.
INSTANTIATE_TEST_SUITE_P(Reference, FrameColours, ::testing::ValuesIn(kColours),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name)
                                 if (ch == ' ')
                                     ch = '_';
                             return name;
                         });

// With width 2, each row is one pair of 4 bytes: row one has Y 16 then 235 (black, white), and row
// two has 235 then 16, so a pixel's luma must not leak into its neighbour.
TEST(FrameToRgb, PixelsOfAPairShareTheChromaAndKeepTheirOwnLuma)
{
    // Two rows of two pixels: black|white over white|black, grey chroma.
    const Bytes yuy2 = {16, 128, 235, 128, 235, 128, 16, 128};
    const Bytes uyvy = {128, 16, 128, 235, 128, 235, 128, 16};
    const Bytes expected = {0, 0, 0, 255, 255, 255, 255, 255, 255, 0, 0, 0};
    EXPECT_EQ(FrameToRgb(yuy2.data(), yuy2.size(), Format(KV_IMAGE_FORMAT_YUY2, 2, 2)), expected);
    EXPECT_EQ(FrameToRgb(uyvy.data(), uyvy.size(), Format(KV_IMAGE_FORMAT_UYVY, 2, 2)), expected);
}

TEST(FrameToRgb, ExtraBytesAfterTheFrameAreIgnored)
{
    // A 2x1 frame needs only its first 4 bytes, so the trailing 0xEE bytes must not be read; the
    // result is two black pixels (six zero bytes).
    const Bytes yuy2 = {16, 128, 16, 128, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(FrameToRgb(yuy2.data(), yuy2.size(), Format(KV_IMAGE_FORMAT_YUY2, 2, 1)), Bytes(6, 0));
}

struct RefusedCase {
    const char* name;
    KvFormat format;
    size_t size;
};

TEST(FrameToRgb, RefusesWhatItCannotConvert)
{
    // The 64-byte buffer is larger than any case needs, so each case's size field alone decides
    // how many bytes the converter is told it has.
    const Bytes frame(64, 128);
    const RefusedCase cases[] = {
        {"MJPG", Format(KV_IMAGE_FORMAT_MJPG, 4, 2), frame.size()},
        {"NV12", Format(KV_IMAGE_FORMAT_NV12, 4, 2), frame.size()},
        {"RGB", Format(KV_IMAGE_FORMAT_RGB, 4, 2), frame.size()},
        {"no format", Format(KV_IMAGE_FORMAT_NONE, 4, 2), frame.size()},
        {"odd width", Format(KV_IMAGE_FORMAT_YUY2, 3, 2), frame.size()},
        {"one byte short", Format(KV_IMAGE_FORMAT_YUY2, 4, 2), 15},
        {"empty", Format(KV_IMAGE_FORMAT_UYVY, 4, 2), 0},
    };
    for (const RefusedCase& c : cases)
        EXPECT_TRUE(FrameToRgb(frame.data(), c.size, c.format).empty()) << c.name;
}

class PpmFile : public ::testing::Test {
protected:
    // The directory name includes the process ID, so concurrent test processes do not collide, and
    // TearDown removes it with everything written inside.
    void SetUp() override { std::filesystem::create_directories(dir); }
    void TearDown() override { std::filesystem::remove_all(dir); }

    static std::string ReadAll(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        // Reads the file as raw bytes, so the header and the pixel bytes are compared exactly.
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    // Each case runs in a process of its own.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kavelo-ppm-" + std::to_string(::getpid()));
};

TEST_F(PpmFile, HoldsTheHeaderThenTheRowsAndReplacesAnOlderFile)
{
    const std::string path = (dir / "frame.ppm").string();
    // The old file holds 100 bytes, more than the 23 bytes the new file needs (an 11-byte header
    // plus 12 pixel bytes), so a rewrite that does not truncate would leave stray bytes behind.
    std::ofstream(path) << std::string(100, 'x');
    const Bytes rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    ASSERT_TRUE(WritePpm(path, 2, 2, rgb));
    EXPECT_EQ(ReadAll(path), std::string("P6\n2 2\n255\n") + std::string(rgb.begin(), rgb.end()));
}

TEST_F(PpmFile, RefusesPixelsThatDoNotFillTheSizeAndUnwritablePaths)
{
    const std::string path = (dir / "frame.ppm").string();
    // A 2x2 image needs exactly 12 RGB bytes, so a buffer one byte short or one byte long is
    // refused.
    EXPECT_FALSE(WritePpm(path, 2, 2, Bytes(11)));
    EXPECT_FALSE(WritePpm(path, 2, 2, Bytes(13)));
    EXPECT_FALSE(std::filesystem::exists(path));
    // The parent directory "missing" does not exist, so the file cannot be opened and the call
    // must return false.
    EXPECT_FALSE(WritePpm((dir / "missing" / "frame.ppm").string(), 1, 1, Bytes(3)));
}

}  // namespace
