/*
 * A fixed table maps V4L2 fourcc codes to pixel-format records. Each record holds an optional
 * short name, a kind, a caps media type with an optional format and stream-format string, a rank,
 * a flag, and a five-field layout used for buffer sizes. Of finds a record by linear scan, and All
 * hands out the whole table. LineBytes and FrameBytes turn a record's layout into byte counts.
 * Records are static, so pointers returned by Of and All stay valid for the whole program.
 */
#include "kavelo-base/KvBasePixelFormat.h"

#include <linux/videodev2.h>

#include <iterator>

namespace kvbase {

namespace {

using Kind = PixelFormat::Kind;

// Media types shared by many rows; the coded rows outside these three spell their own type inline.
constexpr const char* kRaw = "video/x-raw";
constexpr const char* kBayer = "video/x-bayer";
constexpr const char* kJpeg = "image/jpeg";

// v4l2src's ranks: YUV first, then JPEG, the 32- and 24-bit RGB formats, the rarer YUV and RGB
// layouts, Bayer, grey; the others (16-bit grey, YVYU, H.264) last.
constexpr int kYuv = 1000;
// JPEG ranks just below every YUV row (1002 to 1010) and above every RGB row.
constexpr int kJpegRank = 500;
constexpr int kRgb = 100;
constexpr int kOddYuv = 50;
constexpr int kOddRgb = 25;
constexpr int kBayerRank = 15;
constexpr int kGrey = 5;
// Rank -1 sets a row below the zero-ranked ones. BGR32 and RGB32 carry the same caps strings as
// the XBGR32 and XRGB32 rows ranked 100.
constexpr int kNotOffered = -1;

// Packed layouts: pixel groups of the first plane, then the chroma planes' subsampling and bytes.
#define KV_PACKED(pixels, bytes) pixels, bytes, 1, 1, 0
// Planar rows have a one-byte-per-pixel first plane and two chroma bytes per subsampled block. For
// NV12 at 640x480 that is 640*480 = 307200 luma bytes plus 320*2*240 = 153600 chroma bytes, 460800
// in all.
#define KV_PLANAR(hsub, vsub) 1, 1, hsub, vsub, 2
// Coded rows have zero pixels per group and zero chroma bytes, so LineBytes and FrameBytes both
// give 0 for them.
#define KV_CODED 0, 0, 1, 1, 0

// A multi-planar form (NV12M ...) has the caps and packed layout of its single-plane form.
constexpr PixelFormat kFormats[] = {
    {V4L2_PIX_FMT_YUYV, "YUY2", Kind::kRaw, kRaw, "YUY2", nullptr, kYuv + 10, false, KV_PACKED(2, 4)},
    {V4L2_PIX_FMT_UYVY, "UYVY", Kind::kRaw, kRaw, "UYVY", nullptr, kYuv + 9, false, KV_PACKED(2, 4)},
    {V4L2_PIX_FMT_NV12, "NV12", Kind::kRaw, kRaw, "NV12", nullptr, kYuv + 8, false, KV_PLANAR(2, 2)},
    {V4L2_PIX_FMT_NV12M, nullptr, Kind::kRaw, kRaw, "NV12", nullptr, kYuv + 8, false, KV_PLANAR(2, 2)},
    {V4L2_PIX_FMT_YUV422P, nullptr, Kind::kRaw, kRaw, "Y42B", nullptr, kYuv + 8, false, KV_PLANAR(2, 1)},
    {V4L2_PIX_FMT_YUV422M, nullptr, Kind::kRaw, kRaw, "Y42B", nullptr, kYuv + 8, false, KV_PLANAR(2, 1)},
    {V4L2_PIX_FMT_YUV420, nullptr, Kind::kRaw, kRaw, "I420", nullptr, kYuv + 7, false, KV_PLANAR(2, 2)},
    {V4L2_PIX_FMT_YUV420M, nullptr, Kind::kRaw, kRaw, "I420", nullptr, kYuv + 7, false, KV_PLANAR(2, 2)},
    {V4L2_PIX_FMT_YVU420, nullptr, Kind::kRaw, kRaw, "YV12", nullptr, kYuv + 6, false, KV_PLANAR(2, 2)},
    {V4L2_PIX_FMT_YVU420M, nullptr, Kind::kRaw, kRaw, "YV12", nullptr, kYuv + 6, false, KV_PLANAR(2, 2)},
    {V4L2_PIX_FMT_YUV411P, nullptr, Kind::kRaw, kRaw, "Y41B", nullptr, kYuv + 4, false, KV_PLANAR(4, 1)},
    {V4L2_PIX_FMT_YVU410, nullptr, Kind::kRaw, kRaw, "YVU9", nullptr, kYuv + 3, false, KV_PLANAR(4, 4)},
    {V4L2_PIX_FMT_YUV410, nullptr, Kind::kRaw, kRaw, "YUV9", nullptr, kYuv + 2, false, KV_PLANAR(4, 4)},
    {V4L2_PIX_FMT_MJPEG, "MJPG", Kind::kCoded, kJpeg, nullptr, nullptr, kJpegRank, false, KV_CODED},
    {V4L2_PIX_FMT_JPEG, nullptr, Kind::kCoded, kJpeg, nullptr, nullptr, kJpegRank + 1, false, KV_CODED},
    {V4L2_PIX_FMT_ABGR32, "BGRA", Kind::kRaw, kRaw, "BGRA", nullptr, kRgb, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_XBGR32, "BGRX", Kind::kRaw, kRaw, "BGRx", nullptr, kRgb, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_BGRA32, nullptr, Kind::kRaw, kRaw, "ABGR", nullptr, kRgb, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_BGRX32, nullptr, Kind::kRaw, kRaw, "xBGR", nullptr, kRgb, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_RGBA32, nullptr, Kind::kRaw, kRaw, "RGBA", nullptr, kRgb, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_RGBX32, nullptr, Kind::kRaw, kRaw, "RGBx", nullptr, kRgb, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_ARGB32, nullptr, Kind::kRaw, kRaw, "ARGB", nullptr, kRgb, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_XRGB32, nullptr, Kind::kRaw, kRaw, "xRGB", nullptr, kRgb, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_BGR32, nullptr, Kind::kRaw, kRaw, "BGRx", nullptr, kNotOffered, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_RGB32, nullptr, Kind::kRaw, kRaw, "xRGB", nullptr, kNotOffered, true, KV_PACKED(1, 4)},
    {V4L2_PIX_FMT_BGR24, "BGR", Kind::kRaw, kRaw, "BGR", nullptr, kRgb - 1, true, KV_PACKED(1, 3)},
    {V4L2_PIX_FMT_RGB24, "RGB", Kind::kRaw, kRaw, "RGB", nullptr, kRgb - 1, true, KV_PACKED(1, 3)},
    {V4L2_PIX_FMT_NV21, nullptr, Kind::kRaw, kRaw, "NV21", nullptr, kOddYuv, false, KV_PLANAR(2, 2)},
    {V4L2_PIX_FMT_NV21M, nullptr, Kind::kRaw, kRaw, "NV21", nullptr, kOddYuv, false, KV_PLANAR(2, 2)},
    {V4L2_PIX_FMT_NV16, nullptr, Kind::kRaw, kRaw, "NV16", nullptr, kOddYuv, false, KV_PLANAR(2, 1)},
    {V4L2_PIX_FMT_NV16M, nullptr, Kind::kRaw, kRaw, "NV16", nullptr, kOddYuv, false, KV_PLANAR(2, 1)},
    {V4L2_PIX_FMT_NV61, nullptr, Kind::kRaw, kRaw, "NV61", nullptr, kOddYuv, false, KV_PLANAR(2, 1)},
    {V4L2_PIX_FMT_NV61M, nullptr, Kind::kRaw, kRaw, "NV61", nullptr, kOddYuv, false, KV_PLANAR(2, 1)},
    {V4L2_PIX_FMT_NV24, nullptr, Kind::kRaw, kRaw, "NV24", nullptr, kOddYuv, false, KV_PLANAR(1, 1)},
    {V4L2_PIX_FMT_RGB565, "RGB16", Kind::kRaw, kRaw, "RGB16", nullptr, kOddRgb, true, KV_PACKED(1, 2)},
    {V4L2_PIX_FMT_RGB555, nullptr, Kind::kRaw, kRaw, "RGB15", nullptr, kOddRgb, true, KV_PACKED(1, 2)},
    {V4L2_PIX_FMT_XRGB555, nullptr, Kind::kRaw, kRaw, "RGB15", nullptr, kOddRgb, true, KV_PACKED(1, 2)},
    {V4L2_PIX_FMT_RGB555X, nullptr, Kind::kRaw, kRaw, "BGR15", nullptr, kOddRgb, true, KV_PACKED(1, 2)},
    {V4L2_PIX_FMT_XRGB555X, nullptr, Kind::kRaw, kRaw, "BGR15", nullptr, kOddRgb, true, KV_PACKED(1, 2)},
    {V4L2_PIX_FMT_SBGGR8, nullptr, Kind::kBayer, kBayer, "bggr", nullptr, kBayerRank, true, KV_PACKED(1, 1)},
    {V4L2_PIX_FMT_SGBRG8, nullptr, Kind::kBayer, kBayer, "gbrg", nullptr, kBayerRank, true, KV_PACKED(1, 1)},
    {V4L2_PIX_FMT_SGRBG8, nullptr, Kind::kBayer, kBayer, "grbg", nullptr, kBayerRank, true, KV_PACKED(1, 1)},
    {V4L2_PIX_FMT_SRGGB8, nullptr, Kind::kBayer, kBayer, "rggb", nullptr, kBayerRank, true, KV_PACKED(1, 1)},
    {V4L2_PIX_FMT_GREY, nullptr, Kind::kRaw, kRaw, "GRAY8", nullptr, kGrey, false, KV_PACKED(1, 1)},
    {V4L2_PIX_FMT_Y16, nullptr, Kind::kRaw, kRaw, "GRAY16_LE", nullptr, 0, false, KV_PACKED(1, 2)},
    {V4L2_PIX_FMT_Y16_BE, nullptr, Kind::kRaw, kRaw, "GRAY16_BE", nullptr, 0, false, KV_PACKED(1, 2)},
    {V4L2_PIX_FMT_YVYU, nullptr, Kind::kRaw, kRaw, "YVYU", nullptr, 0, false, KV_PACKED(2, 4)},
    {V4L2_PIX_FMT_H264, nullptr, Kind::kCoded, "video/x-h264", nullptr, "byte-stream", 0, false, KV_CODED},
    {V4L2_PIX_FMT_H264_NO_SC, nullptr, Kind::kCoded, "video/x-h264", nullptr, "avc", kNotOffered, false, KV_CODED},
    {V4L2_PIX_FMT_HEVC, nullptr, Kind::kCoded, "video/x-h265", nullptr, "byte-stream", kNotOffered, false, KV_CODED},
    {V4L2_PIX_FMT_VP8, nullptr, Kind::kCoded, "video/x-vp8", nullptr, nullptr, kNotOffered, false, KV_CODED},
    {V4L2_PIX_FMT_VP9, nullptr, Kind::kCoded, "video/x-vp9", nullptr, nullptr, kNotOffered, false, KV_CODED},
    {V4L2_PIX_FMT_FWHT, nullptr, Kind::kCoded, "video/x-fwht", nullptr, nullptr, kNotOffered, false, KV_CODED},
};

#undef KV_PACKED
#undef KV_PLANAR
#undef KV_CODED

// Ceiling division: how many groups of `size` cover `count`. `size` must not be zero. LineBytes
// guards groupPixels, and every row's hsub and vsub are at least 1. A count of 0 gives 0.
size_t Groups(size_t count, size_t size)
{
    // For example Groups(5, 2) = (5 + 1) / 2 = 3, so a trailing partial group counts whole.
    return (count + size - 1) / size;
}

}  // namespace

// The first row with a matching fourcc wins; an unknown code gives nullptr.
const PixelFormat* PixelFormat::Of(uint32_t fourcc)
{
    for (const PixelFormat& format : kFormats)
        if (format.fourcc == fourcc)
            return &format;
    return nullptr;
}

const PixelFormat* PixelFormat::All(size_t& count)
{
    // Count and pointer together cover the table in its declared order, which is not sorted by
    // rank.
    count = std::size(kFormats);
    return kFormats;
}

size_t PixelFormat::LineBytes(size_t width) const
{
    // A partial group at the line's end is padded to a whole one. YUY2 (2 pixels in 4 bytes) at
    // width 641 gives Groups(641, 2) = 321 groups, 1284 bytes.
    return groupPixels == 0 ? 0 : Groups(width, groupPixels) * groupBytes;
}

size_t PixelFormat::FrameBytes(size_t width, size_t height) const
{
    // Packed rows have chromaBytes 0, so only the first-plane term counts. Planar rows add the
    // chroma blocks, rounding odd sizes up. For I420 at 641x481, chroma is 321*2*241 = 154722
    // bytes.
    return LineBytes(width) * height + Groups(width, hsub) * chromaBytes * Groups(height, vsub);
}

}  // namespace kvbase
