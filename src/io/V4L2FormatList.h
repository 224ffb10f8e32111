// The walk over a V4L2 capture node's pixel formats, frame sizes and frame intervals that yields
// a camera's format list.
#pragma once

#include <linux/videodev2.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "KvStreamApi.h"
#include "KvTypes.h"

// Empties `formats`, then appends one entry per (pixel format, frame size, frame interval) in the
// driver's order; a pixel format the library has no name for is passed through by its fourcc
// (ImageFormatFromFourcc). -1 when the capability query fails or reports no capabilities; otherwise 0 when
// the pixel-format enumeration ended with EINVAL, -1 when it ended with another error (the
// entries found so far stay).
//
// A stepwise or continuous frame size is listed once, at its maximum width and height. An
// interval with a zero numerator gives the frame rate 0.
int ListV4L2Formats(int fd, std::vector<KvFormat>& formats);

// As ListV4L2Formats, each entry with the driver's frame interval as it gives it (for a stepwise
// or continuous range, its shortest interval), a zero numerator or denominator included.
int ListV4L2FormatEntries(int fd, std::vector<KvFormatEntry>& entries);

// The entries of a format list whose intervals are not asked of a driver: 1/framerate each.
std::vector<KvFormatEntry> EntriesOfFormatList(const std::vector<KvFormat>& formats);

// Calls `onFormat` with each pixel format of the capture node, in the driver's order, on the
// buffer type its capabilities name (multi-planar capture when it has it). Results as
// ListV4L2Formats.
int ForEachPixelFormat(int fd, const std::function<void(uint32_t)>& onFormat);

// Frames per second of a frame interval, rounded down; 0 for an interval with a zero numerator.
uint16_t FrameRateOf(const v4l2_fract& interval);
