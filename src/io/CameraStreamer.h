// A camera's frame source, created when the camera opens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "KvStreamApi.h"
#include "KvTypes.h"
#include "io/V4L2FrameIntervals.h"

struct FrameStamp;

class CameraStreamer {
public:
    explicit CameraStreamer(cameraInfo info) : m_info(std::move(info)) {}
    virtual ~CameraStreamer() = default;
    CameraStreamer(const CameraStreamer&) = delete;
    CameraStreamer& operator=(const CameraStreamer&) = delete;

    // Copies the newest frame into `buffer`, which must hold one whole frame of the set format.
    virtual int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) = 0;
    virtual int GetImageFd(int* fd, uint16_t timeoutMs) { return KV_OTHER_ERROR; }
    virtual int ReleaseImageFd(int fd) { return -1; }
    virtual int GetFormatList(std::vector<KvFormat>& formats) = 0;
    // The frame intervals of one image format and frame size; by default as the capture node's
    // driver gives them.
    virtual int GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals)
    {
        return ListV4L2FrameIntervals(m_videoFd, format, intervals);
    }
    virtual int SetFormat(KvFormat format) = 0;
    virtual int StartStreaming() = 0;
    virtual int StopStreaming() = 0;

    // As GetImage, for a buffer of `capacity` bytes: a frame that does not fit is refused with
    // KV_OTHER_ERROR and nothing is copied. A null buffer or size is KV_OTHER_ERROR.
    virtual int GetImageInto(uint8_t* buffer, size_t capacity, int* size, uint16_t timeoutMs)
    {
        return KV_OTHER_ERROR;
    }
    // As GetImageInto; `*stamp` receives the frame's sequence number and capture time, each -1 when
    // the source gives none.
    virtual int GetImageWithStamp(uint8_t* buffer, size_t capacity, int* size, FrameStamp* stamp,
                                     uint16_t timeoutMs)
    {
        return KV_OTHER_ERROR;
    }

protected:
    cameraInfo m_info;
    int m_videoFd = -1;
};
