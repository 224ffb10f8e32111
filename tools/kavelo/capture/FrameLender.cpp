/*
 * Fetches one camera's frames: fetch asks the library for a loan and falls back to copy when this
 * lender already holds KV_MAX_LENT_IMAGES loans or the library answers KV_OTHER_ERROR. A lent
 * frame that reports planes is checked against the GStreamer layout of the stream's format and,
 * when every plane fits, packed by pack into memory of kavelo's own, giving the loan back. Memory
 * of its own comes from spares_, a pool shared with every frame given such memory. The loan count
 * lentOut_ is shared with every lent frame it is set on.
 */
#include "capture/FrameLender.h"

#include <gst/video/video-info.h>

#include <algorithm>
#include <cstring>

#include "capture/VideoElements.h"
#include "kavelo-base/KvBasePackedRows.h"

namespace kavelo {

namespace {

// Room on top of four bytes per pixel for a copied frame. For example, 640x480 gives 640*480*4 +
// 65536 = 1,294,336 bytes.
constexpr size_t kCopyRoomBeyondPixels = 65536;

using PackedRows = kvbase::PackedRows;

// The rows of one plane for this format: component count, plane mapping, pixel stride and
// subsampling from the format info, with the frame's width and field height.
PackedRows PackedRowsOf(const GstVideoInfo& info, guint plane)
{
    const GstVideoFormatInfo& format = *info.finfo;
    return PackedRows::Of({format.n_components, format.plane, format.pixel_stride, format.w_sub, format.h_sub,
                           GST_VIDEO_INFO_WIDTH(&info), GST_VIDEO_INFO_FIELD_HEIGHT(&info)},
                          plane);
}

}  // namespace

FrameLender::FrameLender(const KvFormat& format)
    : format_(format),
      capacity_(static_cast<size_t>(format.width) * format.height * 4 + kCopyRoomBeyondPixels)
{
}

std::vector<uint8_t> FrameLender::memory(size_t capacity)
{
    // A spare buffer is reused and only grown, never shrunk. Callers therefore keep the used size
    // themselves: copy through info.size, pack through packedSize.
    std::vector<uint8_t> memory = spares_->take();
    if (memory.size() < capacity)
        memory.resize(capacity);
    return memory;
}

int FrameLender::fetch(const std::shared_ptr<KvCamera>& camera, HeldFrame& frame, uint16_t timeoutMs)
{
    frame.release();
    // Past the bound the frame is copied instead, so the loans that queues and viewers hold never
    // make the library refuse a fetch.
    if (lentOut_->load() >= KV_MAX_LENT_IMAGES)
        return copy(camera, frame, timeoutMs);
    const int result = KvLendImage(camera, &frame.image_, timeoutMs);
    if (result == KV_OTHER_ERROR)
        return copy(camera, frame, timeoutMs);  // not lent (logged): a copy may still come
    if (result != KV_SUCCESS)
        return result;
    // The count rises only after a loan succeeded, and the frame carries the shared counter.
    lentOut_->fetch_add(1);
    frame.lentOut_ = lentOut_;
    frame.data_ = frame.image_.data;
    frame.size_ = frame.image_.size;
    frame.info_ = frame.image_.info;
    frame.info_.size = static_cast<int>(frame.size_);
    // Whether packed or not, the frame's info afterwards reports no planes. Only a packed frame
    // counts as copied.
    if (frame.info_.planes > 0 && pack(frame))
        ++copied_;
    frame.info_.planes = 0;
    return KV_SUCCESS;
}

int FrameLender::copy(const std::shared_ptr<KvCamera>& camera, HeldFrame& frame, uint16_t timeoutMs)
{
    std::vector<uint8_t> own = memory(capacity_);
    KvFrameInfo info;
    const int result = KvGetImageWithInfo(camera, own.data(), own.size(), &info, timeoutMs);
    // A success with a negative size is treated as KV_OTHER_ERROR. The buffer goes back to the
    // spares on either failure.
    if (result != KV_SUCCESS || info.size < 0) {
        spares_->give(std::move(own));
        return result != KV_SUCCESS ? result : KV_OTHER_ERROR;
    }
    ++copied_;
    frame.own_ = std::move(own);
    frame.spares_ = spares_;
    frame.data_ = frame.own_.data();
    frame.size_ = static_cast<size_t>(info.size);
    frame.info_ = info;
    return KV_SUCCESS;
}

bool FrameLender::pack(HeldFrame& frame)
{
    const std::string name = VideoElements::RawFormat(format_.format);
    // A format with no GStreamer raw name is not packed, and the frame stays lent as delivered.
    if (name.empty())
        return false;
    GstVideoInfo info;
    gst_video_info_init(&info);
    if (!gst_video_info_set_format(&info, gst_video_format_from_string(name.c_str()),
                                   static_cast<guint>(format_.width), static_cast<guint>(format_.height)) ||
        GST_VIDEO_INFO_N_PLANES(&info) != static_cast<guint>(frame.info_.planes))
        return false;
    size_t packedSize = 0;
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        const PackedRows packed = PackedRowsOf(info, plane);
        const uint64_t offset = frame.info_.planeOffset[plane];
        const uint64_t stride = frame.info_.planeStride[plane];
        // Every row inside the frame lent, none overlapping the next.
        if (stride < packed.rowBytes ||
            (packed.rows > 0 && (offset > frame.size_ || (packed.rows - 1) * stride + packed.rowBytes >
                                                               frame.size_ - offset)))
            return false;
        // The packed size sums each plane's rows without padding. For example, a plane of 240 rows
        // of 640 bytes adds 153,600 bytes.
        packedSize += packed.rowBytes * packed.rows;
    }
    // All planes are checked before memory is taken, so a plane rejected midway leaves the frame
    // lent and unchanged.
    std::vector<uint8_t> own = memory(packedSize);
    uint8_t* out = own.data();
    for (guint plane = 0; plane < GST_VIDEO_INFO_N_PLANES(&info); ++plane) {
        const PackedRows packed = PackedRowsOf(info, plane);
        const uint8_t* row = frame.data_ + frame.info_.planeOffset[plane];
        // Each row is read at its plane's stride and written right after the previous one, which
        // drops the padding.
        for (size_t r = 0; r < packed.rows; ++r, row += frame.info_.planeStride[plane], out += packed.rowBytes)
            std::memcpy(out, row, packed.rowBytes);
    }
    // The info is taken before release, so the packed frame keeps the lent frame's metadata. Its
    // size is then set to the packed bytes.
    const KvFrameInfo info0 = frame.info_;
    frame.release();  // the loan goes back at once
    frame.own_ = std::move(own);
    frame.spares_ = spares_;
    frame.data_ = frame.own_.data();
    frame.size_ = packedSize;
    frame.info_ = info0;
    frame.info_.size = static_cast<int>(packedSize);
    return true;
}

}  // namespace kavelo
