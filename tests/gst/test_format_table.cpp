// The pixel-format table's answers. The caps of each pixel format as the library builds them for
// its pipelines and as kavelosrc offers them: one answer for each format. kavelosrc offers what
// v4l2src offers (raw video, 8-bit Bayer, JPEG, H.264 in byte-stream form), never the
// alpha-ambiguous RGB32/BGR32 beside their explicit forms nor the other coded streams; the library
// builds caps for every one of them. The bytes of a packed row and frame of each raw format are
// GStreamer's own for its layout.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <gst/video/video.h>
#include <linux/videodev2.h>

#include <cstdint>
#include <string>

#include "gst/FourccCaps.h"
#include "io/FourccCaps.h"
#include "io/FramePacking.h"
#include "kavelo-base/KvBasePixelFormat.h"

namespace {
namespace format_table {

// One V4L2 fourcc and the caps structure it must map to once size and rate are removed; rows
// marked not offered must get no structure at all from kavelosrc.
struct Row {
    const char* name;
    // Several codes may share one caps string: NV12 and its multiplanar NV12M both expect format
    // NV12, because the caps carry no plane layout.
    uint32_t fourcc;
    const char* caps;  // the media type and format fields
    bool offered;      // by kavelosrc
};

// Every pixel format either side ever had caps for.
const Row kRows[] = {
    {"YUYV", V4L2_PIX_FMT_YUYV, "video/x-raw, format=(string)YUY2", true},
    {"UYVY", V4L2_PIX_FMT_UYVY, "video/x-raw, format=(string)UYVY", true},
    {"YVYU", V4L2_PIX_FMT_YVYU, "video/x-raw, format=(string)YVYU", true},
    {"NV12", V4L2_PIX_FMT_NV12, "video/x-raw, format=(string)NV12", true},
    {"NM12", V4L2_PIX_FMT_NV12M, "video/x-raw, format=(string)NV12", true},
    {"NV21", V4L2_PIX_FMT_NV21, "video/x-raw, format=(string)NV21", true},
    {"NM21", V4L2_PIX_FMT_NV21M, "video/x-raw, format=(string)NV21", true},
    {"NV16", V4L2_PIX_FMT_NV16, "video/x-raw, format=(string)NV16", true},
    {"NM16", V4L2_PIX_FMT_NV16M, "video/x-raw, format=(string)NV16", true},
    {"NV61", V4L2_PIX_FMT_NV61, "video/x-raw, format=(string)NV61", true},
    {"NM61", V4L2_PIX_FMT_NV61M, "video/x-raw, format=(string)NV61", true},
    {"NV24", V4L2_PIX_FMT_NV24, "video/x-raw, format=(string)NV24", true},
    {"422P", V4L2_PIX_FMT_YUV422P, "video/x-raw, format=(string)Y42B", true},
    {"YM16", V4L2_PIX_FMT_YUV422M, "video/x-raw, format=(string)Y42B", true},
    {"YU12", V4L2_PIX_FMT_YUV420, "video/x-raw, format=(string)I420", true},
    {"YM12", V4L2_PIX_FMT_YUV420M, "video/x-raw, format=(string)I420", true},
    {"YV12", V4L2_PIX_FMT_YVU420, "video/x-raw, format=(string)YV12", true},
    {"YM21", V4L2_PIX_FMT_YVU420M, "video/x-raw, format=(string)YV12", true},
    {"411P", V4L2_PIX_FMT_YUV411P, "video/x-raw, format=(string)Y41B", true},
    {"YUV9", V4L2_PIX_FMT_YUV410, "video/x-raw, format=(string)YUV9", true},
    {"YVU9", V4L2_PIX_FMT_YVU410, "video/x-raw, format=(string)YVU9", true},
    {"RGBO", V4L2_PIX_FMT_RGB555, "video/x-raw, format=(string)RGB15", true},
    {"XR15", V4L2_PIX_FMT_XRGB555, "video/x-raw, format=(string)RGB15", true},
    {"RGBQ", V4L2_PIX_FMT_RGB555X, "video/x-raw, format=(string)BGR15", true},
    {"XR15-BE", V4L2_PIX_FMT_XRGB555X, "video/x-raw, format=(string)BGR15", true},
    {"RGBP", V4L2_PIX_FMT_RGB565, "video/x-raw, format=(string)RGB16", true},
    {"RGB3", V4L2_PIX_FMT_RGB24, "video/x-raw, format=(string)RGB", true},
    {"BGR3", V4L2_PIX_FMT_BGR24, "video/x-raw, format=(string)BGR", true},
    {"RGB4", V4L2_PIX_FMT_RGB32, "video/x-raw, format=(string)xRGB", false},
    {"BGR4", V4L2_PIX_FMT_BGR32, "video/x-raw, format=(string)BGRx", false},
    {"XR24", V4L2_PIX_FMT_XBGR32, "video/x-raw, format=(string)BGRx", true},
    {"AR24", V4L2_PIX_FMT_ABGR32, "video/x-raw, format=(string)BGRA", true},
    {"RX24", V4L2_PIX_FMT_BGRX32, "video/x-raw, format=(string)xBGR", true},
    {"RA24", V4L2_PIX_FMT_BGRA32, "video/x-raw, format=(string)ABGR", true},
    {"XB24", V4L2_PIX_FMT_RGBX32, "video/x-raw, format=(string)RGBx", true},
    {"AB24", V4L2_PIX_FMT_RGBA32, "video/x-raw, format=(string)RGBA", true},
    {"BX24", V4L2_PIX_FMT_XRGB32, "video/x-raw, format=(string)xRGB", true},
    {"BA24", V4L2_PIX_FMT_ARGB32, "video/x-raw, format=(string)ARGB", true},
    {"GREY", V4L2_PIX_FMT_GREY, "video/x-raw, format=(string)GRAY8", true},
    {"Y16", V4L2_PIX_FMT_Y16, "video/x-raw, format=(string)GRAY16_LE", true},
    {"Y16-BE", V4L2_PIX_FMT_Y16_BE, "video/x-raw, format=(string)GRAY16_BE", true},
    {"BA81", V4L2_PIX_FMT_SBGGR8, "video/x-bayer, format=(string)bggr", true},
    {"GBRG", V4L2_PIX_FMT_SGBRG8, "video/x-bayer, format=(string)gbrg", true},
    {"GRBG", V4L2_PIX_FMT_SGRBG8, "video/x-bayer, format=(string)grbg", true},
    {"RGGB", V4L2_PIX_FMT_SRGGB8, "video/x-bayer, format=(string)rggb", true},
    {"MJPG", V4L2_PIX_FMT_MJPEG, "image/jpeg", true},
    {"JPEG", V4L2_PIX_FMT_JPEG, "image/jpeg", true},
    {"H264", V4L2_PIX_FMT_H264, "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au", true},
    {"AVC1", V4L2_PIX_FMT_H264_NO_SC, "video/x-h264, stream-format=(string)avc, alignment=(string)au", false},
    {"HEVC", V4L2_PIX_FMT_HEVC, "video/x-h265, stream-format=(string)byte-stream, alignment=(string)au", false},
    {"VP80", V4L2_PIX_FMT_VP8, "video/x-vp8", false},
    {"VP90", V4L2_PIX_FMT_VP9, "video/x-vp9", false},
    {"FWHT", V4L2_PIX_FMT_FWHT, "video/x-fwht", false},
};

// Renders a structure for failure messages; null prints as (none), so a missing mapping still
// shows up in the output.
std::string Text(const GstStructure* structure)
{
    if (structure == nullptr)
        return "(none)";
    gchar* text = gst_structure_to_string(structure);
    std::string result(text);
    g_free(text);
    return result;
}

// The structure of the library's caps for `fourcc` without its size and rate; null for none.
GstStructure* LibraryStructure(uint32_t fourcc)
{
    // The size and rate here are arbitrary and removed below; null caps mean the library has no
    // mapping, which Is then reports as a failure.
    GstCaps* caps = CreateFourccCaps(fourcc, 640, 480, 30, 1);
    if (caps == nullptr)
        return nullptr;
    // Copied because the caps own their structures; the copy outlives the unref and Is frees it.
    GstStructure* structure = gst_structure_copy(gst_caps_get_structure(caps, 0));
    gst_caps_unref(caps);
    // Only the media type and the format-related fields remain, which is all a row's caps string
    // spells out.
    gst_structure_remove_fields(structure, "width", "height", "framerate", nullptr);
    return structure;
}

::testing::AssertionResult Is(GstStructure* built, const char* expected)
{
    // Takes ownership of built and frees it on every path, so callers pass a fresh structure
    // inline. Equal means the same name and the same field set with the same values, so an extra
    // field on either side fails.
    GstStructure* wanted = gst_structure_from_string(expected, nullptr);
    const bool equal = built != nullptr && wanted != nullptr && gst_structure_is_equal(built, wanted);
    // The text is taken before built is freed, because the failure message needs it afterwards.
    const std::string text = Text(built);
    if (built != nullptr)
        gst_structure_free(built);
    if (wanted != nullptr)
        gst_structure_free(wanted);
    if (equal)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "built " << text << ", wanted " << expected;
}

TEST(FormatTable, LibraryAndKavelosrcGiveOneAnswerForEveryFormat)
{
    // GStreamer must be initialised before caps and structures can be built or parsed from text.
    gst_init(nullptr, nullptr);
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(Is(LibraryStructure(row.fourcc), row.caps)) << "library";
        // The structure kavelosrc's table answers for this fourcc is owned by the caller; both
        // branches below free it.
        GstStructure* offered = kavelo::FourccCaps::Structure(row.fourcc);
        if (row.offered) {
            EXPECT_TRUE(Is(offered, row.caps)) << "kavelosrc";
        } else {
            // A structure returned for a fourcc kavelosrc must not offer fails with its text
            // printed, and is then freed.
            EXPECT_EQ(offered, nullptr) << "kavelosrc offers " << Text(offered);
            if (offered != nullptr)
                gst_structure_free(offered);
        }
    }
}

// Every format of the table is one of the rows above, so the caps test sees them all.
TEST(FormatTable, EveryFormatIsJudged)
{
    // All reports the table's length through count, and the loop walks that many entries.
    size_t count = 0;
    const kvbase::PixelFormat* all = kvbase::PixelFormat::All(count);
    for (const kvbase::PixelFormat* format = all; format != all + count; ++format) {
        bool judged = false;
        for (const Row& row : kRows)
            judged = judged || row.fourcc == format->fourcc;
        EXPECT_TRUE(judged) << "fourcc " << std::hex << format->fourcc;
    }
}

// Odd and even sizes, where pixel pairs and subsampled chroma round up.
TEST(FormatTable, PackedBytesAreGStreamersLayout)
{
    gst_init(nullptr, nullptr);
    // Includes 1x1 and odd widths and heights so pixel pairs and subsampled chroma must round up,
    // plus larger sizes for whole-frame totals.
    const int sizes[][2] = {{1, 1}, {2, 2}, {3, 5}, {7, 3}, {641, 481}, {1920, 1080}};
    for (const Row& row : kRows) {
        // Every row must also exist in the kvbase table, the converse of EveryFormatIsJudged, so
        // the two lists must match both ways.
        const kvbase::PixelFormat* format = kvbase::PixelFormat::Of(row.fourcc);
        ASSERT_NE(format, nullptr) << row.name;
        for (const auto& size : sizes) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]));
            const size_t width = size[0], height = size[1];
            switch (format->kind) {
            case kvbase::PixelFormat::Kind::kRaw: {
                GstVideoInfo info;
                gst_video_info_init(&info);
                // For raw kinds, format->format is a GStreamer format name; set_format fills in
                // GStreamer's own strides and plane sizes for this size.
                ASSERT_TRUE(gst_video_info_set_format(&info, gst_video_format_from_string(format->format), size[0],
                                                      size[1]));
                // The kvbase formulas must equal the packed row and frame sizes that the
                // FramePacking helpers derive from GStreamer's info.
                EXPECT_EQ(format->LineBytes(width), PackedRowBytes(info));
                EXPECT_EQ(format->FrameBytes(width, height), PackedSize(info));
                break;
            }
            case kvbase::PixelFormat::Kind::kBayer:
                // Every Bayer row here is 8-bit, so one byte per pixel: 7x3 gives 7 bytes per line
                // and 21 per frame.
                EXPECT_EQ(format->LineBytes(width), width);
                EXPECT_EQ(format->FrameBytes(width, height), width * height);
                break;
            case kvbase::PixelFormat::Kind::kCoded:
                // Coded formats must report 0 for both, since their frames have no size fixed by
                // width and height.
                EXPECT_EQ(format->LineBytes(width), 0u);
                EXPECT_EQ(format->FrameBytes(width, height), 0u);
                break;
            }
        }
    }
}

}  // namespace format_table
}  // namespace
