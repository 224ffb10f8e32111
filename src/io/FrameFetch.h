// The steps of a frame fetch that every appsink streamer shares: the pipeline-state check that
// comes before the wait, and the copy of a sample's frame into the caller's buffer.
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <optional>

// Queries the pipeline's state, waiting up to `stateTimeout` for a change in progress, and decides
// whether the fetch may wait for a frame. Empty when it may (PLAYING); otherwise the capture result
// to return, after the reason has been logged under the name `function`.
std::optional<int> CheckPipelineForFetch(GstElement* pipeline, GstClockTime stateTimeout, const char* function);

// Copies the frame of `sample` to the start of `buffer`, which holds `capacity` bytes, and stores
// its byte count in `*size`. KV_SUCCESS; KV_BUFFER_CORRUPTED for a buffer flagged corrupted;
// KV_OTHER_ERROR when there is no sample or buffer, the buffer cannot be mapped, or the frame
// does not fit (nothing is copied then).
int CopySampleIntoBuffer(GstSample* sample, uint8_t* buffer, size_t capacity, int* size);
