// The caps of a camera: every entry of its format list (KvGetFormatList) as a GStreamer structure,
// raw formats as video/x-raw, MJPG as image/jpeg, with the frame intervals of each format and
// size (KvGetFrameIntervals) as frame rates; and back, the format a fixed caps names.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <memory>
#include <optional>
#include <vector>

#include "KaveloSDK.h"

namespace kavelo {

// Where the bytes of a frame lie in a buffer: the library hands raw frames over packed, each
// plane's rows following each other without padding, the planes too.
struct FrameLayout {
    gsize size = 0;
    guint planes = 0;
    gsize offset[GST_VIDEO_MAX_PLANES] = {};
    gint stride[GST_VIDEO_MAX_PLANES] = {};
    gsize rows[GST_VIDEO_MAX_PLANES] = {};
};

class SrcCaps {
public:
    // The caps every camera may offer (the pad template's).
    static GstCaps* Template();
    // The camera's caps, one structure per format and size in the order of `formats` (the first
    // format first, its own rate first), each with its rates as a list or range of fractions. An
    // entry without intervals from the camera gives its whole rate. Transfer full.
    static GstCaps* Of(const std::shared_ptr<KvCamera>& camera, const std::vector<KvFormat>& formats);
    // The entry of `formats` that fixed `caps` name (format, size, and the rate rounded down to
    // whole frames per second as the list gives it); none when the camera has no such entry.
    static std::optional<KvFormat> FormatOf(const GstCaps* caps, const std::vector<KvFormat>& formats);
    // The first entry of `formats` of the format and size of `structure` (its width and height
    // fixed); none when the camera lists none such.
    static std::optional<KvFormat> FirstEntryOf(const GstStructure* structure, const std::vector<KvFormat>& formats);
    // The GStreamer video format of a raw library format; GST_VIDEO_FORMAT_UNKNOWN for MJPG and none.
    static GstVideoFormat VideoFormat(KV_IMAGE_FORMAT format);
    // The packed layout of a raw frame of `info`.
    static FrameLayout PackedLayout(const GstVideoInfo& info);
    // A new buffer holding the frame of `packed` (in `layout`) in the layout GStreamer assumes for
    // `info`, for a downstream that reads no video meta; null when `packed` is too short or cannot
    // be read. Transfer full.
    static GstBuffer* Unpacked(GstBuffer* packed, const FrameLayout& layout, const GstVideoInfo& info);
};

}  // namespace kavelo
