/*
 * Streams frames from a UVC camera through a GStreamer pipeline of v4l2src, capsfilter and
 * appsink. The pipeline is rebuilt by each SetFormat or SetFormatInterval and runs on the
 * library's monotonic clock. Format listing and size checks go straight to the video node, which
 * stays open from construction. The appsink hands each new sample to the base's StoreSample
 * through static callbacks. StopStreaming cancels waiting fetches before it takes the stream lock,
 * and the destructor stops any pipeline before it detaches the callbacks.
 */
#include "io/UVCCameraStreamerLinux.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "foundation/KvLogger.h"
#include "io/CaptureFormat.h"
#include "io/CaptureInterval.h"
#include "io/FrameFetch.h"
#include "io/KvImageLoan.h"
#include "io/FrameStamp.h"
#include "io/MonotonicClock.h"
#include "io/V4L2FormatDetails.h"
#include "io/V4L2FormatList.h"

namespace {

// First of the timeout pair given to the base; the start gets the longer kStartTimeout.
constexpr GstClockTime kStateTimeout = 3 * GST_SECOND;
// How long the pipeline may take to play, which it does with its first frame: seconds on a loaded
// machine, as the MIPI streamer allows.
constexpr GstClockTime kStartTimeout = 10 * GST_SECOND;

kvgst::ElementPtr MakeElement(const char* factory, const char* name)
{
    // gst_element_factory_make gives null for a factory that is not installed, which BuildPipeline
    // checks for along with the other elements.
    return kvgst::Adopt(gst_element_factory_make(factory, name));
}

}  // namespace

// OnNewSample casts its user data back to UVCCameraStreamerLinux, so the streamer must be what the
// callbacks receive.
UVCCameraStreamerLinux::UVCCameraStreamerLinux(cameraInfo info, VideoNodeHandle videoNode)
    : AppSinkStreamer(info,
                      {&UVCCameraStreamerLinux::OnEOS, &UVCCameraStreamerLinux::OnNewPreroll,
                       &UVCCameraStreamerLinux::OnNewSample},
                      {kStateTimeout, kStartTimeout}),
      m_cameraInfo(std::move(info))
{
    m_capturesNode = true;
    // m_cameraInfo is already moved in here, so its videoNode names the node to open; m_videoFd
    // keeps the raw descriptor that listing and checks use.
    m_videoNode = OpenVideoNodeHandle(std::move(videoNode), m_cameraInfo.videoNode);
    m_videoFd = m_videoNode->get();
}

UVCCameraStreamerLinux::~UVCCameraStreamerLinux()
{
    // A pipeline still present is stopped while this object's members are alive, and only then are
    // the callbacks detached.
    if (m_pipeline)
        StopStreaming();
    RemoveAppSinkCallbacks();
}

int UVCCameraStreamerLinux::GetFormatList(std::vector<KvFormat>& formats)
{
    return ListV4L2Formats(m_videoFd, formats);
}

GstCaps* UVCCameraStreamerLinux::CreateCaps(const KvFormat& format)
{
    return CreateFormatCaps(format);
}

int UVCCameraStreamerLinux::GetFormatEntries(std::vector<KvFormatEntry>& entries)
{
    return ListV4L2FormatEntries(m_videoFd, entries);
}

int UVCCameraStreamerLinux::GetFirstFormatEntries(size_t count, std::vector<KvFormatEntry>& entries)
{
    return ListV4L2FormatEntries(m_videoFd, entries, count);
}

int UVCCameraStreamerLinux::SetFormat(KvFormat format)
{
    // A size the node does not offer is refused before BuildPipeline stops anything, so a rejected
    // format leaves the current stream as it was.
    if (CheckV4L2FrameSize(m_videoFd, format, "SetFormat") != 0)
        return -1;
    return BuildPipeline(format, CaptureIntervalOfNode(m_videoFd, format));
}

int UVCCameraStreamerLinux::SetFormatInterval(KvFormat format, KvFrameInterval interval)
{
    if (CheckV4L2FrameSize(m_videoFd, format, "SetFormat") != 0)
        return -1;
    return BuildPipeline(format, interval);
}

int UVCCameraStreamerLinux::BuildPipeline(const KvFormat& format, const KvFrameInterval& interval)
{
    // Recursive because StopStreaming, called just below from this thread, takes the same mutex
    // again.
    std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
    if (m_pipeline)
        StopStreaming();
    // Later calls of gst_init do nothing, so each build can make sure GStreamer is ready.
    gst_init(nullptr, nullptr);

    kvgst::CapsPtr caps(CreateFormatCaps(format, interval));
    if (!caps) {
        KvLogger::error("[{}][{}] GStreamer has no caps for the pixel format {}", "SetFormat", __LINE__,
                        ImageFormatName(format.format));
        return -1;
    }
    m_pipeline = kvgst::Adopt(gst_pipeline_new("uvc-m_pipeline"));
    // The clock is set before the pipeline first plays, so base time and buffer times share
    // CLOCK_MONOTONIC for SampleMonotonicTime.
    UseMonotonicClock(m_pipeline.get());
    kvgst::ElementPtr source = MakeElement("v4l2src", "uvc-source");
    kvgst::ElementPtr filter = MakeElement("capsfilter", "capsfilter");
    kvgst::ElementPtr sink = MakeElement("appsink", "sink");
    // m_appsink borrows the element; after sink leaves scope the bin keeps it alive.
    m_appsink = sink.get();
    // For passed-through formats the driver's image size can raise this above the computed size,
    // e.g. max(614400, 655360) gives 655360; other formats take the computed size.
    m_frameSize = FrameRoomOfNode(m_videoFd, format);
    m_packedSize = PackedFrameSizeOf(format);
    if (!m_pipeline || !source || !filter || !sink) {
        // The elements made so far are released here; none was added to the pipeline. A pipeline
        // that cannot carry frames is not kept: a later start must not report it as streaming.
        ReleasePipeline();
        KvLogger::error("[{}][{}] Failed to create elements", "SetFormat", __LINE__);
        return -1;
    }

    g_object_set(source.get(), "device", m_cameraInfo.videoNode.c_str(), nullptr);
    // At most two frames wait in the appsink, and older ones are dropped. With sync off, each
    // frame is handed over on arrival rather than at its clock time.
    g_object_set(sink.get(), "max-buffers", 2u, "drop", TRUE, "sync", FALSE, nullptr);
    g_object_set(filter.get(), "caps", caps.get(), nullptr);

    GstBin* bin = GST_BIN(m_pipeline.get());
    gst_bin_add_many(bin, source.get(), filter.get(), sink.get(), nullptr);
    // Linking fails when the capsfilter's caps and the neighbouring pads have nothing in common;
    // the half-built pipeline is then dropped.
    if (!gst_element_link_many(source.get(), filter.get(), sink.get(), nullptr)) {
        ReleasePipeline();
        KvLogger::error("[{}][{}] Failed to link elements", "SetFormat", __LINE__);
        return -1;
    }
    // Recorded only after a complete build, so a failed build leaves the previous value.
    m_streamFormat = format;
    return 0;
}

int UVCCameraStreamerLinux::StopStreaming()
{
    // Before the lock: a fetch waiting for a frame of this stream ends now, not at its deadline.
    CancelFetches();
    std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
    RemoveAppSinkCallbacks();
    if (!m_pipeline) {
        KvLogger::warn("[{}][{}] Pipeline not initialized (already stopped)", "StopStreaming", __LINE__);
        // The callbacks are removed even when there is no pipeline, and the call reports -1.
        return -1;
    }
    return StopPipeline();
}

void UVCCameraStreamerLinux::OnEOS(GstAppSink*, gpointer)
{
    KvLogger::info("[{}][{}] GStreamer EOS received (USB)", "OnEOS", __LINE__);
}

GstFlowReturn UVCCameraStreamerLinux::OnNewPreroll(GstAppSink*, gpointer)
{
    // Preroll samples are not pulled here; frames arrive through OnNewSample.
    return GST_FLOW_OK;
}

GstFlowReturn UVCCameraStreamerLinux::OnNewSample(GstAppSink* appsink, gpointer streamer)
{
    // Runs on a GStreamer streaming thread. The pulled sample goes to StoreSample, whose flow
    // return goes back to the appsink.
    return static_cast<UVCCameraStreamerLinux*>(streamer)->StoreSample(gst_app_sink_pull_sample(appsink));
}
