/*
 * Turns the driver's format details into caps text. The field order maps straight to an
 * interlace-mode name. Colorimetry starts from the table row of the colorspace, then replaces the
 * range, matrix and transfer from the explicit quantization, encoding and transfer-function
 * values; each of these falls back to the row's value when the driver leaves it at its default.
 * GStreamer then renders the finished struct as text.
 */
#include "FrameFields.h"

#include <gst/video/video.h>
#include <linux/videodev2.h>

namespace kavelo {

namespace {

// Pairs a V4L2 colorspace with the colorimetry that Colorimetry() starts from.
struct ColorspaceDefaults {
    uint32_t colorspace;
    GstVideoColorimetry colorimetry;
};

// Each colorspace's range, matrix, transfer function and primaries where the driver leaves them at
// their defaults.
const ColorspaceDefaults kDefaults[] = {
    {V4L2_COLORSPACE_SMPTE170M,
     {GST_VIDEO_COLOR_RANGE_16_235, GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_TRANSFER_BT601,
      GST_VIDEO_COLOR_PRIMARIES_SMPTE170M}},
    {V4L2_COLORSPACE_REC709,
     {GST_VIDEO_COLOR_RANGE_16_235, GST_VIDEO_COLOR_MATRIX_BT709, GST_VIDEO_TRANSFER_BT709,
      GST_VIDEO_COLOR_PRIMARIES_BT709}},
    {V4L2_COLORSPACE_SRGB,
     {GST_VIDEO_COLOR_RANGE_0_255, GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_TRANSFER_SRGB,
      GST_VIDEO_COLOR_PRIMARIES_BT709}},
    {V4L2_COLORSPACE_JPEG,
     {GST_VIDEO_COLOR_RANGE_0_255, GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_TRANSFER_SRGB,
      GST_VIDEO_COLOR_PRIMARIES_BT709}},
    {V4L2_COLORSPACE_OPRGB,
     {GST_VIDEO_COLOR_RANGE_16_235, GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_TRANSFER_ADOBERGB,
      GST_VIDEO_COLOR_PRIMARIES_ADOBERGB}},
    {V4L2_COLORSPACE_BT2020,
     {GST_VIDEO_COLOR_RANGE_16_235, GST_VIDEO_COLOR_MATRIX_BT2020, GST_VIDEO_TRANSFER_BT2020_12,
      GST_VIDEO_COLOR_PRIMARIES_BT2020}},
    {V4L2_COLORSPACE_SMPTE240M,
     {GST_VIDEO_COLOR_RANGE_16_235, GST_VIDEO_COLOR_MATRIX_SMPTE240M, GST_VIDEO_TRANSFER_SMPTE240M,
      GST_VIDEO_COLOR_PRIMARIES_SMPTE240M}},
    {V4L2_COLORSPACE_470_SYSTEM_M,
     {GST_VIDEO_COLOR_RANGE_16_235, GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_TRANSFER_BT709,
      GST_VIDEO_COLOR_PRIMARIES_BT470M}},
    {V4L2_COLORSPACE_470_SYSTEM_BG,
     {GST_VIDEO_COLOR_RANGE_16_235, GST_VIDEO_COLOR_MATRIX_BT601, GST_VIDEO_TRANSFER_BT709,
      GST_VIDEO_COLOR_PRIMARIES_BT470BG}},
    {V4L2_COLORSPACE_RAW,
     {GST_VIDEO_COLOR_RANGE_UNKNOWN, GST_VIDEO_COLOR_MATRIX_UNKNOWN, GST_VIDEO_TRANSFER_UNKNOWN,
      GST_VIDEO_COLOR_PRIMARIES_UNKNOWN}},
};

// The table's range is always replaced by this result, which is UNKNOWN for a quantization not
// listed here.
GstVideoColorRange RangeOf(const KvFormatDetails& details, bool rgb)
{
    switch (details.quantization) {
    case V4L2_QUANTIZATION_FULL_RANGE:
        return GST_VIDEO_COLOR_RANGE_0_255;
    case V4L2_QUANTIZATION_LIM_RANGE:
        return GST_VIDEO_COLOR_RANGE_16_235;
    case V4L2_QUANTIZATION_DEFAULT:
        // V4L2's default quantization: full for R'G'B' (limited for BT.2020's), for the xvYCC
        // encodings and for JPEG, limited for the rest.
        if (rgb && details.colorspace == V4L2_COLORSPACE_BT2020)
            return GST_VIDEO_COLOR_RANGE_16_235;
        // For example, a YUV frame with encoding XV709 gives 0-255, while the same frame with
        // encoding 709 falls through to 16-235 below.
        if (rgb || details.ycbcrEncoding == V4L2_YCBCR_ENC_XV601 ||
            details.ycbcrEncoding == V4L2_YCBCR_ENC_XV709 || details.colorspace == V4L2_COLORSPACE_JPEG)
            return GST_VIDEO_COLOR_RANGE_0_255;
        return GST_VIDEO_COLOR_RANGE_16_235;
    default:
        return GST_VIDEO_COLOR_RANGE_UNKNOWN;
    }
}

// Called only for non-RGB frames; `colorspaceDefault` is the row's matrix, returned when the
// encoding is left at its default.
GstVideoColorMatrix MatrixOf(const KvFormatDetails& details, GstVideoColorMatrix colorspaceDefault)
{
    switch (details.ycbcrEncoding) {
    case V4L2_YCBCR_ENC_601:
    case V4L2_YCBCR_ENC_XV601:
    case V4L2_YCBCR_ENC_SYCC:
        return GST_VIDEO_COLOR_MATRIX_BT601;
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709:
        return GST_VIDEO_COLOR_MATRIX_BT709;
    case V4L2_YCBCR_ENC_BT2020:
    // Both BT.2020 encodings, constant luminance included, map to the one BT2020 matrix.
    case V4L2_YCBCR_ENC_BT2020_CONST_LUM:
        return GST_VIDEO_COLOR_MATRIX_BT2020;
    case V4L2_YCBCR_ENC_SMPTE240M:
        return GST_VIDEO_COLOR_MATRIX_SMPTE240M;
    case V4L2_YCBCR_ENC_DEFAULT:
        return colorspaceDefault;
    default:
        return GST_VIDEO_COLOR_MATRIX_UNKNOWN;
    }
}

// `height` matters only for the 709 transfer under BT2020: 2160 rows or more, as in 3840x2160,
// select the 12-bit BT2020 transfer, and fewer rows select BT709.
GstVideoTransferFunction TransferOf(const KvFormatDetails& details, uint32_t height,
                                    GstVideoTransferFunction colorspaceDefault)
{
    switch (details.transferFunction) {
    case V4L2_XFER_FUNC_709:
        if (details.colorspace == V4L2_COLORSPACE_BT2020 && height >= 2160)
            return GST_VIDEO_TRANSFER_BT2020_12;
        // SMPTE170M with the 709 transfer is stated as BT601, the transfer that its table row
        // uses.
        if (details.colorspace == V4L2_COLORSPACE_SMPTE170M)
            return GST_VIDEO_TRANSFER_BT601;
        return GST_VIDEO_TRANSFER_BT709;
    case V4L2_XFER_FUNC_SRGB:
        return GST_VIDEO_TRANSFER_SRGB;
    case V4L2_XFER_FUNC_OPRGB:
        return GST_VIDEO_TRANSFER_ADOBERGB;
    case V4L2_XFER_FUNC_SMPTE240M:
        return GST_VIDEO_TRANSFER_SMPTE240M;
    case V4L2_XFER_FUNC_NONE:
        // No transfer function means linear values, hence gamma 1.0.
        return GST_VIDEO_TRANSFER_GAMMA10;
    case V4L2_XFER_FUNC_SMPTE2084:
        return GST_VIDEO_TRANSFER_SMPTE2084;
    // A default transfer takes the row's value, so BT2020 gets BT2020_12 at any height here.
    case V4L2_XFER_FUNC_DEFAULT:
        return colorspaceDefault;
    default:
        return GST_VIDEO_TRANSFER_UNKNOWN;
    }
}

}  // namespace

std::optional<std::string> FrameFields::InterlaceMode(uint32_t field)
{
    switch (field) {
    case V4L2_FIELD_NONE:
        return std::string("progressive");
    case V4L2_FIELD_INTERLACED:
    case V4L2_FIELD_INTERLACED_TB:
    case V4L2_FIELD_INTERLACED_BT:
        return std::string("interleaved");
    case V4L2_FIELD_ALTERNATE:
        return std::string("alternate");
    // Top-only, bottom-only, sequential and any other field orders yield no value.
    default:
        return std::nullopt;
    }
}

std::optional<std::string> FrameFields::Colorimetry(const KvFormatDetails& details, bool rgb, uint32_t height)
{
    const ColorspaceDefaults* defaults = nullptr;
    // Every row is scanned; the colorspaces in kDefaults are unique, so the last match is the only
    // one.
    for (const ColorspaceDefaults& entry : kDefaults)
        if (entry.colorspace == details.colorspace)
            defaults = &entry;
    // A colorspace missing from the table, V4L2_COLORSPACE_DEFAULT included, yields no
    // colorimetry.
    if (defaults == nullptr)
        return std::nullopt;
    GstVideoColorimetry colorimetry = defaults->colorimetry;
    colorimetry.range = RangeOf(details, rgb);
    // R'G'B' frames always take the RGB matrix, whatever their encoding.
    colorimetry.matrix = rgb ? GST_VIDEO_COLOR_MATRIX_RGB : MatrixOf(details, colorimetry.matrix);
    colorimetry.transfer = TransferOf(details, height, colorimetry.transfer);
    // The returned string belongs to the caller, so it is copied into a std::string and released
    // with g_free.
    gchar* text = gst_video_colorimetry_to_string(&colorimetry);
    if (text == nullptr)
        return std::nullopt;
    std::string colorimetryText(text);
    g_free(text);
    return colorimetryText;
}

}  // namespace kavelo
