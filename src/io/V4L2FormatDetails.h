// How a V4L2 capture node would deliver one format: its VIDIOC_TRY_FMT answer and the pixel aspect
// of VIDIOC_CROPCAP, asked without changing the node's format.
#pragma once

#include <cstddef>

#include "KvStreamApi.h"
#include "KvTypes.h"

// What a node without a driver to ask gives: progressive frames (V4L2_FIELD_NONE), the default
// colorimetry (all 0), square pixels and the line and frame sizes the library computes.
KvFormatDetails ComputedFormatDetails(const KvFormat& format);

// Asks the capture node `fd` (single- or multi-planar, as its capabilities say) for `format`: the
// pixel format, field, colorimetry, bytes per line (of the first plane) and image size (of all
// planes) of its TRY_FMT answer, the pixel aspect of its CROPCAP answer (1/1 when it has none or
// answers 0/0). A node whose driver does not know TRY_FMT (ENOTTY) answers the computed details.
// 0; -1 with the reason logged (under "GetFormatDetails") when the node is no capture node or the
// driver answers an error.
int TryV4L2FormatDetails(int fd, const KvFormat& format, KvFormatDetails& details);

// The room one frame of `format` needs: FrameSizeOf for a named format; for a passed-through one
// the driver's image size when the node `fd` gives one larger.
size_t FrameRoomOfNode(int fd, const KvFormat& format);
