// The caps of a camera: every format and size of its format list (KvGetFormatList) that GStreamer
// has caps for (FourccCaps) as one structure, with the frame intervals of each format and size
// (KvGetFrameIntervals) as frame rates; and back, the format and interval fixed caps ask for.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "KaveloSDK.h"

namespace kavelo {

// Where the bytes of a frame lie in a buffer: the library copies raw frames out packed, each
// plane's rows following each other without padding, the planes too; a frame it hands over as a
// dma-buf descriptor lies as its capture laid it out, rows maybe padded.
struct FrameLayout {
    gsize size = 0;  // bytes from the start to the end of the last row
    guint planes = 0;
    gsize offset[GST_VIDEO_MAX_PLANES] = {};
    gint stride[GST_VIDEO_MAX_PLANES] = {};
    gsize rows[GST_VIDEO_MAX_PLANES] = {};
    gsize rowBytes[GST_VIDEO_MAX_PLANES] = {};  // the image's bytes in a row
};

class SrcCaps {
public:
    // The order of a camera's caps.
    enum class Order {
        // The camera's own: its first format first, at its own rate first.
        Listed,
        // v4l2src's for a V4L2 device: pixel formats by v4l2src's rank (those of one rank the
        // driver's last first), each format's sizes largest first, the rates as the driver lists them.
        AsV4l2src,
    };
    // What fixed caps ask of the camera: an entry of its format list of their format and size, and
    // the frame interval of their rate (none when they give no rate).
    struct Choice {
        KvFormat format;
        std::optional<KvFrameInterval> interval;
    };

    // The sizes of each image format whose driver gives them as a stepwise or continuous range
    // (KvGetFrameSizes), by image format.
    using SizeRanges = std::map<int, KvFrameSizes>;

    // The caps every camera may offer (the pad template's).
    static GstCaps* Template();
    // The size ranges of the image formats of `formats` on `camera`.
    static SizeRanges RangesOf(const std::shared_ptr<KvCamera>& camera, const std::vector<KvFormat>& formats);
    // The formats of a camera's format entries (KvGetFormatEntries), in their order: its
    // KvGetFormatList.
    static std::vector<KvFormat> FormatsOf(const std::vector<KvFormatEntry>& entries);
    // The camera's caps: one structure per format and size of `entries` (its KvGetFormatEntries)
    // that GStreamer has caps for (FourccCaps), in `order`, each with the rates the camera gives
    // for it (the entries' intervals, else KvGetFrameIntervals): a list of the driver's discrete
    // intervals, every step of a stepwise range (a range when the steps are too many), a range
    // for a continuous one; the entries' whole rates when the camera gives no intervals. A camera
    // whose pixels are not square has their aspect in each. A format whose sizes are a range (in
    // `ranges`, RangesOf) has its width and height as ranges, as v4l2src gives them (with the
    // driver's step), at the rates of its listed size. The entries and ranges are read once by
    // the caller, as they are used again to choose a format. Transfer full.
    static GstCaps* Of(const std::shared_ptr<KvCamera>& camera, const std::vector<KvFormatEntry>& entries,
                       const SizeRanges& ranges, Order order = Order::Listed);
    // What fixed `caps` ask of a camera of `formats`; none when it has no entry of their format
    // and size, nor a range of `ranges` that holds the size.
    static std::optional<Choice> ChoiceOf(const GstCaps* caps, const std::vector<KvFormat>& formats,
                                          const SizeRanges& ranges = {});
    // The first entry of `formats` of the format and size of `structure` (its width and height
    // fixed); else, where `ranges` has the format's sizes as a range holding the size, the
    // format's first entry at that size; none when the camera has no such size.
    static std::optional<KvFormat> FirstEntryOf(const GstStructure* structure, const std::vector<KvFormat>& formats,
                                                const SizeRanges& ranges = {});
    // The packed layout of a raw frame of `info`.
    static FrameLayout PackedLayout(const GstVideoInfo& info);
    // The layout of a raw frame of `info` whose `planes` planes start at `offset` with rows
    // `stride` bytes apart; none when the planes are not those of `info` or a row is longer than
    // its stride.
    static std::optional<FrameLayout> LayoutOf(const GstVideoInfo& info, guint planes, const uint64_t* offset,
                                               const uint32_t* stride);
    // Whether `layout` is the one GStreamer assumes for `info` where no video meta says otherwise.
    static bool IsDefault(const FrameLayout& layout, const GstVideoInfo& info);
    // Adds a video meta describing `layout` to `buffer`.
    static void Describe(GstBuffer* buffer, const FrameLayout& layout, const GstVideoInfo& info);
    // A new buffer holding the frame of `packed` (in `layout`) in the layout GStreamer assumes for
    // `info`, for a downstream that reads no video meta; null when `packed` is too short or cannot
    // be read. Transfer full.
    static GstBuffer* Unpacked(GstBuffer* packed, const FrameLayout& layout, const GstVideoInfo& info);
};

}  // namespace kavelo
