/*
 * Finds the layout a capture node's driver would give a format. It asks the driver to try the
 * format with VIDIOC_TRY_FMT on the node's single- or multi-planar capture type, then reads back
 * the line pitch, image size, field and colour fields. The pixel aspect comes from VIDIOC_CROPCAP.
 * TRY_FMT only tests, so the node's current format is not changed. Where the driver has no
 * TRY_FMT, the details are computed from the format alone. FrameRoomOfNode uses the same query
 * without logging, to size a passed-through format's frame.
 */
#include "io/V4L2FormatDetails.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "foundation/KvLogger.h"
#include "io/CaptureFormat.h"
#include "io/RetryIoctl.h"

namespace {

constexpr const char* kFunction = "GetFormatDetails";

// The capture buffer type of the node, 0 when it is no capture node.
uint32_t CaptureBufferType(int fd)
{
    v4l2_capability capability;
    std::memset(&capability, 0, sizeof(capability));
    if (RetryIoctl(fd, VIDIOC_QUERYCAP, &capability) != 0)
        return 0;
    // The per-node device_caps are used where the driver fills them, since capabilities cover the
    // whole device.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                            : capability.capabilities;
    // Multi-planar is preferred when both bits are set.
    if (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    if (caps & V4L2_CAP_VIDEO_CAPTURE)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE;
    return 0;
}

// The fields the single- and the multi-planar format share.
template <typename PixFormat>
void TakeCommon(const PixFormat& pix, KvFormatDetails& details)
{
    details.fourcc = pix.pixelformat;
    details.field = pix.field;
    details.colorspace = pix.colorspace;
    details.ycbcrEncoding = pix.ycbcr_enc;
    details.quantization = pix.quantization;
    details.transferFunction = pix.xfer_func;
}

void TakeSinglePlane(const v4l2_pix_format& pix, KvFormatDetails& details)
{
    TakeCommon(pix, details);
    details.bytesPerLine = pix.bytesperline;
    details.sizeImage = pix.sizeimage;
}

void TakePlanes(const v4l2_pix_format_mplane& pix, KvFormatDetails& details)
{
    TakeCommon(pix, details);
    // The pitch comes from the first plane only, while sizeImage sums all planes; e.g. NV12M
    // 1920x1080 with planes of 2073600 and 1036800 bytes gives 3110400.
    details.bytesPerLine = pix.num_planes > 0 ? pix.plane_fmt[0].bytesperline : 0;
    details.sizeImage = 0;
    // Also bounded by VIDEO_MAX_PLANES, so a num_planes from the driver cannot index past
    // plane_fmt.
    for (unsigned plane = 0; plane < pix.num_planes && plane < VIDEO_MAX_PLANES; ++plane)
        details.sizeImage += pix.plane_fmt[plane].sizeimage;
}

// The pixel aspect of the node's cropping capabilities; 1/1 when it gives none.
KvFrameInterval PixelAspect(int fd, uint32_t bufferType)
{
    v4l2_cropcap cropcap;
    std::memset(&cropcap, 0, sizeof(cropcap));
    // Drivers answer CROPCAP for the single-planar type of a multi-planar node, and so the core
    // maps it; both are accepted.
    cropcap.type = bufferType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE ? static_cast<uint32_t>(V4L2_BUF_TYPE_VIDEO_CAPTURE)
                                                                    : bufferType;
    // A zero numerator or denominator gives no ratio, so it counts as none given.
    if (RetryIoctl(fd, VIDIOC_CROPCAP, &cropcap) != 0 || cropcap.pixelaspect.numerator == 0 ||
        cropcap.pixelaspect.denominator == 0)
        return {1, 1};
    return {cropcap.pixelaspect.numerator, cropcap.pixelaspect.denominator};
}

// Declared ahead so the functions below can call it; its definition follows in a second anonymous
// namespace of this file.
int TryDetails(int fd, const KvFormat& format, KvFormatDetails& details, bool report);

}  // namespace

KvFormatDetails ComputedFormatDetails(const KvFormat& format)
{
    KvFormatDetails details;
    // The fourcc of the format as it is captured, the same one TryDetails asks the driver for.
    details.fourcc = FourccOfImageFormat(CapturedImageFormat(format.format));
    details.field = V4L2_FIELD_NONE;
    details.pixelAspect = {1, 1};
    // With no driver to ask, the pitch is the packed line with no padding and the field is
    // progressive; colour fields keep the values KvFormatDetails starts with.
    details.bytesPerLine = static_cast<uint32_t>(PackedLineBytesOf(format));
    details.sizeImage = static_cast<uint32_t>(FrameSizeOf(format));
    return details;
}

int TryV4L2FormatDetails(int fd, const KvFormat& format, KvFormatDetails& details)
{
    return TryDetails(fd, format, details, true);
}

size_t FrameRoomOfNode(int fd, const KvFormat& format)
{
    const size_t computed = FrameSizeOf(format);
    // Only passed-through formats ask the driver; other formats, and a node that is not open (fd
    // below 0), take the computed size.
    if (!IsPassedThroughFormat(format.format) || fd < 0)
        return computed;
    // The driver's own size where it gives one: a node that does not answer leaves the computed one,
    // and the stream's start says what is wrong with the node.
    KvFormatDetails details;
    if (TryDetails(fd, format, details, false) != 0)
        return computed;
    // The larger of the two, so the driver can raise the room but never lower it; e.g. computed
    // 614400 and driver 655360 give 655360.
    return std::max<size_t>(computed, details.sizeImage);
}

namespace {

int TryDetails(int fd, const KvFormat& format, KvFormatDetails& details, bool report)
{
    // Reset first, so a failed call leaves no fields from an earlier one.
    details = KvFormatDetails{};
    const uint32_t bufferType = CaptureBufferType(fd);
    if (bufferType == 0) {
        if (report)
            KvLogger::error("[{}][{}] The camera has no V4L2 capture node to ask", kFunction, __LINE__);
        return -1;
    }
    v4l2_format asked;
    std::memset(&asked, 0, sizeof(asked));
    asked.type = bufferType;
    const uint32_t fourcc = FourccOfImageFormat(CapturedImageFormat(format.format));
    if (bufferType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE) {
        asked.fmt.pix_mp.width = format.width;
        asked.fmt.pix_mp.height = format.height;
        asked.fmt.pix_mp.pixelformat = fourcc;
        // FIELD_ANY lets the driver choose the field order, which it writes back.
        asked.fmt.pix_mp.field = V4L2_FIELD_ANY;
    } else {
        asked.fmt.pix.width = format.width;
        asked.fmt.pix.height = format.height;
        asked.fmt.pix.pixelformat = fourcc;
        asked.fmt.pix.field = V4L2_FIELD_ANY;
    }
    if (RetryIoctl(fd, VIDIOC_TRY_FMT, &asked) != 0) {
        // ENOTTY means the driver has no TRY_FMT. That is not an error: the computed details are
        // returned and the call succeeds.
        if (errno == ENOTTY) {
            details = ComputedFormatDetails(format);
            return 0;
        }
        // report is false when FrameRoomOfNode asks, so that caller's failures stay out of the
        // log.
        if (report)
            KvLogger::error("[{}][{}] The driver refused to try {} {}x{}: {}", kFunction, __LINE__,
                            ImageFormatName(format.format), format.width, format.height, std::strerror(errno));
        return -1;
    }
    if (bufferType == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE)
        TakePlanes(asked.fmt.pix_mp, details);
    else
        TakeSinglePlane(asked.fmt.pix, details);
    // Asked only after a successful try, using the same buffer type.
    details.pixelAspect = PixelAspect(fd, bufferType);
    return 0;
}

}  // namespace
