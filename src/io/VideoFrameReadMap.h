// Maps a raw video buffer for reading for the holder's lifetime: the planes as the buffer lays
// them out, by its video meta when it carries one, else by the caps' default layout.
#pragma once

#include <gst/video/video.h>

class VideoFrameReadMap {
public:
    VideoFrameReadMap(const GstVideoInfo& info, GstBuffer* buffer) noexcept : m_info(info)
    {
        m_mapped = buffer && gst_video_frame_map(&m_frame, &m_info, buffer, GST_MAP_READ);
    }
    ~VideoFrameReadMap()
    {
        if (m_mapped)
            gst_video_frame_unmap(&m_frame);
    }
    VideoFrameReadMap(const VideoFrameReadMap&) = delete;
    VideoFrameReadMap& operator=(const VideoFrameReadMap&) = delete;

    bool mapped() const noexcept { return m_mapped; }
    const GstVideoFrame& frame() const noexcept { return m_frame; }

private:
    GstVideoInfo m_info;
    GstVideoFrame m_frame{};
    bool m_mapped = false;
};
