/*
 * Maps between the library's image format values and V4L2 fourccs, and derives names, GStreamer
 * caps and frame sizes from them. A value is either a named format, handled by the two switch
 * tables, or a printable fourcc carried as the value itself; any other value is treated as UYVY
 * through CapturedImageFormat. Caps, names and sizes beyond MJPG come from the SDK pixel-format
 * table row of the captured format's fourcc, found by CapturedRowOf.
 */
#include "io/CaptureFormat.h"

#include <linux/videodev2.h>

#include "io/FourccCaps.h"
#include "kavelo-base/KvBasePixelFormat.h"

namespace {

// Bit 31 marks a fourcc whose pixels are big-endian; it is not part of the four characters.
constexpr uint32_t kBigEndianFlag = 1u << 31;

bool IsNamedFormat(KV_IMAGE_FORMAT format)
{
    // A range test, so every value from YUY2 up to RGB counts as named.
    return format >= KV_IMAGE_FORMAT_YUY2 && format <= KV_IMAGE_FORMAT_RGB;
}

// Only the nine codes the library names map to a name; any other code gives NONE, so the caller
// may still pass it through.
KV_IMAGE_FORMAT NamedFormatOfFourcc(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        return KV_IMAGE_FORMAT_YUY2;
    case V4L2_PIX_FMT_UYVY:
        return KV_IMAGE_FORMAT_UYVY;
    case V4L2_PIX_FMT_NV12:
        return KV_IMAGE_FORMAT_NV12;
    case V4L2_PIX_FMT_MJPEG:
        return KV_IMAGE_FORMAT_MJPG;
    case V4L2_PIX_FMT_ABGR32:
        return KV_IMAGE_FORMAT_BGRA;
    case V4L2_PIX_FMT_XBGR32:
        return KV_IMAGE_FORMAT_BGRX;
    case V4L2_PIX_FMT_BGR24:
        return KV_IMAGE_FORMAT_BGR;
    case V4L2_PIX_FMT_RGB565:
        return KV_IMAGE_FORMAT_RGB16;
    case V4L2_PIX_FMT_RGB24:
        return KV_IMAGE_FORMAT_RGB;
    default:
        return KV_IMAGE_FORMAT_NONE;
    }
}

// Four printable characters, the big-endian flag aside.
bool IsFourcc(uint32_t code)
{
    const uint32_t characters = code & ~kBigEndianFlag;
    for (int shift = 0; shift < 32; shift += 8) {
        const uint32_t c = (characters >> shift) & 0xFF;
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

uint32_t CodeOf(KV_IMAGE_FORMAT format) { return static_cast<uint32_t>(format); }

// The table's row of the format frames are captured in; null for a passed-through format
// without caps.
const kvbase::PixelFormat* CapturedRowOf(KV_IMAGE_FORMAT format)
{
    return kvbase::PixelFormat::Of(FourccOfImageFormat(CapturedImageFormat(format)));
}

}  // namespace

// Decided by the value alone, with the same printable-byte test ImageFormatFromFourcc applies to
// codes it cannot name.
bool IsPassedThroughFormat(KV_IMAGE_FORMAT format)
{
    return IsFourcc(CodeOf(format));
}

KV_IMAGE_FORMAT ImageFormatFromFourcc(uint32_t fourcc)
{
    // Named codes are tried first, so V4L2_PIX_FMT_YUYV becomes KV_IMAGE_FORMAT_YUY2 and never
    // passes through as its raw code.
    const KV_IMAGE_FORMAT named = NamedFormatOfFourcc(fourcc);
    if (named != KV_IMAGE_FORMAT_NONE)
        return named;
    return IsFourcc(fourcc) ? static_cast<KV_IMAGE_FORMAT>(fourcc) : KV_IMAGE_FORMAT_NONE;
}

uint32_t FourccOfImageFormat(KV_IMAGE_FORMAT format)
{
    switch (format) {
    case KV_IMAGE_FORMAT_YUY2:
        return V4L2_PIX_FMT_YUYV;
    case KV_IMAGE_FORMAT_UYVY:
        return V4L2_PIX_FMT_UYVY;
    case KV_IMAGE_FORMAT_NV12:
        return V4L2_PIX_FMT_NV12;
    case KV_IMAGE_FORMAT_MJPG:
        return V4L2_PIX_FMT_MJPEG;
    case KV_IMAGE_FORMAT_BGRA:
        return V4L2_PIX_FMT_ABGR32;
    case KV_IMAGE_FORMAT_BGRX:
        return V4L2_PIX_FMT_XBGR32;
    case KV_IMAGE_FORMAT_BGR:
        return V4L2_PIX_FMT_BGR24;
    case KV_IMAGE_FORMAT_RGB16:
        return V4L2_PIX_FMT_RGB565;
    case KV_IMAGE_FORMAT_RGB:
        return V4L2_PIX_FMT_RGB24;
    default:
        // A passed-through value already is its fourcc; NONE and other non-fourcc values give 0.
        return IsPassedThroughFormat(format) ? CodeOf(format) : 0;
    }
}

std::string ImageFormatName(KV_IMAGE_FORMAT format)
{
    if (IsNamedFormat(format))
        return kvbase::PixelFormat::Of(FourccOfImageFormat(format))->name;
    if (!IsPassedThroughFormat(format))
        return "NONE";
    const uint32_t code = CodeOf(format);
    std::string name;
    // Bytes are read lowest first, the fourcc's character order; masking each with 0x7F clears the
    // big-endian flag from the last byte, so a flagged "Y16 " reads "Y16 ", loses its trailing
    // space and then gets "-BE".
    for (int shift = 0; shift < 32; shift += 8)
        name += static_cast<char>((code >> shift) & 0x7F);
    name.erase(name.find_last_not_of(' ') + 1);
    if (code & kBigEndianFlag)
        name += "-BE";
    return name;
}

KV_IMAGE_FORMAT CapturedImageFormat(KV_IMAGE_FORMAT format)
{
    // Named and passed-through formats are captured as themselves; only other values fall back to
    // UYVY.
    return IsNamedFormat(format) || IsPassedThroughFormat(format) ? format : KV_IMAGE_FORMAT_UYVY;
}

const char* GstFormatName(KV_IMAGE_FORMAT format)
{
    // MJPG is answered directly because its table row is not a raw one; for any other format the
    // captured format's row gives GStreamer's name, and a missing or non-raw row gives UYVY.
    if (format == KV_IMAGE_FORMAT_MJPG)
        return "MJPG";
    const kvbase::PixelFormat* row = CapturedRowOf(format);
    return row != nullptr && row->kind == kvbase::PixelFormat::Kind::kRaw ? row->format : "UYVY";
}

GstCaps* CreateFormatCaps(const KvFormat& format)
{
    return CreateFormatCaps(format, KvFrameInterval{1, format.framerate});
}

GstCaps* CreateFormatCaps(const KvFormat& format, const KvFrameInterval& interval)
{
    const int width = format.width;
    const int height = format.height;
    // The interval is seconds per frame, so the rate swaps its parts: 1001/30000 gives frames
    // 30000 and seconds 1001, a rate of 30000/1001.
    const int frames = static_cast<int>(interval.denominator);
    const int seconds = static_cast<int>(interval.numerator);
    // Checked before MJPG and the raw path so a passed-through format gets its table caps, or
    // nullptr when the table has none.
    if (IsPassedThroughFormat(format.format))
        return CreateFourccCaps(CodeOf(format.format), width, height, frames, seconds);
    if (format.format == KV_IMAGE_FORMAT_MJPG) {
        return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                   "framerate", GST_TYPE_FRACTION, frames, seconds, nullptr);
    }
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, GstFormatName(format.format), "width",
                               G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                               frames, seconds, nullptr);
}

size_t FrameSizeOf(const KvFormat& format)
{
    const kvbase::PixelFormat* row = CapturedRowOf(format.format);
    // No row (a passed-through format without caps) or a zero or negative dimension gives 0.
    if (row == nullptr || format.width <= 0 || format.height <= 0)
        return 0;
    const size_t width = format.width;
    const size_t height = format.height;
    // A coded stream has no fixed size: the bound a UVC camera reserves for a compressed frame.
    return row->kind == kvbase::PixelFormat::Kind::kCoded ? width * height * 2 : row->FrameBytes(width, height);
}

size_t PackedFrameSizeOf(const KvFormat& format)
{
    const kvbase::PixelFormat* row = CapturedRowOf(format.format);
    // Bayer and coded rows are excluded, so only raw formats get a packed size.
    if (row == nullptr || row->kind != kvbase::PixelFormat::Kind::kRaw)
        return 0;
    return FrameSizeOf(format);
}

size_t PackedLineBytesOf(const KvFormat& format)
{
    const kvbase::PixelFormat* row = CapturedRowOf(format.format);
    // Unlike PackedFrameSizeOf, Bayer rows pass here; only coded rows, missing rows and
    // non-positive sizes give 0.
    if (row == nullptr || row->kind == kvbase::PixelFormat::Kind::kCoded || format.width <= 0 || format.height <= 0)
        return 0;
    return row->LineBytes(format.width);
}
