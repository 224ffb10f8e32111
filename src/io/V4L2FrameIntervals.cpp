#include "io/V4L2FrameIntervals.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "foundation/KvLogger.h"
#include "io/CaptureFormat.h"
#include "io/RetryIoctl.h"
#include "io/V4L2FormatList.h"

namespace {

// What asking one pixel format for its intervals came to.
enum class Answer { kFound, kNoSuchSize, kError };

KvFrameInterval Fraction(const v4l2_fract& fraction) { return {fraction.numerator, fraction.denominator}; }

Answer AskIntervals(int fd, uint32_t pixelFormat, const KvFormat& format, KvFrameIntervals& intervals)
{
    for (uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval;
        std::memset(&interval, 0, sizeof(interval));
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = format.width;
        interval.height = format.height;
        if (RetryIoctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0) {
            if (errno != EINVAL) {
                KvLogger::error("[{}][{}] Failed to list the frame intervals of {}x{}: {}", "GetFrameIntervals",
                                __LINE__, format.width, format.height, std::strerror(errno));
                return Answer::kError;
            }
            // EINVAL ends the list; at the first index it means the format has no such size.
            return index == 0 ? Answer::kNoSuchSize : Answer::kFound;
        }
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
            intervals.discrete.push_back(Fraction(interval.discrete));
            continue;
        }
        intervals.type = interval.type == V4L2_FRMIVAL_TYPE_CONTINUOUS ? KV_FRAME_INTERVAL_CONTINUOUS
                                                                          : KV_FRAME_INTERVAL_STEPWISE;
        intervals.discrete.clear();
        intervals.min = Fraction(interval.stepwise.min);
        intervals.max = Fraction(interval.stepwise.max);
        intervals.step = Fraction(interval.stepwise.step);
        return Answer::kFound;
    }
}

// The intervals of the first pixel format of the node with that image format and size;
// `walked` receives what the walk over the pixel formats answered. An image format of one pixel
// format asks that pixel format straight away, without listing the node's pixel formats (some
// eighty on a generic camera, for each size asked); only when it has no such size does the walk
// tell why.
Answer WalkIntervals(int fd, const KvFormat& format, KvFrameIntervals& intervals, int& walked)
{
    intervals = KvFrameIntervals{};
    walked = 0;
    if (const uint32_t pixelFormat = OwnPixelFormatOf(format.format)) {
        const Answer direct = AskIntervals(fd, pixelFormat, format, intervals);
        if (direct != Answer::kFound)
            intervals = KvFrameIntervals{};
        if (direct != Answer::kNoSuchSize)
            return direct;
    }
    Answer answer = Answer::kNoSuchSize;
    walked = ForEachPixelFormat(fd, [&](uint32_t pixelFormat) {
        if (answer != Answer::kNoSuchSize || ImageFormatFromFourcc(pixelFormat) != format.format)
            return;
        answer = AskIntervals(fd, pixelFormat, format, intervals);
        if (answer != Answer::kFound)
            intervals = KvFrameIntervals{};
    });
    return answer;
}

}  // namespace

int ListV4L2FrameIntervals(int fd, const KvFormat& format, KvFrameIntervals& intervals)
{
    int walked = 0;
    const Answer answer = WalkIntervals(fd, format, intervals, walked);
    if (answer == Answer::kFound)
        return 0;
    if (answer == Answer::kNoSuchSize) {
        if (walked != 0)
            KvLogger::error("[{}][{}] Failed to list the pixel formats of the capture node: {}", "GetFrameIntervals",
                            __LINE__, std::strerror(errno));
        // A size off the driver's range of sizes is logged with the range by the check.
        else if (CheckV4L2FrameSize(fd, format, "GetFrameIntervals") == 0)
            KvLogger::error("[{}][{}] The camera has no image format {} at {}x{}", "GetFrameIntervals", __LINE__,
                            ImageFormatName(format.format), format.width, format.height);
    }
    return -1;
}

int FindV4L2FrameIntervals(int fd, const KvFormat& format, KvFrameIntervals& intervals)
{
    int walked = 0;
    return WalkIntervals(fd, format, intervals, walked) == Answer::kFound ? 0 : -1;
}
