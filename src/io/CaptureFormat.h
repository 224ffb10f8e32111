// What a capture format means to the streamers: the image format of a V4L2 pixel format, its
// name, the GStreamer caps of a format and the size of one tightly packed frame.
//
// An image format is one the library names (YUY2 ... RGB) or a V4L2 fourcc it has no name for,
// passed through as the KV_IMAGE_FORMAT value (IsPassedThroughFormat). KV_IMAGE_FORMAT_NONE and
// values that are neither are captured as UYVY, as the library always has.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "KvStreamApi.h"
#include "KvTypes.h"

// Whether `format` is a V4L2 fourcc the library has no name for: four bytes of printable
// characters (the big-endian flag aside), none of them a named format's value.
bool IsPassedThroughFormat(KV_IMAGE_FORMAT format);

// YUYV, UYVY, NV12, MJPG, AR24, XR24, BGR3, RGBP, RGB3 by their names; any other fourcc passed
// through; KV_IMAGE_FORMAT_NONE for 0 and for a code that is no fourcc (a byte below a space).
KV_IMAGE_FORMAT ImageFormatFromFourcc(uint32_t fourcc);

// The V4L2 fourcc of a named or passed-through format; 0 for NONE and other values.
uint32_t FourccOfImageFormat(KV_IMAGE_FORMAT format);

// "YUY2" ... "RGB" for the named formats; a passed-through fourcc as v4l2-ctl prints it, trailing
// spaces dropped and "-BE" after a big-endian one ("GREY", "Y10", "Y16-BE"); "NONE" otherwise.
std::string ImageFormatName(KV_IMAGE_FORMAT format);

// The image format frames are captured in: `format` itself, UYVY for NONE and other values.
KV_IMAGE_FORMAT CapturedImageFormat(KV_IMAGE_FORMAT format);

// The GStreamer "format" text of a raw image format ("BGRx" for BGRX, "GRAY8" for a passed-through
// GREY); NONE, unknown values and passed-through formats that are not raw video give "UYVY".
const char* GstFormatName(KV_IMAGE_FORMAT format);

// New caps (the caller releases them): "image/jpeg" for MJPG, a passed-through format's own caps
// ("video/x-raw" with GStreamer's format name, "video/x-bayer", "video/x-h264" ...), else
// "video/x-raw" with "format"; then "width", "height" and "framerate" (framerate/1). NONE and
// unknown values give "UYVY". nullptr for a passed-through format GStreamer has no caps for.
GstCaps* CreateFormatCaps(const KvFormat& format);
// As above, "framerate" the rate of the frame interval `interval` (seconds per frame), as a
// fraction GStreamer reduces: 2/25 gives 25/2, 1001/30000 gives 30000/1001. The interval's parts
// must fit an int.
GstCaps* CreateFormatCaps(const KvFormat& format, const KvFrameInterval& interval);

// Bytes of one frame at width x height without row padding: 2 per pixel for YUY2, UYVY (pixel
// pairs, an odd width rounded up) and RGB16, 1.5 for NV12 (chroma rounded up), 4 for BGRA and
// BGRX, 3 for BGR and RGB. MJPG has no fixed size; its bound is 2 bytes per pixel, the size a
// UVC camera reserves for a compressed frame of that resolution. NONE and unknown values are
// captured as UYVY. A passed-through raw format has its packed GStreamer layout, Bayer 1 byte per
// pixel, a coded stream the bound of MJPG; 0 for one GStreamer has no caps for.
size_t FrameSizeOf(const KvFormat& format);

// FrameSizeOf for raw formats, whose frames have that size once their rows are packed; 0 for
// MJPG and the other formats whose frames are no rows of pixels GStreamer lays out (Bayer, coded
// streams).
size_t PackedFrameSizeOf(const KvFormat& format);

// Bytes of one packed row of a raw format's first plane (Bayer: the width); 0 for coded streams
// and formats GStreamer has no caps for.
size_t PackedLineBytesOf(const KvFormat& format);
