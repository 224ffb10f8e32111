#include "io/CaptureInterval.h"

#include <cstdint>
#include <limits>

#include "io/V4L2FrameIntervals.h"

namespace {

// An interval GStreamer can carry as a rate: neither part 0, both within a signed int.
bool Usable(const KvFrameInterval& interval)
{
    constexpr uint32_t kLargest = static_cast<uint32_t>(std::numeric_limits<int>::max());
    return interval.numerator != 0 && interval.denominator != 0 && interval.numerator <= kLargest &&
           interval.denominator <= kLargest;
}

}  // namespace

KvFrameInterval CaptureIntervalOf(const KvFormat& format, const KvFrameIntervals& offered)
{
    const KvFrameInterval whole{1, format.framerate};
    if (offered.type != KV_FRAME_INTERVAL_DISCRETE)
        return whole;
    const KvFrameInterval* first = nullptr;
    for (const KvFrameInterval& interval : offered.discrete) {
        if (!Usable(interval) || interval.denominator / interval.numerator != format.framerate)
            continue;
        if (interval.denominator % interval.numerator == 0)
            return whole;
        if (!first)
            first = &interval;
    }
    return first ? *first : whole;
}

KvFrameInterval CaptureIntervalOfNode(int fd, const KvFormat& format)
{
    KvFrameIntervals offered;
    if (FindV4L2FrameIntervals(fd, format, offered) != 0)
        return KvFrameInterval{1, format.framerate};
    return CaptureIntervalOf(format, offered);
}
