// The GStreamer caps of a V4L2 pixel format, as the V4L2 capture element of GStreamer offers
// them: raw formats as "video/x-raw" with GStreamer's format name, 8-bit Bayer as "video/x-bayer",
// compressed formats under their own media types, as the SDK's pixel-format table
// (kavelo-base/KvBasePixelFormat.h) gives them.
#pragma once

#include <gst/gst.h>

#include <cstdint>

// How the frames of a pixel format are laid out, for the sizes the library computes.
enum class FourccKind {
    kNone,        // GStreamer has no caps for it
    kRaw,         // "video/x-raw": rows of pixels, GStreamer's video layout
    kBayer,       // "video/x-bayer": one byte per pixel
    kCompressed,  // a coded stream: no fixed frame size
};

// What kind of frames the V4L2 pixel format `fourcc` carries in GStreamer.
FourccKind KindOfFourcc(uint32_t fourcc);

// The GStreamer video format name of a raw pixel format ("GRAY8" for GREY, "I420" for YU12);
// nullptr for any other.
const char* RawFormatOfFourcc(uint32_t fourcc);

// New caps of one structure for the pixel format at width x height and the rate frames/seconds
// (the caller releases them); nullptr when GStreamer has no caps for the pixel format.
GstCaps* CreateFourccCaps(uint32_t fourcc, int width, int height, int frames, int seconds);
