// The frame intervals of one image format and frame size, asked of a V4L2 capture node.
#pragma once

#include "KvStreamApi.h"
#include "KvTypes.h"

// Fills `intervals` with what VIDIOC_ENUM_FRAMEINTERVALS answers for the first pixel format of the
// node whose image format is `format.format` and that knows the size `format.width` x
// `format.height`: the discrete list in the driver's order, or the stepwise or continuous range.
// 0; -1 with the reason logged when no pixel format of the node has that size, or when the node
// answers an error other than the end of a list.
int ListV4L2FrameIntervals(int fd, const KvFormat& format, KvFrameIntervals& intervals);

// As ListV4L2FrameIntervals, without a report when no pixel format of the node has the size or the
// node's pixel formats cannot be listed (an error of the interval enumeration itself is logged):
// for callers to whom intervals the node does not give are no fault.
int FindV4L2FrameIntervals(int fd, const KvFormat& format, KvFrameIntervals& intervals);
