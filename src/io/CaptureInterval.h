// The frame interval a capture asks a camera for: the driver's own interval of the entry of the
// format list that was chosen, so that a rate that is no whole number (29.97, 12.5 fps) is asked
// for as the driver gives it, not as the entry's whole frames per second.
#pragma once

#include <optional>

#include "KvStreamApi.h"
#include "KvTypes.h"

// The interval of the list entry `format` among the intervals the camera gives for its image
// format and size (`offered`): for a discrete list 1/framerate where the list has that interval,
// else the first interval of the list whose rate, rounded down as the format list rounds it, is
// the entry's framerate (1001/30000 for an entry of 29 fps, 2/25 for one of 12). For a range, or a
// list without such an interval, 1/framerate: the entry's rate as it stands.
KvFrameInterval CaptureIntervalOf(const KvFormat& format, const KvFrameIntervals& offered);

// CaptureIntervalOf among the intervals the V4L2 capture node `fd` gives for the format and size;
// 1/framerate when it gives none (an unknown size is no fault here, and is not logged).
KvFrameInterval CaptureIntervalOfNode(int fd, const KvFormat& format);

// The interval of `offered` that is `asked` (as a value: 2/50 is 1/25): for a discrete list the
// driver's own fraction; for a range `asked` itself when it lies within it (a stepwise range: on
// one of its steps). Empty when the camera does not offer it, or `asked` has a zero part.
std::optional<KvFrameInterval> OfferedInterval(const KvFrameIntervals& offered, const KvFrameInterval& asked);
