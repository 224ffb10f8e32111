/*
 * Connects a GStreamer appsink to a FrameSlot and serves fetches from it: the sink's callbacks
 * store each pulled sample, and a fetch checks that the pipeline is PLAYING, waits on the slot for
 * a sample, then either copies its frame into a caller's buffer or lends it as a KvImageLoan.
 * PlayPipeline starts a pipeline and tells a busy device from other failures by the errors on its
 * bus. The Sample helpers turn a sample into FrameStamp numbers, -1 where a value is missing or
 * too large.
 */
#include "io/FrameFetch.h"

#include <gst/video/gstvideometa.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "KvTypes.h"
#include "foundation/KvLogger.h"
#include "io/FramePacking.h"
#include "io/KvImageLoan.h"
#include "io/FrameSlot.h"
#include "io/FrameStamp.h"
#include "io/BufferReadMap.h"
#include "io/GstPtr.h"
#include "io/MonotonicClock.h"

void ConnectAppSink(GstElement* appsink, FrameSlot& frames, GstAppSinkCallbacks& callbacks, AppSinkEosHandler onEos,
                    AppSinkFlowHandler onPreroll, AppSinkFlowHandler onSample, gpointer streamer)
{
    // Without a sink nothing is set up and the slot is left as it was; the failure is only logged.
    if (!appsink) {
        KvLogger::error("[{}][{}] AppSink not initialized", "SetupAppSinkCallbacks", __LINE__);
        return;
    }
    frames.Reset();
    // Zeroing first leaves every callback not set here null; `streamer` reaches the callbacks as
    // their user data with no destroy function, so it must outlive the connection.
    callbacks = GstAppSinkCallbacks{};
    callbacks.eos = onEos;
    callbacks.new_preroll = onPreroll;
    callbacks.new_sample = onSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(appsink), &callbacks, streamer, nullptr);
}

GstFlowReturn StorePulledSample(GstSample* sample, FrameSlot& frames)
{
    // A null sample is reported to the sink as an error flow and nothing is stored.
    if (!sample)
        return GST_FLOW_ERROR;
    frames.Store(sample);
    return GST_FLOW_OK;
}

std::optional<int> CheckPipelineForFetch(GstElement* pipeline, GstClockTime stateTimeout, const char* function)
{
    GstState state = GST_STATE_VOID_PENDING;
    GstState pending = GST_STATE_VOID_PENDING;
    // The state is waited on for up to stateTimeout; a change still pending after it counts as a
    // time-out, and a live pipeline's no-preroll answer is accepted.
    switch (gst_element_get_state(pipeline, &state, &pending, stateTimeout)) {
    case GST_STATE_CHANGE_FAILURE:
        KvLogger::error("[{}][{}] Failed to get pipeline state", function, __LINE__);
        return KV_OTHER_ERROR;
    case GST_STATE_CHANGE_ASYNC:
        KvLogger::warn("[{}][{}] Pipeline state change is asynchronous", function, __LINE__);
        return KV_TIMEOUT;
    case GST_STATE_CHANGE_NO_PREROLL:
        KvLogger::info("[{}][{}] Pipeline in live mode (no preroll)", function, __LINE__);
        break;
    case GST_STATE_CHANGE_SUCCESS:
        break;
    }

    // Only PLAYING lets a fetch wait for a frame; nullopt means go ahead, any value is the code
    // the fetch returns.
    switch (state) {
    case GST_STATE_PLAYING:
        return std::nullopt;
    case GST_STATE_VOID_PENDING:
        KvLogger::error("[{}][{}] Pipeline is GST_STATE_VOID_PENDING", function, __LINE__);
        return KV_TIMEOUT;
    case GST_STATE_NULL:
        KvLogger::error("[{}][{}] Pipeline is GST_STATE_NULL", function, __LINE__);
        return KV_OTHER_ERROR;
    case GST_STATE_READY:
        // Nothing flows before PAUSED: waiting out the time-out could not bring a frame.
        KvLogger::error("[{}][{}] Pipeline is GST_STATE_READY", function, __LINE__);
        return KV_OTHER_ERROR;
    case GST_STATE_PAUSED:
        KvLogger::error("[{}][{}] Pipeline is GST_STATE_PAUSED", function, __LINE__);
        return KV_CAM_OCCUPIED;
    }
    KvLogger::error("[{}][{}] Unexpected state value: {}", function, __LINE__, static_cast<int>(state));
    return KV_OTHER_ERROR;
}

namespace {

// Whether an element of the pipeline that failed to start posted that its device is busy.
bool DeviceBusy(GstElement* pipeline)
{
    GstBus* bus = gst_element_get_bus(pipeline);
    if (!bus)
        return false;
    bool busy = false;
    // Every queued error message is popped and freed, so the bus is drained even after a busy one
    // is found.
    while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_BUSY) {
            KvLogger::error("[{}][{}] The device is busy: {}", "StartStreaming", __LINE__, error->message);
            busy = true;
        }
        if (error)
            g_error_free(error);
        gst_message_unref(message);
    }
    gst_object_unref(bus);
    return busy;
}

}  // namespace

int PlayPipeline(GstElement* pipeline, GstClockTime stateTimeout)
{
    // Both a refused switch to PLAYING and one not fully successful within stateTimeout give
    // KV_CAM_OCCUPIED when the bus holds a busy-resource error, else -1.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        KvLogger::error("Failed to set pipeline to PLAYING state after format switch.");
        return DeviceBusy(pipeline) ? KV_CAM_OCCUPIED : -1;
    }
    if (gst_element_get_state(pipeline, nullptr, nullptr, stateTimeout) != GST_STATE_CHANGE_SUCCESS) {
        KvLogger::error("[{}][{}] Failed to start streaming", "StartStreaming", __LINE__);
        return DeviceBusy(pipeline) ? KV_CAM_OCCUPIED : -1;
    }
    return 0;
}

int FetchFrameInto(GstElement* pipeline, GstClockTime stateTimeout, FrameSlot& frames, size_t packedSize,
                   uint8_t* buffer, size_t capacity, int* size, FrameStamp* stamp, uint16_t timeoutMs)
{
    // Checks run in this order, receiving pointers, pipeline, then pipeline state, all before any
    // wait on the slot.
    if (!buffer || !size) {
        KvLogger::error("[{}][{}] No buffer or size to receive the frame", "GetImage", __LINE__);
        return KV_OTHER_ERROR;
    }
    if (!pipeline) {
        KvLogger::error("[{}][{}] Pipeline not initialized, please call KvSetFormat first", "GetImage", __LINE__);
        return KV_OTHER_ERROR;
    }
    if (const std::optional<int> refused = CheckPipelineForFetch(pipeline, stateTimeout, "GetImage"))
        return *refused;
    // The callback runs on the consumed sample; the stamp is filled only when the copy succeeded,
    // so a failed fetch leaves it as it was.
    return frames.WaitAndConsume(timeoutMs, [&](GstSample* sample) {
        const int result = CopySampleIntoBuffer(sample, buffer, capacity, packedSize, size);
        if (stamp && result == KV_SUCCESS)
            StampOfSample(sample, pipeline, *stamp);
        return result;
    });
}

int LendFrame(GstElement* pipeline, GstClockTime stateTimeout, FrameSlot& frames,
              const std::shared_ptr<std::atomic<int>>& lent, const KvFormat& format,
              std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs)
{
    static constexpr const char* kFunction = "LendImage";
    // The caller's previous loan is released first, so every failure returns with `loan` empty.
    loan.reset();
    // The reservation comes before the pipeline checks, so a refused reservation returns at once
    // without touching the pipeline.
    std::unique_ptr<KvImageLoan> reserved = KvImageLoan::Reserve(lent, KV_MAX_LENT_IMAGES);
    if (!reserved) {
        KvLogger::error("[{}][{}] {} frames of the camera are lent already: return one first", kFunction, __LINE__,
                        KV_MAX_LENT_IMAGES);
        return KV_OTHER_ERROR;
    }
    if (!pipeline) {
        KvLogger::error("[{}][{}] Pipeline not initialized, please call KvSetFormat first", kFunction, __LINE__);
        return KV_OTHER_ERROR;
    }
    if (const std::optional<int> refused = CheckPipelineForFetch(pipeline, stateTimeout, kFunction))
        return *refused;
    const int result = frames.WaitAndConsume(timeoutMs, [&](GstSample* sample) -> int {
        GstBuffer* frame = nullptr;
        if (const int refusedFrame = SampleFrameBuffer(sample, kFunction, &frame); refusedFrame != KV_SUCCESS)
            return refusedFrame;
        // Only once the reservation holds the sample are the stamp's numbers and layout filled.
        if (!reserved->Hold(sample)) {
            KvLogger::error("[{}][{}] Failed to map buffer", kFunction, __LINE__);
            return KV_OTHER_ERROR;
        }
        StampOfSample(sample, pipeline, stamp);
        StampInPlaceLayout(sample, frame, stamp);
        return KV_SUCCESS;
    });
    if (result != KV_SUCCESS)
        return result;
    // The format is set and the loan handed over only after a successful wait.
    reserved->SetFormat(format);
    loan = std::move(reserved);
    return KV_SUCCESS;
}

int64_t SampleSequence(GstSample* sample)
{
    GstBuffer* frame = sample ? gst_sample_get_buffer(sample) : nullptr;
    // The buffer offset serves as the sequence number; no offset, or one beyond INT64_MAX, gives
    // -1.
    if (!frame || GST_BUFFER_OFFSET(frame) == GST_BUFFER_OFFSET_NONE || GST_BUFFER_OFFSET(frame) > INT64_MAX)
        return -1;
    return static_cast<int64_t>(GST_BUFFER_OFFSET(frame));
}

void StampOfSample(GstSample* sample, GstElement* pipeline, FrameStamp& stamp)
{
    // Only the sequence, timestamp and monotonic time are set; other fields of the stamp are left
    // untouched.
    stamp.sequence = SampleSequence(sample);
    stamp.timestampNs = SampleTimestamp(sample);
    stamp.monotonicNs = SampleMonotonicTime(sample, pipeline);
}

int64_t SampleTimestamp(GstSample* sample)
{
    GstBuffer* frame = sample ? gst_sample_get_buffer(sample) : nullptr;
    if (!frame)
        return -1;
    // Only the presentation time: the base source class gives the first buffer of a source that
    // stamps nothing a decoding time of 0, which is no capture time.
    const GstClockTime time = GST_BUFFER_PTS(frame);
    // An unset time, or one beyond INT64_MAX, gives -1 rather than a wrapped negative.
    if (!GST_CLOCK_TIME_IS_VALID(time) || time > static_cast<GstClockTime>(INT64_MAX))
        return -1;
    return static_cast<int64_t>(time);
}

int SampleFrameBuffer(GstSample* sample, const char* function, GstBuffer** frame)
{
    if (!sample)
        return KV_OTHER_ERROR;
    *frame = gst_sample_get_buffer(sample);
    if (!*frame) {
        KvLogger::error("[{}][{}] Failed to get buffer from sample", function, __LINE__);
        return KV_OTHER_ERROR;
    }
    // Corrupted buffers are refused with their own code instead of being copied or lent.
    if (GST_BUFFER_FLAG_IS_SET(*frame, GST_BUFFER_FLAG_CORRUPTED)) {
        KvLogger::warn("[{}][{}] Buffer has corruption flag", function, __LINE__);
        return KV_BUFFER_CORRUPTED;
    }
    return KV_SUCCESS;
}

int CopySampleIntoBuffer(GstSample* sample, uint8_t* buffer, size_t capacity, size_t packedSize, int* size)
{
    static constexpr const char* kFunction = "ProcessGstSampleForGetImage";
    GstBuffer* frame = nullptr;
    if (const int refused = SampleFrameBuffer(sample, kFunction, &frame); refused != KV_SUCCESS)
        return refused;
    // A raw frame of exactly the packed size without a layout of its own is copied whole; any
    // other raw frame may have padded rows.
    if (packedSize != 0 && (gst_buffer_get_size(frame) != packedSize || gst_buffer_get_video_meta(frame))) {
        // When CopyPaddedRawFrame gives no result the frame falls through to the whole-buffer copy
        // below. Example: 640x480 YUY2 packs to 614400 bytes; rows padded to 1344 bytes make
        // 645120, which takes the padded path.
        if (const std::optional<int> result = CopyPaddedRawFrame(sample, frame, buffer, capacity, size))
            return *result;
    }
    kvgst::BufferReadMap map(frame);
    if (!map.mapped()) {
        KvLogger::error("[{}][{}] Failed to map buffer", kFunction, __LINE__);
        return KV_OTHER_ERROR;
    }
    // The INT_MAX bound keeps the byte count representable in *size; an oversized frame copies
    // nothing.
    if (map.size() > capacity || map.size() > static_cast<gsize>(INT_MAX)) {
        KvLogger::error("[{}][{}] Frame of {} bytes does not fit the buffer of {} bytes", kFunction, __LINE__,
                        map.size(), capacity);
        return KV_OTHER_ERROR;
    }
    // An empty frame succeeds with *size 0 and no copy.
    if (map.size() > 0)
        std::memcpy(buffer, map.data(), map.size());
    *size = static_cast<int>(map.size());
    return KV_SUCCESS;
}
