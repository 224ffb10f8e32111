#include "io/V4L2FormatList.h"

#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "io/CaptureFormat.h"

namespace {

int Ioctl(int fd, unsigned long request, void* argument)
{
    int result;
    do {
        result = ioctl(fd, request, argument);
    } while (result == -1 && errno == EINTR);
    return result;
}

uint16_t FrameRate(const v4l2_fract& interval)
{
    if (interval.numerator == 0)
        return 0;
    return static_cast<uint16_t>(interval.denominator / interval.numerator);
}

void ListIntervals(int fd, uint32_t pixelFormat, uint32_t width, uint32_t height, KV_IMAGE_FORMAT format,
                   std::vector<KvFormat>& formats)
{
    for (uint32_t index = 0;; ++index) {
        v4l2_frmivalenum interval;
        std::memset(&interval, 0, sizeof(interval));
        interval.index = index;
        interval.pixel_format = pixelFormat;
        interval.width = width;
        interval.height = height;
        if (Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0)
            return;
        // For stepwise and continuous intervals the first fraction is the shortest interval.
        KvFormat entry;
        entry.reserved = 0;
        entry.width = static_cast<uint16_t>(width);
        entry.height = static_cast<uint16_t>(height);
        entry.framerate = FrameRate(interval.discrete);
        entry.format = format;
        formats.push_back(entry);
    }
}

void ListSizes(int fd, uint32_t pixelFormat, std::vector<KvFormat>& formats)
{
    const KV_IMAGE_FORMAT format = ImageFormatFromFourcc(pixelFormat);
    for (uint32_t index = 0;; ++index) {
        v4l2_frmsizeenum size;
        std::memset(&size, 0, sizeof(size));
        size.index = index;
        size.pixel_format = pixelFormat;
        if (Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
            return;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE)
            ListIntervals(fd, pixelFormat, size.discrete.width, size.discrete.height, format, formats);
        else
            ListIntervals(fd, pixelFormat, size.stepwise.max_width, size.stepwise.max_height, format, formats);
    }
}

}  // namespace

int ListV4L2Formats(int fd, std::vector<KvFormat>& formats)
{
    formats.clear();
    v4l2_capability capability;
    std::memset(&capability, 0, sizeof(capability));
    if (Ioctl(fd, VIDIOC_QUERYCAP, &capability) != 0 || capability.capabilities == 0)
        return -1;
    const uint32_t bufferType = (capability.capabilities & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
                                    ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
                                    : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    for (uint32_t index = 0;; ++index) {
        v4l2_fmtdesc description;
        std::memset(&description, 0, sizeof(description));
        description.index = index;
        description.type = bufferType;
        if (Ioctl(fd, VIDIOC_ENUM_FMT, &description) != 0)
            return errno == EINVAL ? 0 : -1;
        ListSizes(fd, description.pixelformat, formats);
    }
}
