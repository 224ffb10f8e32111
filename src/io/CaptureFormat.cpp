#include "io/CaptureFormat.h"

#include <linux/videodev2.h>

KV_IMAGE_FORMAT ImageFormatFromFourcc(uint32_t fourcc)
{
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        return KV_IMAGE_FORMAT_YUY2;
    case V4L2_PIX_FMT_UYVY:
        return KV_IMAGE_FORMAT_UYVY;
    case V4L2_PIX_FMT_NV12:
        return KV_IMAGE_FORMAT_NV12;
    case V4L2_PIX_FMT_MJPEG:
        return KV_IMAGE_FORMAT_MJPG;
    case V4L2_PIX_FMT_ABGR32:
        return KV_IMAGE_FORMAT_BGRA;
    case V4L2_PIX_FMT_XBGR32:
        return KV_IMAGE_FORMAT_BGRX;
    case V4L2_PIX_FMT_BGR24:
        return KV_IMAGE_FORMAT_BGR;
    case V4L2_PIX_FMT_RGB565:
        return KV_IMAGE_FORMAT_RGB16;
    case V4L2_PIX_FMT_RGB24:
        return KV_IMAGE_FORMAT_RGB;
    default:
        return KV_IMAGE_FORMAT_NONE;
    }
}

const char* GstFormatName(KV_IMAGE_FORMAT format)
{
    switch (format) {
    case KV_IMAGE_FORMAT_YUY2:
        return "YUY2";
    case KV_IMAGE_FORMAT_NV12:
        return "NV12";
    case KV_IMAGE_FORMAT_MJPG:
        return "MJPG";
    case KV_IMAGE_FORMAT_BGRA:
        return "BGRA";
    case KV_IMAGE_FORMAT_BGRX:
        return "BGRx";
    case KV_IMAGE_FORMAT_BGR:
        return "BGR";
    case KV_IMAGE_FORMAT_RGB16:
        return "RGB16";
    case KV_IMAGE_FORMAT_RGB:
        return "RGB";
    default:
        return "UYVY";
    }
}

GstCaps* CreateFormatCaps(const KvFormat& format)
{
    return CreateFormatCaps(format, KvFrameInterval{1, format.framerate});
}

GstCaps* CreateFormatCaps(const KvFormat& format, const KvFrameInterval& interval)
{
    const int width = format.width;
    const int height = format.height;
    const int frames = static_cast<int>(interval.denominator);
    const int seconds = static_cast<int>(interval.numerator);
    if (format.format == KV_IMAGE_FORMAT_MJPG) {
        return gst_caps_new_simple("image/jpeg", "width", G_TYPE_INT, width, "height", G_TYPE_INT, height,
                                   "framerate", GST_TYPE_FRACTION, frames, seconds, nullptr);
    }
    return gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, GstFormatName(format.format), "width",
                               G_TYPE_INT, width, "height", G_TYPE_INT, height, "framerate", GST_TYPE_FRACTION,
                               frames, seconds, nullptr);
}

size_t FrameSizeOf(const KvFormat& format)
{
    const size_t width = format.width;
    const size_t height = format.height;
    switch (format.format) {
    case KV_IMAGE_FORMAT_RGB16:
        return width * height * 2;
    case KV_IMAGE_FORMAT_NV12:
        return width * height + ((width + 1) / 2) * ((height + 1) / 2) * 2;
    case KV_IMAGE_FORMAT_BGRA:
    case KV_IMAGE_FORMAT_BGRX:
        return width * height * 4;
    case KV_IMAGE_FORMAT_BGR:
    case KV_IMAGE_FORMAT_RGB:
        return width * height * 3;
    case KV_IMAGE_FORMAT_MJPG:
        return width * height * 2;
    default:  // YUY2, UYVY, and NONE or unknown values, which are captured as UYVY
        return ((width + 1) / 2) * 4 * height;
    }
}

size_t PackedFrameSizeOf(const KvFormat& format)
{
    return format.format == KV_IMAGE_FORMAT_MJPG ? 0 : FrameSizeOf(format);
}
