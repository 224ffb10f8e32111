/*
 * Chooses and checks frame intervals against what a camera offers, comparing fractions exactly by
 * cross-multiplying in 128 bits. CaptureIntervalOf and CaptureIntervalOfNode pick the interval a
 * capture asks for; OfferedInterval tests a requested interval against a discrete list or a range.
 */
#include "io/CaptureInterval.h"

#include <cstdint>
#include <limits>

#include "io/V4L2FrameIntervals.h"

namespace {

// An interval GStreamer can carry as a rate: neither part 0, both within a signed int.
bool Usable(const KvFrameInterval& interval)
{
    // GStreamer fractions take ints, so each part must be nonzero and at most INT_MAX.
    constexpr uint32_t kLargest = static_cast<uint32_t>(std::numeric_limits<int>::max());
    return interval.numerator != 0 && interval.denominator != 0 && interval.numerator <= kLargest &&
           interval.denominator <= kLargest;
}

using Wide = unsigned __int128;

// a/b compared with c/d: negative, 0 or positive. Neither denominator is 0.
int Compare(const KvFrameInterval& x, const KvFrameInterval& y)
{
    // Cross-multiplied: a/b < c/d exactly when a*d < c*b, as both denominators are positive.
    const Wide left = static_cast<Wide>(x.numerator) * y.denominator;
    const Wide right = static_cast<Wide>(y.numerator) * x.denominator;
    return left < right ? -1 : (left > right ? 1 : 0);
}

bool Whole(const KvFrameInterval& interval) { return interval.numerator != 0 && interval.denominator != 0; }

// Whether `asked` = min + k * step for a whole k.
bool OnStep(const KvFrameIntervals& range, const KvFrameInterval& asked)
{
    // A range whose step has a zero part accepts every interval between its bounds.
    if (!Whole(range.step))
        return true;
    // (a/b - c/d) / (e/f) = (a*d - c*b) * f / (b*d*e): whole when b*d*e divides (a*d - c*b) * f.
    const Wide difference = static_cast<Wide>(asked.numerator) * range.min.denominator -
                            static_cast<Wide>(range.min.numerator) * asked.denominator;
    // The subtraction needs asked to be at least min, which OfferedInterval checks first. Example:
    // min 1/30, step 1/30, asked 1/15 give difference 30-15=15, divisor 15*30*1=450, and 15*30 %
    // 450 = 0, on a step; asked 1/20 gives 10*30=300, no multiple of 600, half a step.
    const Wide divisor = static_cast<Wide>(asked.denominator) * range.min.denominator * range.step.numerator;
    const Wide reduced = difference % divisor;
    return (reduced * range.step.denominator) % divisor == 0;
}

}  // namespace

KvFrameInterval CaptureIntervalOf(const KvFormat& format, const KvFrameIntervals& offered)
{
    const KvFrameInterval whole{1, format.framerate};
    if (offered.type != KV_FRAME_INTERVAL_DISCRETE)
        return whole;
    const KvFrameInterval* first = nullptr;
    for (const KvFrameInterval& interval : offered.discrete) {
        // Integer division rounds the rate down as the format list does: 30000/1001 gives 29, 25/2
        // gives 12.
        if (!Usable(interval) || interval.denominator / interval.numerator != format.framerate)
            continue;
        // An interval of exactly framerate frames per second (2/60 for 30) makes 1/framerate the
        // answer even after an earlier fractional match.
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

std::optional<KvFrameInterval> OfferedInterval(const KvFrameIntervals& offered, const KvFrameInterval& asked)
{
    if (!Whole(asked))
        return std::nullopt;
    if (offered.type == KV_FRAME_INTERVAL_DISCRETE) {
        for (const KvFrameInterval& interval : offered.discrete) {
            if (Whole(interval) && Compare(interval, asked) == 0)
                return interval;
        }
        return std::nullopt;
    }
    if (!Whole(offered.min) || !Whole(offered.max) || Compare(asked, offered.min) < 0 ||
        Compare(asked, offered.max) > 0)
        return std::nullopt;
    if (offered.type == KV_FRAME_INTERVAL_STEPWISE && !OnStep(offered, asked))
        return std::nullopt;
    return asked;
}
