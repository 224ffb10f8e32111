/*
 * Implements the appsink side shared by the streamers. StartStreaming connects the appsink to
 * m_frames and plays the pipeline. Each fetch reads the pipeline handle and the format data under
 * m_streamMutex, then waits on m_frames without the lock, so a waiting fetch does not hold the
 * mutex. StopPipeline tears the pipeline down and clears the slot.
 */
#include "io/AppSinkStreamer.h"

#include <utility>

#include "foundation/KvLogger.h"
#include "io/FrameStamp.h"
#include "io/KvImageLoan.h"

AppSinkStreamer::AppSinkStreamer(cameraInfo info, AppSinkHandlers handlers, StateTimeouts timeouts)
    : CameraStreamer(std::move(info)), m_handlers(handlers), m_timeouts(timeouts)
{
}

int AppSinkStreamer::StartStreaming()
{
    std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
    // A start needs a pipeline already built by the subclass. The callbacks are connected on every
    // start, before play, so the first sample has a slot to go to.
    if (!m_pipeline) {
        KvLogger::error("[{}][{}] Pipeline not initialized, please call KvSetFormat first", "StartStreaming",
                        __LINE__);
        return -1;
    }
    SetupAppSinkCallbacks();
    const int result = PlayPipeline(m_pipeline.get(), m_timeouts.start);
    // The timestamp source is queried only when play returned 0 and the source reads the node.
    if (result == 0 && m_capturesNode)
        m_timestampSource.Query(m_videoFd, m_info.videoNode);
    return result;
}

int AppSinkStreamer::StopPipeline()
{
    gst_element_set_state(m_pipeline.get(), GST_STATE_NULL);
    // This blocks for up to m_timeouts.state. Any result other than SUCCESS, such as ASYNC or
    // FAILURE, counts as a failed stop, yet the pipeline is released either way.
    const GstStateChangeReturn result = gst_element_get_state(m_pipeline.get(), nullptr, nullptr, m_timeouts.state);
    ReleasePipeline();
    // The streaming thread may have stored a frame until the NULL state; a frame of a pipeline
    // that is going away must never reach a later fetch.
    RemoveAppSinkCallbacks();
    if (result != GST_STATE_CHANGE_SUCCESS) {
        KvLogger::error("[{}][{}] Failed to stop streaming", "StopStreaming", __LINE__);
        return -1;
    }
    return 0;
}

void AppSinkStreamer::ReleasePipeline()
{
    m_timestampSource.Reset();
    // m_appsink only borrows from the pipeline, so it is nulled together with the pipeline
    // reference. The timestamp source is reset so the next start asks again.
    m_appsink = nullptr;
    m_pipeline.reset();
    m_streamFormat.reset();
}

void AppSinkStreamer::CancelFetches()
{
    m_frames.Cancel();
}

void AppSinkStreamer::SetupAppSinkCallbacks()
{
    ConnectAppSink(m_appsink, m_frames, m_callbacks, m_handlers.onEos, m_handlers.onPreroll, m_handlers.onSample,
                   this);
}

void AppSinkStreamer::RemoveAppSinkCallbacks()
{
    // Only the slot is cleared here; the appsink callbacks are not disconnected by this call.
    m_frames.Clear();
}

GstFlowReturn AppSinkStreamer::StoreSample(GstSample* sample)
{
    return StorePulledSample(sample, m_frames);
}

int AppSinkStreamer::GetImage(uint8_t* buffer, int* size, uint16_t timeoutMs)
{
    size_t frameSize = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
        // The capacity passed on is the set format's frame size, read under the lock; the fetch
        // itself runs without it.
        frameSize = m_frameSize;
    }
    return GetImageInto(buffer, frameSize, size, timeoutMs);
}

int AppSinkStreamer::GetImageInto(uint8_t* buffer, size_t capacity, int* size, uint16_t timeoutMs)
{
    return GetImageWithStamp(buffer, capacity, size, nullptr, timeoutMs);
}

int AppSinkStreamer::GetImageWithStamp(uint8_t* buffer, size_t capacity, int* size, FrameStamp* stamp,
                                       uint16_t timeoutMs)
{
    kvgst::ElementPtr pipeline;
    size_t packedSize = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
        // Only the pipeline handle and the packed size are read under the lock. The wait of up to
        // timeoutMs happens after the lock is released.
        pipeline = kvgst::Share(m_pipeline.get());
        packedSize = m_packedSize;
    }
    const int result = FetchFrameInto(pipeline.get(), m_timeouts.state, m_frames, packedSize, buffer, capacity,
                                      size, stamp, timeoutMs);
    // The source is stamped only on success and only when a stamp was passed; GetImageInto passes
    // none.
    if (result == KV_SUCCESS && stamp)
        StampTimestampSource(*stamp);
    return result;
}

int AppSinkStreamer::LendImage(std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs)
{
    kvgst::ElementPtr pipeline;
    KvFormat format;
    {
        std::lock_guard<std::recursive_mutex> lock(m_streamMutex);
        pipeline = kvgst::Share(m_pipeline.get());
        // With no format set, the loan is described by a default KvFormat.
        format = m_streamFormat.value_or(KvFormat{});
    }
    const int result =
        LendFrame(pipeline.get(), m_timeouts.state, m_frames, m_lent, format, loan, stamp, timeoutMs);
    if (result == KV_SUCCESS)
        StampTimestampSource(stamp);
    return result;
}

void AppSinkStreamer::StampTimestampSource(FrameStamp& stamp)
{
    // Runs on the fetching thread after each successful fetch, so every stamp carries the source
    // as it is known at that fetch.
    m_timestampSource.AskAgainIfRefused(m_videoFd, m_info.videoNode);
    stamp.timestampSource = m_timestampSource.Get();
}
