// Frame source of UVC cameras: a "v4l2src" -> "capsfilter" -> "appsink" pipeline per chosen format.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstddef>
#include <memory>

#include "io/CameraStreamer.h"
#include "io/FrameSlot.h"
#include "io/GstPtr.h"
#include "io/V4L2TimestampSource.h"

class UVCCameraStreamerLinux : public CameraStreamer {
public:
    // Opens the record's video node read-write and non-blocking; a failed open is silent and
    // makes GetFormatList fail.
    explicit UVCCameraStreamerLinux(cameraInfo info);
    ~UVCCameraStreamerLinux() override;

    int GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs) override;
    int GetFormatList(std::vector<KvFormat>& formats) override;
    // Builds the pipeline for `format` (stopping one that exists) and leaves it in the NULL state.
    // Its caps ask for the driver's interval of the entry (CaptureIntervalOfNode): 30000/1001 for
    // an entry of 29 fps the driver gives as 1001/30000. A failed build leaves no pipeline.
    // A passed-through pixel format is captured with its own caps (GREY as GRAY8, BA81 as
    // video/x-bayer, H264 as video/x-h264); one GStreamer has no caps for is refused (-1,
    // logged). The room a fetch needs for one of its frames is the driver's image size.
    int SetFormat(KvFormat format) override;
    // As SetFormat, its caps asking for exactly `interval`.
    int SetFormatInterval(KvFormat format, KvFrameInterval interval) override;
    int GetFormatEntries(std::vector<KvFormatEntry>& entries) override;
    // Plays the pipeline; once it plays, asks the driver which instant it stamps (the frames'
    // timestamp source).
    int StartStreaming() override;
    int StopStreaming() override;
    void CancelFetches() override;
    int GetImageInto(uint8_t* buffer, size_t capacity, int* size, uint16_t timeoutMs) override;
    int GetImageWithStamp(uint8_t* buffer, size_t capacity, int* size, FrameStamp* stamp,
                             uint16_t timeoutMs) override;
    int LendImage(std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs) override;

    // New caps for `format` at its whole rate; the caller releases them.
    static GstCaps* CreateCaps(const KvFormat& format);

private:
    int BuildPipeline(const KvFormat& format, const KvFrameInterval& interval);
    void SetupAppSinkCallbacks();
    void RemoveAppSinkCallbacks();
    // Drops the pipeline and, with it, the appsink it owns.
    void ReleasePipeline();

    static void OnEOS(GstAppSink* appsink, gpointer streamer);
    static GstFlowReturn OnNewPreroll(GstAppSink* appsink, gpointer streamer);
    static GstFlowReturn OnNewSample(GstAppSink* appsink, gpointer streamer);

    kvgst::ElementPtr m_pipeline;
    GstElement* m_appsink = nullptr;  // owned by m_pipeline
    cameraInfo m_cameraInfo;
    FrameSlot m_frames;
    GstAppSinkCallbacks m_callbacks{};
    size_t m_frameSize = 0;  // one frame of the set format, the room GetImage's caller provides
    size_t m_packedSize = 0;  // a raw frame of the set format with packed rows; 0 for MJPG
    // Which instant the driver stamps, asked once the stream plays; unknown while none does.
    V4L2TimestampSource m_timestampSource;
};
