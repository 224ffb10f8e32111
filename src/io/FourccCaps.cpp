#include "io/FourccCaps.h"

#include <linux/videodev2.h>

#include <iterator>

namespace {

// One pixel format GStreamer carries: the media type and, for raw video and Bayer, the format
// text; a coded stream may add the stream format and alignment of its caps.
struct FourccCapsRow {
    uint32_t fourcc;
    FourccKind kind;
    const char* media;
    const char* format;
    const char* streamFormat;
};

constexpr const char* kRaw = "video/x-raw";
constexpr const char* kBayer = "video/x-bayer";

// Single- and multi-planar variants of a layout map to the same GStreamer format.
const FourccCapsRow kRows[] = {
    {V4L2_PIX_FMT_RGB555, FourccKind::kRaw, kRaw, "RGB15", nullptr},
    {V4L2_PIX_FMT_XRGB555, FourccKind::kRaw, kRaw, "RGB15", nullptr},
    {V4L2_PIX_FMT_RGB555X, FourccKind::kRaw, kRaw, "BGR15", nullptr},
    {V4L2_PIX_FMT_XRGB555X, FourccKind::kRaw, kRaw, "BGR15", nullptr},
    {V4L2_PIX_FMT_RGB565, FourccKind::kRaw, kRaw, "RGB16", nullptr},
    {V4L2_PIX_FMT_RGB24, FourccKind::kRaw, kRaw, "RGB", nullptr},
    {V4L2_PIX_FMT_BGR24, FourccKind::kRaw, kRaw, "BGR", nullptr},
    {V4L2_PIX_FMT_RGB32, FourccKind::kRaw, kRaw, "xRGB", nullptr},
    {V4L2_PIX_FMT_XRGB32, FourccKind::kRaw, kRaw, "xRGB", nullptr},
    {V4L2_PIX_FMT_ARGB32, FourccKind::kRaw, kRaw, "ARGB", nullptr},
    {V4L2_PIX_FMT_RGBX32, FourccKind::kRaw, kRaw, "RGBx", nullptr},
    {V4L2_PIX_FMT_RGBA32, FourccKind::kRaw, kRaw, "RGBA", nullptr},
    {V4L2_PIX_FMT_BGR32, FourccKind::kRaw, kRaw, "BGRx", nullptr},
    {V4L2_PIX_FMT_XBGR32, FourccKind::kRaw, kRaw, "BGRx", nullptr},
    {V4L2_PIX_FMT_ABGR32, FourccKind::kRaw, kRaw, "BGRA", nullptr},
    {V4L2_PIX_FMT_BGRX32, FourccKind::kRaw, kRaw, "xBGR", nullptr},
    {V4L2_PIX_FMT_BGRA32, FourccKind::kRaw, kRaw, "ABGR", nullptr},
    {V4L2_PIX_FMT_GREY, FourccKind::kRaw, kRaw, "GRAY8", nullptr},
    {V4L2_PIX_FMT_Y16, FourccKind::kRaw, kRaw, "GRAY16_LE", nullptr},
    {V4L2_PIX_FMT_Y16_BE, FourccKind::kRaw, kRaw, "GRAY16_BE", nullptr},
    {V4L2_PIX_FMT_YUYV, FourccKind::kRaw, kRaw, "YUY2", nullptr},
    {V4L2_PIX_FMT_YVYU, FourccKind::kRaw, kRaw, "YVYU", nullptr},
    {V4L2_PIX_FMT_UYVY, FourccKind::kRaw, kRaw, "UYVY", nullptr},
    {V4L2_PIX_FMT_YUV420, FourccKind::kRaw, kRaw, "I420", nullptr},
    {V4L2_PIX_FMT_YUV420M, FourccKind::kRaw, kRaw, "I420", nullptr},
    {V4L2_PIX_FMT_YVU420, FourccKind::kRaw, kRaw, "YV12", nullptr},
    {V4L2_PIX_FMT_YVU420M, FourccKind::kRaw, kRaw, "YV12", nullptr},
    {V4L2_PIX_FMT_YUV422P, FourccKind::kRaw, kRaw, "Y42B", nullptr},
    {V4L2_PIX_FMT_YUV411P, FourccKind::kRaw, kRaw, "Y41B", nullptr},
    {V4L2_PIX_FMT_YUV410, FourccKind::kRaw, kRaw, "YUV9", nullptr},
    {V4L2_PIX_FMT_YVU410, FourccKind::kRaw, kRaw, "YVU9", nullptr},
    {V4L2_PIX_FMT_NV12, FourccKind::kRaw, kRaw, "NV12", nullptr},
    {V4L2_PIX_FMT_NV12M, FourccKind::kRaw, kRaw, "NV12", nullptr},
    {V4L2_PIX_FMT_NV21, FourccKind::kRaw, kRaw, "NV21", nullptr},
    {V4L2_PIX_FMT_NV21M, FourccKind::kRaw, kRaw, "NV21", nullptr},
    {V4L2_PIX_FMT_NV16, FourccKind::kRaw, kRaw, "NV16", nullptr},
    {V4L2_PIX_FMT_NV16M, FourccKind::kRaw, kRaw, "NV16", nullptr},
    {V4L2_PIX_FMT_NV61, FourccKind::kRaw, kRaw, "NV61", nullptr},
    {V4L2_PIX_FMT_NV61M, FourccKind::kRaw, kRaw, "NV61", nullptr},
    {V4L2_PIX_FMT_NV24, FourccKind::kRaw, kRaw, "NV24", nullptr},
    {V4L2_PIX_FMT_SBGGR8, FourccKind::kBayer, kBayer, "bggr", nullptr},
    {V4L2_PIX_FMT_SGBRG8, FourccKind::kBayer, kBayer, "gbrg", nullptr},
    {V4L2_PIX_FMT_SGRBG8, FourccKind::kBayer, kBayer, "grbg", nullptr},
    {V4L2_PIX_FMT_SRGGB8, FourccKind::kBayer, kBayer, "rggb", nullptr},
    {V4L2_PIX_FMT_MJPEG, FourccKind::kCompressed, "image/jpeg", nullptr, nullptr},
    {V4L2_PIX_FMT_JPEG, FourccKind::kCompressed, "image/jpeg", nullptr, nullptr},
    {V4L2_PIX_FMT_H264, FourccKind::kCompressed, "video/x-h264", nullptr, "byte-stream"},
    {V4L2_PIX_FMT_H264_NO_SC, FourccKind::kCompressed, "video/x-h264", nullptr, "avc"},
    {V4L2_PIX_FMT_HEVC, FourccKind::kCompressed, "video/x-h265", nullptr, "byte-stream"},
    {V4L2_PIX_FMT_VP8, FourccKind::kCompressed, "video/x-vp8", nullptr, nullptr},
    {V4L2_PIX_FMT_VP9, FourccKind::kCompressed, "video/x-vp9", nullptr, nullptr},
    {V4L2_PIX_FMT_FWHT, FourccKind::kCompressed, "video/x-fwht", nullptr, nullptr},
};

const FourccCapsRow* RowOf(uint32_t fourcc)
{
    for (const FourccCapsRow& row : kRows) {
        if (row.fourcc == fourcc)
            return &row;
    }
    return nullptr;
}

}  // namespace

FourccKind KindOfFourcc(uint32_t fourcc)
{
    const FourccCapsRow* row = RowOf(fourcc);
    return row ? row->kind : FourccKind::kNone;
}

const char* RawFormatOfFourcc(uint32_t fourcc)
{
    const FourccCapsRow* row = RowOf(fourcc);
    return row && row->kind == FourccKind::kRaw ? row->format : nullptr;
}

GstCaps* CreateFourccCaps(uint32_t fourcc, int width, int height, int frames, int seconds)
{
    const FourccCapsRow* row = RowOf(fourcc);
    if (!row)
        return nullptr;
    GstStructure* structure = gst_structure_new_empty(row->media);
    if (row->format)
        gst_structure_set(structure, "format", G_TYPE_STRING, row->format, nullptr);
    if (row->streamFormat)
        gst_structure_set(structure, "stream-format", G_TYPE_STRING, row->streamFormat, "alignment", G_TYPE_STRING,
                          "au", nullptr);
    gst_structure_set(structure, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate",
                      GST_TYPE_FRACTION, frames, seconds, nullptr);
    GstCaps* caps = gst_caps_new_empty();
    gst_caps_append_structure(caps, structure);
    return caps;
}
