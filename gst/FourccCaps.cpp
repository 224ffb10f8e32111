#include "FourccCaps.h"

#include <linux/videodev2.h>

#include <initializer_list>

namespace kavelo {

namespace {

enum class Kind { Raw, Bayer, Jpeg, H264 };

struct PixelFormat {
    uint32_t fourcc;
    Kind kind;
    const char* format;  // GStreamer's format name (raw, Bayer); none for the others
    int rank;
    bool rgb;
};

// v4l2src's ranks: YUV first, then JPEG, the 32- and 24-bit RGB formats, the rarer YUV and RGB
// layouts, Bayer, grey; the others (16-bit grey, YVYU, H.264) last.
constexpr int kYuv = 1000;
constexpr int kJpeg = 500;
constexpr int kRgb = 100;
constexpr int kOddYuv = 50;
constexpr int kOddRgb = 25;
constexpr int kBayer = 15;
constexpr int kGrey = 5;

// The multi-planar forms (NV12M ...) give the same caps as their single-plane forms. Left out:
// tiled layouts, whose frames the library's packed copy does not describe, and the alpha-ambiguous
// RGB32/BGR32 beside their explicit forms.
constexpr PixelFormat kFormats[] = {
    {V4L2_PIX_FMT_YUYV, Kind::Raw, "YUY2", kYuv + 10, false},
    {V4L2_PIX_FMT_UYVY, Kind::Raw, "UYVY", kYuv + 9, false},
    {V4L2_PIX_FMT_NV12, Kind::Raw, "NV12", kYuv + 8, false},
    {V4L2_PIX_FMT_NV12M, Kind::Raw, "NV12", kYuv + 8, false},
    {V4L2_PIX_FMT_YUV422P, Kind::Raw, "Y42B", kYuv + 8, false},
    {V4L2_PIX_FMT_YUV422M, Kind::Raw, "Y42B", kYuv + 8, false},
    {V4L2_PIX_FMT_YUV420, Kind::Raw, "I420", kYuv + 7, false},
    {V4L2_PIX_FMT_YUV420M, Kind::Raw, "I420", kYuv + 7, false},
    {V4L2_PIX_FMT_YVU420, Kind::Raw, "YV12", kYuv + 6, false},
    {V4L2_PIX_FMT_YVU420M, Kind::Raw, "YV12", kYuv + 6, false},
    {V4L2_PIX_FMT_YUV411P, Kind::Raw, "Y41B", kYuv + 4, false},
    {V4L2_PIX_FMT_YVU410, Kind::Raw, "YVU9", kYuv + 3, false},
    {V4L2_PIX_FMT_YUV410, Kind::Raw, "YUV9", kYuv + 2, false},
    {V4L2_PIX_FMT_MJPEG, Kind::Jpeg, nullptr, kJpeg, false},
    {V4L2_PIX_FMT_JPEG, Kind::Jpeg, nullptr, kJpeg + 1, false},
    {V4L2_PIX_FMT_ABGR32, Kind::Raw, "BGRA", kRgb, true},
    {V4L2_PIX_FMT_XBGR32, Kind::Raw, "BGRx", kRgb, true},
    {V4L2_PIX_FMT_BGRA32, Kind::Raw, "ABGR", kRgb, true},
    {V4L2_PIX_FMT_BGRX32, Kind::Raw, "xBGR", kRgb, true},
    {V4L2_PIX_FMT_RGBA32, Kind::Raw, "RGBA", kRgb, true},
    {V4L2_PIX_FMT_RGBX32, Kind::Raw, "RGBx", kRgb, true},
    {V4L2_PIX_FMT_ARGB32, Kind::Raw, "ARGB", kRgb, true},
    {V4L2_PIX_FMT_XRGB32, Kind::Raw, "xRGB", kRgb, true},
    {V4L2_PIX_FMT_BGR24, Kind::Raw, "BGR", kRgb - 1, true},
    {V4L2_PIX_FMT_RGB24, Kind::Raw, "RGB", kRgb - 1, true},
    {V4L2_PIX_FMT_NV21, Kind::Raw, "NV21", kOddYuv, false},
    {V4L2_PIX_FMT_NV21M, Kind::Raw, "NV21", kOddYuv, false},
    {V4L2_PIX_FMT_NV16, Kind::Raw, "NV16", kOddYuv, false},
    {V4L2_PIX_FMT_NV16M, Kind::Raw, "NV16", kOddYuv, false},
    {V4L2_PIX_FMT_NV61, Kind::Raw, "NV61", kOddYuv, false},
    {V4L2_PIX_FMT_NV61M, Kind::Raw, "NV61", kOddYuv, false},
    {V4L2_PIX_FMT_NV24, Kind::Raw, "NV24", kOddYuv, false},
    {V4L2_PIX_FMT_RGB565, Kind::Raw, "RGB16", kOddRgb, true},
    {V4L2_PIX_FMT_RGB555, Kind::Raw, "RGB15", kOddRgb, true},
    {V4L2_PIX_FMT_XRGB555, Kind::Raw, "RGB15", kOddRgb, true},
    {V4L2_PIX_FMT_RGB555X, Kind::Raw, "BGR15", kOddRgb, true},
    {V4L2_PIX_FMT_XRGB555X, Kind::Raw, "BGR15", kOddRgb, true},
    {V4L2_PIX_FMT_SBGGR8, Kind::Bayer, "bggr", kBayer, true},
    {V4L2_PIX_FMT_SGBRG8, Kind::Bayer, "gbrg", kBayer, true},
    {V4L2_PIX_FMT_SGRBG8, Kind::Bayer, "grbg", kBayer, true},
    {V4L2_PIX_FMT_SRGGB8, Kind::Bayer, "rggb", kBayer, true},
    {V4L2_PIX_FMT_GREY, Kind::Raw, "GRAY8", kGrey, false},
    {V4L2_PIX_FMT_Y16, Kind::Raw, "GRAY16_LE", 0, false},
    {V4L2_PIX_FMT_Y16_BE, Kind::Raw, "GRAY16_BE", 0, false},
    {V4L2_PIX_FMT_YVYU, Kind::Raw, "YVYU", 0, false},
    {V4L2_PIX_FMT_H264, Kind::H264, nullptr, 0, false},
};

const PixelFormat* Find(uint32_t fourcc)
{
    for (const PixelFormat& format : kFormats)
        if (format.fourcc == fourcc)
            return &format;
    return nullptr;
}

const char* MediaType(Kind kind)
{
    switch (kind) {
    case Kind::Raw:
        return "video/x-raw";
    case Kind::Bayer:
        return "video/x-bayer";
    case Kind::Jpeg:
        return "image/jpeg";
    case Kind::H264:
        break;
    }
    return "video/x-h264";
}

GstStructure* StructureOf(const PixelFormat& format)
{
    GstStructure* structure = gst_structure_new_empty(MediaType(format.kind));
    if (format.format != nullptr)
        gst_structure_set(structure, "format", G_TYPE_STRING, format.format, nullptr);
    if (format.kind == Kind::H264)
        gst_structure_set(structure, "stream-format", G_TYPE_STRING, "byte-stream", "alignment", G_TYPE_STRING, "au",
                          nullptr);
    return structure;
}

bool HasString(const GstStructure* structure, const char* field, const char* value)
{
    const char* present = gst_structure_get_string(structure, field);
    return present != nullptr && g_str_equal(present, value);
}

// Any size and rate, and the formats of one media type as a list.
GstStructure* AnySize(Kind kind)
{
    GstStructure* structure = nullptr;
    GValue formats = G_VALUE_INIT;
    gst_value_list_init(&formats, 0);
    for (const PixelFormat& format : kFormats) {
        if (format.kind != kind)
            continue;
        if (structure == nullptr)
            structure = StructureOf(format);
        if (format.format == nullptr)
            continue;
        bool listed = false;
        for (guint i = 0; i < gst_value_list_get_size(&formats); ++i)
            listed = listed || g_str_equal(g_value_get_string(gst_value_list_get_value(&formats, i)), format.format);
        if (listed)
            continue;
        GValue text = G_VALUE_INIT;
        g_value_init(&text, G_TYPE_STRING);
        g_value_set_string(&text, format.format);
        gst_value_list_append_and_take_value(&formats, &text);
    }
    if (gst_value_list_get_size(&formats) > 0)
        gst_structure_take_value(structure, "format", &formats);
    else
        g_value_unset(&formats);
    gst_structure_set(structure, "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height", GST_TYPE_INT_RANGE, 1, G_MAXINT,
                      "framerate", GST_TYPE_FRACTION_RANGE, 0, 1, G_MAXINT, 1, nullptr);
    return structure;
}

}  // namespace

GstStructure* FourccCaps::Structure(uint32_t fourcc)
{
    const PixelFormat* format = Find(fourcc);
    return format != nullptr ? StructureOf(*format) : nullptr;
}

bool FourccCaps::Matches(const GstStructure* structure, uint32_t fourcc)
{
    const PixelFormat* format = Find(fourcc);
    if (format == nullptr || !gst_structure_has_name(structure, MediaType(format->kind)))
        return false;
    if (format->format != nullptr && !HasString(structure, "format", format->format))
        return false;
    if (format->kind == Kind::H264)
        return HasString(structure, "stream-format", "byte-stream") && HasString(structure, "alignment", "au");
    return true;
}

GstCaps* FourccCaps::Template()
{
    GstCaps* caps = gst_caps_new_empty();
    for (Kind kind : {Kind::Raw, Kind::Jpeg, Kind::Bayer, Kind::H264})
        gst_caps_append_structure(caps, AnySize(kind));
    return caps;
}

int FourccCaps::Rank(uint32_t fourcc)
{
    const PixelFormat* format = Find(fourcc);
    return format != nullptr ? format->rank : 0;
}

bool FourccCaps::IsRgb(uint32_t fourcc)
{
    const PixelFormat* format = Find(fourcc);
    return format != nullptr && format->rgb;
}

}  // namespace kavelo
