#include "io/V4L2FormatList.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "io/CaptureFormat.h"
#include "io/RetryIoctl.h"

namespace {

void ListIntervals(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height, KV_IMAGE_FORMAT format,
                   std::vector<KvFormatEntry>& entries)
{
    for (uint32_t index = 0;; ++index) {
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

void ListSizes(int fd, uint32_t pixelFormat, std::vector<KvFormatEntry>& entries)
{
    const KV_IMAGE_FORMAT format = ImageFormatFromFourcc(pixelFormat);
    for (uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size;
        std::memset(&size, 0, sizeof(size));
        size.index = index;
        size.pixel_format = pixelFormat;
        if (RetryIoctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
            return;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
            ListIntervals(fd, pixelFormat, size.discrete.width, size.discrete.height, format, entries);
        else
            ListIntervals(fd, pixelFormat, size.stepwise.max_width, size.stepwise.max_height, format, entries);
    }
}

}  // namespace

uint16_t FrameRateOf(const v4l2_fract& interval)
{
    // A driver may report an interval with a zero numerator; it has no rate.
    if (interval.numerator == 0)
        return 0;
    return static_cast<uint16_t>(interval.denominator / interval.numerator);
}

int ForEachPixelFormat(int fd, const std::function<void(uint32_t)>& onFormat)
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
        onFormat(description.pixelformat);
    }
}

int ListV4L2FormatEntries(int fd, std::vector<KvFormatEntry>& entries)
{
    entries.clear();
    return ForEachPixelFormat(fd, [&](uint32_t pixelFormat) { ListSizes(fd, pixelFormat, entries); });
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
