// A camera's frame source, created when the camera opens.
#pragma once

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "KvStreamApi.h"
#include "KvTypes.h"
#include "io/V4L2FormatDetails.h"
#include "io/V4L2FormatList.h"
#include "io/V4L2FrameIntervals.h"
#include "io/VideoNodeHandle.h"

struct FrameStamp;
class KvImageLoan;

class CameraStreamer {
public:
    explicit CameraStreamer(cameraInfo info) : m_info(std::move(info)) {}
    virtual ~CameraStreamer() = default;
    CameraStreamer(const CameraStreamer&) = delete;
    CameraStreamer& operator=(const CameraStreamer&) = delete;

    // Copies the newest frame into `buffer`, which must hold one whole frame of the set format.
    virtual int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) = 0;
    virtual int GetImageFd(int* fd, uint16_t timeoutMs) { return KV_OTHER_ERROR; }
    // As GetImageFd; `*size` (when given) receives the frame's bytes in the descriptor and `*stamp`
    // (when given) its numbers, times and plane layout.
    virtual int GetImageFdWithStamp(int* fd, int* size, FrameStamp* stamp, uint16_t timeoutMs)
    {
        return GetImageFd(fd, timeoutMs);
    }
    virtual int ReleaseImageFd(int fd) { return -1; }
    virtual int GetFormatList(std::vector<KvFormat>& formats) = 0;
    // The frame intervals of one image format and frame size; by default as the capture node's
    // driver gives them.
    virtual int GetFrameIntervals(const KvFormat& format, KvFrameIntervals& intervals)
    {
        return ListV4L2FrameIntervals(m_videoFd, format, intervals);
    }
    // The frame sizes of one image format; by default as the capture node's driver gives them.
    virtual int GetFrameSizes(KV_IMAGE_FORMAT format, KvFrameSizes& sizes)
    {
        return ListV4L2FrameSizes(m_videoFd, format, sizes, "GetFrameSizes");
    }
    // The rows of GetFormatList with their frame intervals; by default 1/framerate each (for
    // sources whose driver is not asked).
    virtual int GetFormatEntries(std::vector<KvFormatEntry>& entries)
    {
        std::vector<KvFormat> formats;
        const int result = GetFormatList(formats);
        entries = EntriesOfFormatList(formats);
        return result;
    }
    // The first `count` rows of GetFormatEntries (all, when it has fewer); by default read from
    // the whole list, by a streamer that asks a capture node no further than they reach.
    virtual int GetFirstFormatEntries(size_t count, std::vector<KvFormatEntry>& entries)
    {
        const int result = GetFormatEntries(entries);
        if (entries.size() > count)
            entries.resize(count);
        return result;
    }
    // How the capture node would deliver `format`; a streamer without a V4L2 capture node answers
    // the computed details.
    virtual int GetFormatDetails(const KvFormat& format, KvFormatDetails& details)
    {
        if (m_videoFd < 0) {
            details = ComputedFormatDetails(format);
            return 0;
        }
        return TryV4L2FormatDetails(m_videoFd, format, details);
    }
    virtual int SetFormat(KvFormat format) = 0;
    // As SetFormat, the stream asking for exactly `interval` (one the camera offers).
    virtual int SetFormatInterval(KvFormat format, KvFrameInterval interval) { return -1; }
    virtual int StartStreaming() = 0;
    // Ends every fetch that waits for a frame at once with KV_STREAM_STOPPED (so does every fetch
    // that comes to wait before the next start), then stops the stream.
    virtual int StopStreaming() = 0;
    // Ends every fetch that waits for a frame at once with KV_STREAM_STOPPED, and every fetch that
    // comes to wait before the next start; called from any thread when the camera closes.
    virtual void CancelFetches() {}

    // The format last set with SetFormat while its pipeline stands; none before or after.
    std::optional<KvFormat> StreamFormat() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
        return m_streamFormat;
    }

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

    // Waits as GetImage does and lends the next frame in `loan` instead of copying it (the stream's
    // format in it); `stamp` receives its numbers, times, layout and timestamp source. At most
    // KV_MAX_LENT_IMAGES at a time; the loans outlive the streamer.
    virtual int LendImage(std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs)
    {
        return KV_OTHER_ERROR;
    }

protected:
    cameraInfo m_info;
    // The frames lent and not yet returned; each loan holds the count too.
    std::shared_ptr<std::atomic<int>> m_lent = std::make_shared<std::atomic<int>>(0);
    // The video node, shared with the camera's control channel; m_videoFd is its descriptor.
    VideoNodeHandle m_videoNode;
    int m_videoFd = -1;
    // Held by the operations that build, start, stop or release a stream, and by a fetch while it
    // takes what it needs of the stream (never while it waits for a frame), so that a stop or a
    // new format from another thread meets no fetch half-way.
    mutable std::recursive_mutex m_streamMutex;
    std::optional<KvFormat> m_streamFormat;  // under m_streamMutex
};
