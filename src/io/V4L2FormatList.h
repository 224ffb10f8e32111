// The walk over a V4L2 capture node's pixel formats, frame sizes and frame intervals that yields
// a camera's format list.
#pragma once

#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "KvStreamApi.h"
#include "KvTypes.h"

// Empties `formats`, then appends one entry per (pixel format, frame size, frame interval) in the
// driver's order; a pixel format the library has no name for is passed through by its fourcc
// (ImageFormatFromFourcc). -1 when the capability query fails or reports no capabilities; otherwise 0 when
// the pixel-format enumeration ended with EINVAL, -1 when it ended with another error (the
// entries found so far stay).
//
// A stepwise or continuous range of frame sizes is listed once, with the intervals of one size of
// it: the size the driver answers VIDIOC_TRY_FMT with for the pixel format at the size of its
// format in force (VIDIOC_G_FMT); failing that, at the range's largest; failing that, the largest. An interval with a zero numerator gives
// the frame rate 0.
int ListV4L2Formats(int fd, std::vector<KvFormat>& formats);

// As ListV4L2Formats, each entry with the driver's frame interval as it gives it (for a stepwise
// or continuous range, its shortest interval), a zero numerator or denominator included. With a
// `limit`, the first `limit` entries only: the driver is asked no further than they reach (0 when
// they are found, or the list ends before).
int ListV4L2FormatEntries(int fd, std::vector<KvFormatEntry>& entries, size_t limit = SIZE_MAX);

// The entries of a format list whose intervals are not asked of a driver: 1/framerate each.
std::vector<KvFormatEntry> EntriesOfFormatList(const std::vector<KvFormat>& formats);

// Calls `onFormat` with each pixel format of the capture node, in the driver's order, on the
// buffer type its capabilities name (multi-planar capture when it has it). Results as
// ListV4L2Formats.
int ForEachPixelFormat(int fd, const std::function<void(uint32_t)>& onFormat);
// As ForEachPixelFormat, until `onFormat` answers false (0 then).
int ForEachPixelFormatWhile(int fd, const std::function<bool(uint32_t)>& onFormat);

// The one pixel format of the image format, which a node can be asked about directly: a pixel
// format the library names (the only one of its image format), or one passed through by its own
// fourcc; 0 when the image format stands for none or several.
uint32_t OwnPixelFormatOf(KV_IMAGE_FORMAT format);

// Frames per second of a frame interval, rounded down; 0 for an interval with a zero numerator.
uint16_t FrameRateOf(const v4l2_fract& interval);

// The frame sizes of the node's first pixel format of the image format `format`, as its driver
// gives them (VIDIOC_ENUM_FRAMESIZES): a discrete list in its order, or the stepwise or continuous
// range. 0; -1 with the reason logged under `function` when the node has no such pixel format,
// gives it no sizes, or answers an error.
int ListV4L2FrameSizes(int fd, KV_IMAGE_FORMAT format, KvFrameSizes& sizes, const char* function);

// The frame sizes of a format list whose driver is not asked: each size of an entry of the image
// format `format`, once, in the list's order. 0, or -1 (logged under `function`) when none has it.
int FrameSizesOfFormatList(const std::vector<KvFormat>& formats, KV_IMAGE_FORMAT format, KvFrameSizes& sizes,
                           const char* function);

// Whether `width` x `height` is one of `sizes`: in the discrete list, or within the range (for a
// stepwise one, a whole number of steps from its smallest in each direction).
bool FrameSizeOffered(const KvFrameSizes& sizes, uint32_t width, uint32_t height);

// `sizes` as a reader is told them: "640x480, 1280x720", "stepwise 16x16 to 16384x8640 step 2x2",
// "continuous 16x16 to 1920x1080".
std::string FrameSizesText(const KvFrameSizes& sizes);

// Before a capture of `format` is set up on the node: -1, with the sizes the driver offers logged
// under `function`, when the driver gives the image format's sizes as a range that `format`'s size
// is not on. 0 otherwise (a discrete size is left to the driver, as is a node that cannot say).
int CheckV4L2FrameSize(int fd, const KvFormat& format, const char* function);
