// The GStreamer caps the library builds for a V4L2 pixel format, compared with the caps GStreamer's
// own V4L2 capture element offers for it: 8-bit Bayer as "video/x-bayer" with the order of its
// colour filter in lower case, coded streams with the stream format and alignment of whole access
// units, and a few raw formats under GStreamer's names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <string>

#include "io/FourccCaps.h"

namespace {
namespace fourcc_caps {

class FourccCapsTest : public ::testing::Test {
protected:
    void SetUp() override { gst_init(nullptr, nullptr); }

    // The caps built for `fourcc` at 640 x 480 and 30/1, as text; "(none)" when none are built.
    static std::string Built(uint32_t fourcc)
    {
        GstCaps* caps = CreateFourccCaps(fourcc, 640, 480, 30, 1);
        if (caps == nullptr)
            return "(none)";
        gchar* text = gst_caps_to_string(caps);
        std::string built(text);
        g_free(text);
        gst_caps_unref(caps);
        return built;
    }

    // Whether the caps built for `fourcc` are exactly `expected` (fields in any order).
    static ::testing::AssertionResult BuiltAre(uint32_t fourcc, const std::string& expected)
    {
        GstCaps* caps = CreateFourccCaps(fourcc, 640, 480, 30, 1);
        GstCaps* wanted = gst_caps_from_string(expected.c_str());
        const bool equal = caps != nullptr && wanted != nullptr && gst_caps_is_strictly_equal(caps, wanted);
        if (caps != nullptr)
            gst_caps_unref(caps);
        if (wanted != nullptr)
            gst_caps_unref(wanted);
        if (equal)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "built " << Built(fourcc) << ", wanted " << expected;
    }
};

constexpr const char* kSize = ", width=(int)640, height=(int)480, framerate=(fraction)30/1";

struct Bayer {
    const char* name;
    uint32_t fourcc;
    const char* order;  // the colour filter's order, as the fourcc names it
};

// Every 8-bit Bayer pixel format: Bayer caps with its own order, never a raw video format.
TEST_F(FourccCapsTest, EveryBayerFormatIsBayerOfItsOwnOrder)
{
    const Bayer rows[] = {
        {"SBGGR8", V4L2_PIX_FMT_SBGGR8, "bggr"},
        {"SGBRG8", V4L2_PIX_FMT_SGBRG8, "gbrg"},
        {"SGRBG8", V4L2_PIX_FMT_SGRBG8, "grbg"},
        {"SRGGB8", V4L2_PIX_FMT_SRGGB8, "rggb"},
    };
    for (const Bayer& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KindOfFourcc(row.fourcc), FourccKind::kBayer);
        EXPECT_EQ(RawFormatOfFourcc(row.fourcc), nullptr);
        EXPECT_TRUE(BuiltAre(row.fourcc, std::string("video/x-bayer, format=(string)") + row.order + kSize));
    }
}

struct Coded {
    const char* name;
    uint32_t fourcc;
    const char* caps;  // without the size and rate
};

// Coded streams: H.264 and H.265 in whole access units (a decoder or muxer downstream takes them
// as such), in the stream format the pixel format carries.
TEST_F(FourccCapsTest, CodedStreamsComeInWholeAccessUnits)
{
    const Coded rows[] = {
        {"H264", V4L2_PIX_FMT_H264, "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au"},
        {"H264 without start codes", V4L2_PIX_FMT_H264_NO_SC,
         "video/x-h264, stream-format=(string)avc, alignment=(string)au"},
        {"HEVC", V4L2_PIX_FMT_HEVC, "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au"},
        {"MJPEG", V4L2_PIX_FMT_MJPEG, "image/jpeg"},
        {"VP8", V4L2_PIX_FMT_VP8, "video/x-vp8"},
    };
    for (const Coded& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KindOfFourcc(row.fourcc), FourccKind::kCompressed);
        EXPECT_EQ(RawFormatOfFourcc(row.fourcc), nullptr);
        EXPECT_TRUE(BuiltAre(row.fourcc, std::string(row.caps) + kSize));
    }
}

struct Raw {
    const char* name;
    uint32_t fourcc;
    const char* format;  // GStreamer's name of the layout
};

// Raw layouts under GStreamer's names, a multi-planar variant as its single-planar one; a pixel
// format GStreamer has no caps for gets none.
TEST_F(FourccCapsTest, RawFormatsUnderGStreamersNames)
{
    const Raw rows[] = {
        {"GREY", V4L2_PIX_FMT_GREY, "GRAY8"},
        {"YUYV", V4L2_PIX_FMT_YUYV, "YUY2"},
        {"YU12", V4L2_PIX_FMT_YUV420, "I420"},
        {"NV12", V4L2_PIX_FMT_NV12, "NV12"},
        {"NM12", V4L2_PIX_FMT_NV12M, "NV12"},
        {"BGR3", V4L2_PIX_FMT_BGR24, "BGR"},
    };
    for (const Raw& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(KindOfFourcc(row.fourcc), FourccKind::kRaw);
        EXPECT_STREQ(RawFormatOfFourcc(row.fourcc), row.format);
        EXPECT_TRUE(BuiltAre(row.fourcc, std::string("video/x-raw, format=(string)") + row.format + kSize));
    }
    // 10-bit Bayer, packed: no caps.
    EXPECT_EQ(KindOfFourcc(V4L2_PIX_FMT_SBGGR10P), FourccKind::kNone);
    EXPECT_EQ(CreateFourccCaps(V4L2_PIX_FMT_SBGGR10P, 640, 480, 30, 1), nullptr);
}

}  // namespace fourcc_caps
}  // namespace
