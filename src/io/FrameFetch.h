// The steps of the frame hand-off that every appsink streamer shares: connecting the appsink to
// the streamer's frame slot, storing each new sample, the pipeline-state check that comes before
// a fetch's wait, and the copy of a sample's frame into the caller's buffer.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>

#include "KvStreamApi.h"

class FrameSlot;
class KvImageLoan;
struct FrameStamp;

using AppSinkEosHandler = void (*)(GstAppSink* appsink, gpointer streamer);
using AppSinkFlowHandler = GstFlowReturn (*)(GstAppSink* appsink, gpointer streamer);

// Before streaming starts: a fresh empty `frames`, then `appsink` calls the three handlers with
// `streamer`; `callbacks` is the streamer's copy of the set. Without an appsink only the error is
// logged (under "SetupAppSinkCallbacks").
void ConnectAppSink(GstElement* appsink, FrameSlot& frames, GstAppSinkCallbacks& callbacks, AppSinkEosHandler onEos,
                    AppSinkFlowHandler onPreroll, AppSinkFlowHandler onSample, gpointer streamer);

// Streaming thread: hands the sample just pulled from the appsink (its reference included) to
// `frames`. GST_FLOW_ERROR when the pull gave none.
GstFlowReturn StorePulledSample(GstSample* sample, FrameSlot& frames);

// Queries the pipeline's state, waiting up to `stateTimeout` for a change in progress, and decides
// whether the fetch may wait for a frame. Empty when it may (PLAYING); otherwise the capture result
// to return, after the reason has been logged under the name `function`.
std::optional<int> CheckPipelineForFetch(GstElement* pipeline, GstClockTime stateTimeout, const char* function);

// Sets the pipeline PLAYING and waits up to `stateTimeout` for the change; 0, or with the failure
// logged (under "StartStreaming") KV_CAM_OCCUPIED when the capture element found its device busy
// (another program streams it), else -1.
int PlayPipeline(GstElement* pipeline, GstClockTime stateTimeout);

// A streamer's GetImageInto: refuses a missing buffer or size and a missing `pipeline` (it may be
// nullptr), checks the pipeline with CheckPipelineForFetch, then waits up to `timeoutMs` for the
// next frame of `frames` and copies it with CopySampleIntoBuffer. Logs under "GetImage". When
// `stamp` is given, StampOfSample fills it with the frame (the timestamp source is left alone).
int FetchFrameInto(GstElement* pipeline, GstClockTime stateTimeout, FrameSlot& frames, size_t packedSize,
                   uint8_t* buffer, size_t capacity, int* size, FrameStamp* stamp, uint16_t timeoutMs);

// A streamer's LendImage: takes one of the camera's KV_MAX_LENT_IMAGES places in `lent` (refusing
// at once when all are taken), refuses a missing `pipeline`, checks the pipeline with
// CheckPipelineForFetch, then waits up to `timeoutMs` for the next frame of `frames` and lends it:
// `loan` holds the sample with its buffer mapped read-only and `format`; `stamp` receives the
// frame's numbers, times and in-place layout (StampInPlaceLayout; the timestamp source is left
// alone). Logs under "LendImage". Nothing is held unless it answers KV_SUCCESS.
int LendFrame(GstElement* pipeline, GstClockTime stateTimeout, FrameSlot& frames,
              const std::shared_ptr<std::atomic<int>>& lent, const KvFormat& format,
              std::unique_ptr<KvImageLoan>& loan, FrameStamp& stamp, uint16_t timeoutMs);

// The sequence number, running time and CLOCK_MONOTONIC time of the frame of `sample`, pulled from
// `pipeline` (SampleSequence, SampleTimestamp, SampleMonotonicTime); the rest of `stamp` is left alone.
void StampOfSample(GstSample* sample, GstElement* pipeline, FrameStamp& stamp);

// The sequence number the capture source gave the frame of `sample` (the V4L2 buffer's sequence,
// which capture sources put in the buffer's offset); -1 when it has none.
int64_t SampleSequence(GstSample* sample);

// The capture time of the frame of `sample` in nanoseconds, as the capture source stamped the
// buffer: its presentation time (v4l2src puts the V4L2 buffer's time there, on the pipeline's
// running-time clock); -1 when the buffer has none.
int64_t SampleTimestamp(GstSample* sample);

// The buffer of `sample` when a frame may be taken from it: KV_SUCCESS with `*frame` set;
// KV_OTHER_ERROR without a sample or buffer, KV_BUFFER_CORRUPTED for a buffer flagged corrupted
// (both logged under `function`, but for a missing sample).
int SampleFrameBuffer(GstSample* sample, const char* function, GstBuffer** frame);

// Copies the frame of `sample` to the start of `buffer`, which holds `capacity` bytes, and stores
// its byte count in `*size`. `packedSize` is the size of one raw frame of the set format with its
// rows packed (0 for a compressed format): a raw frame of another size, or one with a video meta,
// whose rows are padded is copied packed, row by row. KV_SUCCESS; KV_BUFFER_CORRUPTED for a
// buffer flagged corrupted; KV_OTHER_ERROR when there is no sample or buffer, the buffer cannot
// be mapped, or the frame does not fit (nothing is copied then).
int CopySampleIntoBuffer(GstSample* sample, uint8_t* buffer, size_t capacity, size_t packedSize, int* size);
