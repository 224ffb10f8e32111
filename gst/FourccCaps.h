// The GStreamer caps of a V4L2 pixel format, as v4l2src gives them: raw YUV, RGB and grey formats
// as video/x-raw with their GStreamer format, 8-bit Bayer as video/x-bayer (bggr, gbrg, grbg,
// rggb), MJPG and JPEG as image/jpeg, H.264 as video/x-h264 in byte-stream form, one access unit
// per buffer. A pixel format without caps here (tiled or bit-packed layouts, other codecs) is not
// offered. The caps and ranks are the SDK's pixel-format table's (kavelo-base/KvBasePixelFormat.h).
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace kavelo {

class FourccCaps {
public:
    // A new structure of the media type and format fields of `fourcc`, without size or rate; null
    // when it has none. Transfer full.
    static GstStructure* Structure(uint32_t fourcc);
    // Whether `structure` (its media type and format fields) names the caps of `fourcc`.
    static bool Matches(const GstStructure* structure, uint32_t fourcc);
    // Every media type and format of the table, any size and rate: the pad template's. Transfer full.
    static GstCaps* Template();
    // The rank v4l2src gives a pixel format when it orders a camera's formats: the higher first.
    static int Rank(uint32_t fourcc);
    // Whether v4l2src takes frames of `fourcc` for R'G'B' ones (Bayer included) when it states
    // their colorimetry.
    static bool IsRgb(uint32_t fourcc);
};

}  // namespace kavelo
