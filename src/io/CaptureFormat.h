// What a capture format means to the streamers: the image format of a V4L2 pixel format, the
// GStreamer caps of a format and the size of one tightly packed frame.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>

#include "KvStreamApi.h"
#include "KvTypes.h"

// YUYV, UYVY, NV12, MJPG, AR24, XR24, BGR3, RGBP, RGB3; KV_IMAGE_FORMAT_NONE for any other.
KV_IMAGE_FORMAT ImageFormatFromFourcc(uint32_t fourcc);

// The GStreamer "format" text of an image format ("BGRx" for BGRX); NONE and unknown values give
// "UYVY".
const char* GstFormatName(KV_IMAGE_FORMAT format);

// New caps (the caller releases them): "image/jpeg" for MJPG, else "video/x-raw" with "format";
// then "width", "height" and "framerate" (framerate/1). NONE and unknown values give "UYVY".
GstCaps* CreateFormatCaps(const KvFormat& format);
// As above, "framerate" the rate of the frame interval `interval` (seconds per frame), as a
// fraction GStreamer reduces: 2/25 gives 25/2, 1001/30000 gives 30000/1001. The interval's parts
// must fit an int.
GstCaps* CreateFormatCaps(const KvFormat& format, const KvFrameInterval& interval);

// Bytes of one frame at width x height without row padding: 2 per pixel for YUY2, UYVY (pixel
// pairs, an odd width rounded up) and RGB16, 1.5 for NV12 (chroma rounded up), 4 for BGRA and
// BGRX, 3 for BGR and RGB. MJPG has no fixed size; its bound is 2 bytes per pixel, the size a
// UVC camera reserves for a compressed frame of that resolution. NONE and unknown values are
// captured as UYVY.
size_t FrameSizeOf(const KvFormat& format);

// FrameSizeOf for raw formats, whose frames have that size once their rows are packed; 0 for
// MJPG, whose frames have no fixed size.
size_t PackedFrameSizeOf(const KvFormat& format);
