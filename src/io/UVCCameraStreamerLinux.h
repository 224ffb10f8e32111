// Frame source of UVC cameras: a "v4l2src" -> "capsfilter" -> "appsink" pipeline per chosen format.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstddef>
#include <memory>

#include "io/AppSinkStreamer.h"

class UVCCameraStreamerLinux : public AppSinkStreamer {
public:
    // Opens the record's video node read-write and non-blocking; a failed open is silent and
    // makes GetFormatList fail.
    explicit UVCCameraStreamerLinux(cameraInfo info, VideoNodeHandle videoNode = nullptr);
    ~UVCCameraStreamerLinux() override;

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
    int GetFirstFormatEntries(size_t count, std::vector<KvFormatEntry>& entries) override;
    int StopStreaming() override;

    // New caps for `format` at its whole rate; the caller releases them.
    static GstCaps* CreateCaps(const KvFormat& format);

private:
    int BuildPipeline(const KvFormat& format, const KvFrameInterval& interval);

    static void OnEOS(GstAppSink* appsink, gpointer streamer);
    static GstFlowReturn OnNewPreroll(GstAppSink* appsink, gpointer streamer);
    static GstFlowReturn OnNewSample(GstAppSink* appsink, gpointer streamer);

    cameraInfo m_cameraInfo;
};
