// The one format an element streams, chosen among the caps it and downstream can both do. Without
// a choice downstream a generic camera streams what v4l2src would choose on the same device: the
// structures of the preferred size (downstream's first structure's size, else 3840 x 2160) first,
// then the others, each in the caps' order, at the rate nearest the preferred one (downstream's,
// else 120/1); the maker's cameras their first format at its own first rate. The fields v4l2src
// adds once the driver has answered (interlace-mode, colorimetry) come from the driver's answer
// for the format chosen.
#pragma once

#include <gst/gst.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "KaveloSDK.h"

namespace kavelo {

class SrcFixate {
public:
    // Takes a fixed structure the camera may stream: true when it does (its driver's fields added).
    using Accept = std::function<bool(GstStructure*)>;

    // v4l2src's choice among `caps` (transfer full), `preference` downstream's first structure
    // (or none): the first choice `accept` takes, fixed; null when it takes none. Transfer full.
    static GstCaps* LikeV4l2src(GstCaps* caps, const GstStructure* preference, const Accept& accept);
    // The camera's first format at its own rate: the first structure of `caps` (transfer full),
    // at the size of the camera's first format where it may be, at the rate the camera lists first
    // for that format and size. Transfer full.
    static GstCaps* FirstFormat(GstCaps* caps, const std::vector<KvFormat>& formats);
    // Adds the interlace-mode and colorimetry of `details` (the driver's answer for the fixed
    // `structure`, of pixel format `fourcc`) where `structure` has none; false when it holds other ones.
    static bool WithDriverFields(GstStructure* structure, const KvFormatDetails& details, uint32_t fourcc);
};

}  // namespace kavelo
