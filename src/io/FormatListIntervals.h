// The frame intervals a format list gives, where the driver is not asked for them.
#pragma once

#include <vector>

#include "KvStreamApi.h"
#include "KvTypes.h"

// Fills `intervals` with one discrete interval 1/framerate per entry of `formats` with the image
// format and frame size of `format`, in the list's order. 0, or -1 (logged) when none has them.
int FrameIntervalsOfFormatList(const std::vector<KvFormat>& formats, const KvFormat& format,
                               KvFrameIntervals& intervals);
