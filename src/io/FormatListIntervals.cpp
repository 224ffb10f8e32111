/*
 * Builds discrete intervals from the format list alone: each entry with the same image format,
 * width and height adds 1/framerate, duplicates included, and an empty result is logged and
 * returns -1.
 */
#include "io/FormatListIntervals.h"

#include "foundation/KvLogger.h"
#include "io/CaptureFormat.h"

int FrameIntervalsOfFormatList(const std::vector<KvFormat>& formats, const KvFormat& format,
                               KvFrameIntervals& intervals)
{
    intervals = KvFrameIntervals{};
    for (const KvFormat& entry : formats) {
        if (entry.format == format.format && entry.width == format.width && entry.height == format.height)
            intervals.discrete.push_back({1, entry.framerate});
    }
    if (!intervals.discrete.empty())
        return 0;
    KvLogger::error("[{}][{}] The camera has no image format {} at {}x{}", "GetFrameIntervals", __LINE__,
                    ImageFormatName(format.format), format.width, format.height);
    return -1;
}
