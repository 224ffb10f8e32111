// Raw frames whose rows GStreamer pads (a row stride beyond the row's own bytes, or planes apart)
// reach callers packed: each plane's rows back to back, so a frame holds exactly the bytes of its
// format at its size.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <cstddef>
#include <cstdint>
#include <optional>

struct FrameStamp;

// Bytes of one frame laid out by `info` with each plane's rows back to back.
size_t PackedSize(const GstVideoInfo& info);
// Bytes of one packed row of the first plane.
size_t PackedRowBytes(const GstVideoInfo& info);

// When `frame`, the buffer of `sample`, is raw video laid out by a video meta, or by its caps'
// layout with gaps between its rows or planes, copies its rows packed to `buffer` and gives the
// capture result: KV_SUCCESS with the packed byte count in *size, or KV_OTHER_ERROR (nothing
// copied) when the packed frame does not fit `capacity`. Empty when it is no such frame
// (compressed, a caps layout without gaps, a format without a plain row layout, a buffer too
// short for its layout): the caller copies it as it is.
std::optional<int> CopyPaddedRawFrame(GstSample* sample, GstBuffer* frame, uint8_t* buffer, size_t capacity,
                                      int* size);

// The plane layout of `frame`, the buffer of `sample`, as it is handed over in place: a raw frame
// laid out by a video meta, or by its caps' layout with gaps between its rows or planes, gives its
// planes' offsets and row strides in `stamp`; any other frame (packed, compressed) 0 planes.
void StampInPlaceLayout(GstSample* sample, GstBuffer* frame, FrameStamp& stamp);
