#include "io/V4L2FormatList.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/KvLogger.h"
#include "io/CaptureFormat.h"
#include "io/RetryIoctl.h"

namespace {

void ListIntervals(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height, KV_IMAGE_FORMAT format,
                   std::vector<KvFormatEntry>& entries, size_t limit)
{
    for (uint32_t index = 0; entries.size() < limit; ++index) {
        v4l2_frmivalenum interval;
        std::memset(&interval, 0, sizeof(interval));
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = width;
        interval.height = height;
        if (RetryIoctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0)
            return;
        // For stepwise and continuous intervals the first fraction is the shortest interval.
        KvFormatEntry entry;
        entry.format.reserved = 0;
        entry.format.width = static_cast<uint16_t>(width);
        entry.format.height = static_cast<uint16_t>(height);
        entry.format.framerate = FrameRateOf(interval.discrete);
        entry.format.format = format;
        entry.interval = {interval.discrete.numerator, interval.discrete.denominator};
        entries.push_back(entry);
    }
}

KvFrameSizes RangeOf(const v4l2_frmsizeenum& size)
{
    KvFrameSizes sizes;
    sizes.type = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? KV_FRAME_SIZE_CONTINUOUS : KV_FRAME_SIZE_STEPWISE;
    sizes.min = {size.stepwise.min_width, size.stepwise.min_height};
    sizes.max = {size.stepwise.max_width, size.stepwise.max_height};
    // A continuous range takes every size: its step is one pixel, whatever the driver left there.
    sizes.step = sizes.type == KV_FRAME_SIZE_CONTINUOUS ? KvFrameSize{1, 1}
                                                         : KvFrameSize{size.stepwise.step_width, size.stepwise.step_height};
    return sizes;
}

// The size the driver answers VIDIOC_TRY_FMT with for the pixel format at `width` x `height`, on
// either capture buffer type; none when it answers neither.
bool TriedSize(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height, KvFrameSize& tried)
{
    for (const uint32_t type : {V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE}) {
        v4l2_format format;
        std::memset(&format, 0, sizeof(format));
        format.type = type;
        if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE) {
            format.fmt.pix.pixelformat = pixelFormat;
            format.fmt.pix.width = width;
            format.fmt.pix.height = height;
            format.fmt.pix.field = V4L2_FIELD_ANY;
        } else {
            format.fmt.pix_mp.pixelformat = pixelFormat;
            format.fmt.pix_mp.width = width;
            format.fmt.pix_mp.height = height;
            format.fmt.pix_mp.field = V4L2_FIELD_ANY;
        }
        if (RetryIoctl(fd, VIDIOC_TRY_FMT, &format) != 0)
            continue;
        tried = type == V4L2_BUF_TYPE_VIDEO_CAPTURE ? KvFrameSize{format.fmt.pix.width, format.fmt.pix.height}
                                                    : KvFrameSize{format.fmt.pix_mp.width, format.fmt.pix_mp.height};
        return true;
    }
    return false;
}

// The size of the driver's format in force (VIDIOC_G_FMT) on either capture buffer type; none
// when it answers neither.
bool CurrentSize(int fd, KvFrameSize& current)
{
    for (const uint32_t type : {V4L2_BUF_TYPE_VIDEO_CAPTURE, V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE}) {
        v4l2_format format;
        std::memset(&format, 0, sizeof(format));
        format.type = type;
        if (RetryIoctl(fd, VIDIOC_G_FMT, &format) != 0)
            continue;
        current = type == V4L2_BUF_TYPE_VIDEO_CAPTURE ? KvFrameSize{format.fmt.pix.width, format.fmt.pix.height}
                                                      : KvFrameSize{format.fmt.pix_mp.width, format.fmt.pix_mp.height};
        return true;
    }
    return false;
}

// The one size a range is listed at: what the driver delivers of the pixel format when asked for
// the size of its format in force (a TV input: its standard's picture, where its range reaches to
// 16384x8640 through a scaler); without one on the range, what it delivers when asked for the
// largest; the largest itself when it answers nothing on the range.
KvFrameSize ListedSizeOfRange(int fd, uint32_t pixelFormat, const KvFrameSizes& range)
{
    KvFrameSize current;
    KvFrameSize tried;
    if (CurrentSize(fd, current) && TriedSize(fd, pixelFormat, current.width, current.height, tried) &&
        FrameSizeOffered(range, tried.width, tried.height))
        return tried;
    if (TriedSize(fd, pixelFormat, range.max.width, range.max.height, tried) &&
        FrameSizeOffered(range, tried.width, tried.height))
        return tried;
    return range.max;
}

void ListSizes(int fd, uint32_t pixelFormat, std::vector<KvFormatEntry>& entries, size_t limit)
{
    const KV_IMAGE_FORMAT format = ImageFormatFromFourcc(pixelFormat);
    for (uint32_t index = 0; entries.size() < limit; ++index) {
        v4l2_frmsizeenum size;
        std::memset(&size, 0, sizeof(size));
        size.index = index;
        size.pixel_format = pixelFormat;
        if (RetryIoctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
            return;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            ListIntervals(fd, pixelFormat, size.discrete.width, size.discrete.height, format, entries, limit);
        } else {
            const KvFrameSize listed = ListedSizeOfRange(fd, pixelFormat, RangeOf(size));
            ListIntervals(fd, pixelFormat, listed.width, listed.height, format, entries, limit);
        }
    }
}

// The pixel formats the library names; each is the only one of its image format.
constexpr uint32_t kNamedPixelFormats[] = {
    V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_NV12,  V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_ABGR32,
    V4L2_PIX_FMT_XBGR32, V4L2_PIX_FMT_BGR24,  V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_RGB24,
};
// Below this a value is no fourcc: four printable characters are at least four spaces.
constexpr uint32_t kLowestFourcc = 0x20202020;

// The node's first pixel format of the image format, 0 when it has none; `walked` receives what
// the walk over the node's pixel formats answered, 0 when there was none. The image format's own
// pixel format is asked for its first size straight away: a generic camera lists some eighty
// pixel formats, which would otherwise be walked for every question about one of them.
uint32_t PixelFormatOnNode(int fd, KV_IMAGE_FORMAT format, int& walked)
{
    walked = 0;
    if (const uint32_t own = OwnPixelFormatOf(format)) {
        v4l2_frmsizeenum size;
        std::memset(&size, 0, sizeof(size));
        size.pixel_format = own;
        if (RetryIoctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0)
            return own;
    }
    uint32_t found = 0;
    walked = ForEachPixelFormat(fd, [&](uint32_t pixelFormat) {
        if (found == 0 && ImageFormatFromFourcc(pixelFormat) == format)
            found = pixelFormat;
    });
    return found;
}

}  // namespace

uint32_t OwnPixelFormatOf(KV_IMAGE_FORMAT format)
{
    for (uint32_t pixelFormat : kNamedPixelFormats)
        if (ImageFormatFromFourcc(pixelFormat) == format)
            return pixelFormat;
    // A pixel format passed through by its own fourcc.
    const auto own = static_cast<uint32_t>(format);
    return own >= kLowestFourcc && ImageFormatFromFourcc(own) == format ? own : 0;
}

uint16_t FrameRateOf(const v4l2_fract& interval)
{
    // A driver may report an interval with a zero numerator; it has no rate.
    if (interval.numerator == 0)
        return 0;
    return static_cast<uint16_t>(interval.denominator / interval.numerator);
}

int ForEachPixelFormat(int fd, const std::function<void(uint32_t)>& onFormat)
{
    return ForEachPixelFormatWhile(fd, [&onFormat](uint32_t pixelFormat) {
        onFormat(pixelFormat);
        return true;
    });
}

int ForEachPixelFormatWhile(int fd, const std::function<bool(uint32_t)>& onFormat)
{
    v4l2_capability capability;
    std::memset(&capability, 0, sizeof(capability));
    if (RetryIoctl(fd, VIDIOC_QUERYCAP, &capability) != 0 || capability.capabilities == 0)
        return -1;
    const uint32_t bufferType = (capability.capabilities & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
                                    ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
                                    : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description;
        std::memset(&description, 0, sizeof(description));
        description.index = index;
        description.type = bufferType;
        if (RetryIoctl(fd, VIDIOC_ENUM_FMT, &description) != 0)
            return errno == EINVAL ? 0 : -1;
        if (!onFormat(description.pixelformat))
            return 0;
    }
}

int ListV4L2FormatEntries(int fd, std::vector<KvFormatEntry>& entries, size_t limit)
{
    entries.clear();
    if (limit == 0)
        return 0;
    return ForEachPixelFormatWhile(fd, [&](uint32_t pixelFormat) {
        ListSizes(fd, pixelFormat, entries, limit);
        return entries.size() < limit;
    });
}

int ListV4L2Formats(int fd, std::vector<KvFormat>& formats)
{
    std::vector<KvFormatEntry> entries;
    const int result = ListV4L2FormatEntries(fd, entries);
    formats.clear();
    formats.reserve(entries.size());
    for (const KvFormatEntry& entry : entries)
        formats.push_back(entry.format);
    return result;
}

std::vector<KvFormatEntry> EntriesOfFormatList(const std::vector<KvFormat>& formats)
{
    std::vector<KvFormatEntry> entries;
    entries.reserve(formats.size());
    for (const KvFormat& format : formats)
        entries.push_back({format, KvFrameInterval{1, format.framerate}});
    return entries;
}

namespace {

// Whether `value` lies from `min` to `max` a whole number of `step`s from `min` (any step of 0
// taken as 1, as a driver that leaves it empty means).
bool OnSteps(uint32_t value, uint32_t min, uint32_t max, uint32_t step)
{
    if (value < min || value > max)
        return false;
    return step <= 1 || (value - min) % step == 0;
}

std::string SizeText(const KvFrameSize& size)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

int ListV4L2FrameSizes(int fd, KV_IMAGE_FORMAT format, KvFrameSizes& sizes, const char* function)
{
    sizes = KvFrameSizes{};
    int walked = 0;
    const uint32_t found = PixelFormatOnNode(fd, format, walked);
    if (found == 0) {
        if (walked != 0)
            KvLogger::error("[{}][{}] Failed to list the pixel formats of the capture node: {}", function, __LINE__,
                            std::strerror(errno));
        else
            KvLogger::error("[{}][{}] The camera has no image format {}", function, __LINE__, ImageFormatName(format));
        return -1;
    }
    for (uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size;
        std::memset(&size, 0, sizeof(size));
        size.index = index;
        size.pixel_format = found;
        if (RetryIoctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0) {
            if (errno == EINVAL && index > 0)
                return 0;
            KvLogger::error("[{}][{}] Failed to list the frame sizes of {}: {}", function, __LINE__,
                            ImageFormatName(format), std::strerror(errno));
            sizes = KvFrameSizes{};
            return -1;
        }
        if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) {
            // A range comes alone, at index 0.
            sizes = RangeOf(size);
            return 0;
        }
        sizes.discrete.push_back({size.discrete.width, size.discrete.height});
    }
}

int FrameSizesOfFormatList(const std::vector<KvFormat>& formats, KV_IMAGE_FORMAT format, KvFrameSizes& sizes,
                           const char* function)
{
    sizes = KvFrameSizes{};
    for (const KvFormat& entry : formats) {
        if (entry.format != format || FrameSizeOffered(sizes, entry.width, entry.height))
            continue;
        sizes.discrete.push_back({entry.width, entry.height});
    }
    if (!sizes.discrete.empty())
        return 0;
    KvLogger::error("[{}][{}] The camera has no image format {}", function, __LINE__, ImageFormatName(format));
    return -1;
}

bool FrameSizeOffered(const KvFrameSizes& sizes, uint32_t width, uint32_t height)
{
    if (sizes.type == KV_FRAME_SIZE_DISCRETE)
        return std::any_of(sizes.discrete.begin(), sizes.discrete.end(), [&](const KvFrameSize& size) {
            return size.width == width && size.height == height;
        });
    return OnSteps(width, sizes.min.width, sizes.max.width, sizes.step.width) &&
           OnSteps(height, sizes.min.height, sizes.max.height, sizes.step.height);
}

std::string FrameSizesText(const KvFrameSizes& sizes)
{
    if (sizes.type == KV_FRAME_SIZE_CONTINUOUS)
        return "continuous " + SizeText(sizes.min) + " to " + SizeText(sizes.max);
    if (sizes.type == KV_FRAME_SIZE_STEPWISE)
        return "stepwise " + SizeText(sizes.min) + " to " + SizeText(sizes.max) + " step " + SizeText(sizes.step);
    std::string text;
    for (const KvFrameSize& size : sizes.discrete)
        text += (text.empty() ? "" : ", ") + SizeText(size);
    return text;
}

int CheckV4L2FrameSize(int fd, const KvFormat& format, const char* function)
{
    KvFrameSizes sizes;
    // Quietly: a node that cannot say leaves the size to the driver, as a discrete list does.
    int walked = 0;
    const uint32_t found = PixelFormatOnNode(fd, format.format, walked);
    if (found == 0)
        return 0;
    v4l2_frmsizeenum size;
    std::memset(&size, 0, sizeof(size));
    size.pixel_format = found;
    if (RetryIoctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0 || size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
        return 0;
    sizes = RangeOf(size);
    if (FrameSizeOffered(sizes, format.width, format.height))
        return 0;
    KvLogger::error("[{}][{}] The camera has no size {}x{} of {}: it takes {}", function, __LINE__, format.width,
                    format.height, ImageFormatName(format.format), FrameSizesText(sizes));
    return -1;
}
