#include "io/FramePacking.h"

#include <gst/video/video.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "KvTypes.h"
#include "kavelo-base/KvBasePackedRows.h"
#include "foundation/KvLogger.h"
#include "io/FrameStamp.h"
#include "io/VideoFrameReadMap.h"

namespace {

constexpr const char* kFunction = "ProcessGstSampleForGetImage";

using PlaneRows = kvbase::PackedRows;

PlaneRows PackedPlane(const GstVideoInfo& info, guint plane)
{
    const GstVideoFormatInfo& format = *info.finfo;
    return PlaneRows::Of({format.n_components, format.plane, format.pixel_stride, format.w_sub, format.h_sub,
                          GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_FIELD_HEIGHT(&info)},
                         plane);
}

// Formats whose planes are plain rows of whole pixels (or pixel groups) of a fixed byte size; not
// tiled, palette or bit-packed formats.
bool HasPlainRows(const GstVideoInfo& info)
{
    const GstVideoFormatInfo* format = info.finfo;
    if (!format || GST_VIDEO_FORMAT_INFO_IS_TILED(format) || GST_VIDEO_FORMAT_INFO_HAS_PALETTE(format))
        return false;
    for (guint comp = 0; comp < GST_VIDEO_INFO_N_COMPONENTS(&info); ++comp) {
        if (GST_VIDEO_INFO_COMP_PSTRIDE(&info, comp) <= 0)
            return false;
    }
    return true;
}

// True when some plane's rows or the planes themselves do not follow each other without a gap.
bool LeavesGaps(const GstVideoFrame& frame)
{
    size_t offset = 0;
    for (guint plane = 0; plane < GST_VIDEO_FRAME_N_PLANES(&frame); ++plane) {
        const PlaneRows packed = PackedPlane(frame.info, plane);
        if (static_cast<size_t>(GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane)) != packed.rowBytes ||
            GST_VIDEO_FRAME_PLANE_OFFSET(&frame, plane) != offset)
            return true;
        offset += packed.rowBytes * packed.rows;
    }
    return false;
}

// Rows of `info` that overlap (a stride shorter than the row) are no layout to copy from, nor are
// rows that a video meta places beyond the memory of their plane: mapping a frame by its meta
// checks only that each plane starts inside the buffer.
bool RowsFitTheirStrides(const GstVideoFrame& frame, const GstVideoInfo& info)
{
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        const PlaneRows packed = PackedPlane(info, plane);
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        const size_t step = static_cast<size_t>(std::abs(stride));
        if (step < packed.rowBytes)
            return false;
        if (packed.rows == 0)
            continue;
        // By a meta each plane's memory is mapped on its own; by the caps the buffer is mapped whole.
        const GstMapInfo& memory = frame.meta ? frame.map[plane] : frame.map[0];
        const size_t start =
            static_cast<size_t>(static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane)) - memory.data);
        const size_t span = (packed.rows - 1) * step;
        if (stride < 0 && start < span)
            return false;
        if ((stride < 0 ? start : start + span) + packed.rowBytes > memory.size)
            return false;
    }
    return true;
}

// The rows `info` gives each plane, from where `frame` places them: a video meta may state a
// frame larger than the caps, whose rows are then cut to the caps' size.
void CopyRows(const GstVideoFrame& frame, const GstVideoInfo& info, uint8_t* out)
{
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        const PlaneRows packed = PackedPlane(info, plane);
        const auto* row = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, plane));
        const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&frame, plane);
        if (static_cast<size_t>(stride) == packed.rowBytes) {
            // A plane without padding goes in one piece.
            std::memcpy(out, row, packed.rowBytes * packed.rows);
            out += packed.rowBytes * packed.rows;
            continue;
        }
        for (size_t r = 0; r < packed.rows; ++r, row += stride, out += packed.rowBytes)
            std::memcpy(out, row, packed.rowBytes);
    }
}

}  // namespace

size_t PackedSize(const GstVideoInfo& info)
{
    size_t total = 0;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        const PlaneRows packed = PackedPlane(info, plane);
        total += packed.rowBytes * packed.rows;
    }
    return total;
}

size_t PackedRowBytes(const GstVideoInfo& info)
{
    return GST_VIDEO_INFO_N_PLANES(&info) > 0 ? PackedPlane(info, 0).rowBytes : 0;
}

std::optional<int> CopyPaddedRawFrame(GstSample* sample, GstBuffer* frame, uint8_t* buffer, size_t capacity,
                                      int* size)
{
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!caps || !gst_video_info_from_caps(&info, caps) || !HasPlainRows(info))
        return std::nullopt;
    // A video meta places the planes itself, gaps or not; without one, a layout without gaps is
    // the buffer's bytes as they are.
    const bool placedByMeta = gst_buffer_get_video_meta(frame) != nullptr;
    const VideoFrameReadMap map(info, frame);
    if (!map.mapped() || (!placedByMeta && !LeavesGaps(map.frame())) || !RowsFitTheirStrides(map.frame(), info))
        return std::nullopt;

    const size_t packed = PackedSize(info);
    if (packed > capacity || packed > static_cast<size_t>(INT_MAX)) {
        KvLogger::error("[{}][{}] Frame of {} bytes does not fit the buffer of {} bytes", kFunction, __LINE__, packed,
                        capacity);
        return KV_OTHER_ERROR;
    }
    CopyRows(map.frame(), info, buffer);
    *size = static_cast<int>(packed);
    return KV_SUCCESS;
}

void StampInPlaceLayout(GstSample* sample, GstBuffer* frame, FrameStamp& stamp)
{
    stamp.planes = 0;
    GstCaps* caps = gst_sample_get_caps(sample);
    GstVideoInfo info;
    if (!frame || !caps || !gst_video_info_from_caps(&info, caps) || !HasPlainRows(info) ||
        !gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw"))
        return;
    const GstVideoMeta* meta = gst_buffer_get_video_meta(frame);
    if (meta) {
        if (meta->n_planes == 0 || meta->n_planes > 4)
            return;
        stamp.planes = meta->n_planes;
        for (guint plane = 0; plane < meta->n_planes; ++plane) {
            stamp.planeOffset[plane] = meta->offset[plane];
            stamp.planeStride[plane] = static_cast<uint32_t>(std::max(meta->stride[plane], 0));
        }
        return;
    }
    // Without a meta the caps' layout holds when the buffer is as long as it says.
    if (gst_buffer_get_size(frame) == PackedSize(info) || gst_buffer_get_size(frame) < GST_VIDEO_INFO_SIZE(&info))
        return;
    size_t offset = 0;
    bool gaps = false;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        const PlaneRows packed = PackedPlane(info, plane);
        gaps = gaps || static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane)) != packed.rowBytes ||
               GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) != offset;
        offset += packed.rowBytes * packed.rows;
    }
    if (!gaps || GST_VIDEO_INFO_N_PLANES(&info) > 4)
        return;
    stamp.planes = GST_VIDEO_INFO_N_PLANES(&info);
    for (guint plane = 0; plane < stamp.planes; ++plane) {
        stamp.planeOffset[plane] = GST_VIDEO_INFO_PLANE_OFFSET(&info, plane);
        stamp.planeStride[plane] = static_cast<uint32_t>(std::max(GST_VIDEO_INFO_PLANE_STRIDE(&info, plane), 0));
    }
}
