#include "SrcFrames.h"

#include <gst/allocators/allocators.h>
#include <unistd.h>

#include <memory>

#include "kavelo-base/KvBaseThreadHandOff.h"

namespace kavelo {

namespace {

// A fetch waits this long at most, so that an unlock ends it at once.
constexpr uint16_t kFetchTimeoutMs = 20;
// While no frame comes, whether the camera is still there is looked at this often (in fetches).
constexpr int kPresenceEveryFetches = 10;

// The memory of a frame the library exported as a dma-buf descriptor.
struct ExportedFrame {
    std::shared_ptr<FrameDescriptors> descriptors;
    int fd;
    std::shared_ptr<std::atomic<int>> exportedOut;
};

// Hands the descriptor back when the memory goes (FrameDescriptors: to the library, or closed here
// when the buffer outlived the camera's stream).
void ReleaseExportedFrame(gpointer data)
{
    std::unique_ptr<ExportedFrame> frame(static_cast<ExportedFrame*>(data));
    frame->descriptors->handBack(frame->fd);
    frame->exportedOut->fetch_sub(1);
}

// The memory of a frame the library lent: returned when the memory goes, on whatever thread.
struct LentFrame {
    KvLentImage image;
    std::shared_ptr<std::atomic<int>> lentOut;
};

void ReturnLentFrame(gpointer data)
{
    std::unique_ptr<LentFrame> frame(static_cast<LentFrame*>(data));
    KvReturnImage(&frame->image);
    frame->lentOut->fetch_sub(1);
}

}  // namespace

SrcFrames::~SrcFrames()
{
    if (dmabufAllocator_ != nullptr)
        gst_object_unref(dmabufAllocator_);
}

void SrcFrames::negotiated(const GstCaps* caps, const KvFormat& format, bool exportsDmaBuf)
{
    // (GstVideoInfo takes image/jpeg too, as an encoded format.)
    raw_ = gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-raw") &&
           gst_video_info_from_caps(&info_, caps);
    if (raw_)
        layout_ = SrcCaps::PackedLayout(info_);
    // A JPEG frame is not larger than its raw frame in two bytes a pixel.
    capacity_ = raw_ ? layout_.size : gsize(format.width) * format.height * 2 + 4096;
    dmabuf_ = exportsDmaBuf;
    dmabufSeen_ = false;
    if (dmabuf_ && dmabufAllocator_ == nullptr)
        dmabufAllocator_ = gst_dmabuf_allocator_new();
}

void SrcFrames::Gone(const SrcCamera& camera, int result, Fetched& fetched)
{
    fetched.flow = GST_FLOW_ERROR;
    if (!camera.present())
        fetched.error.emplace(GST_RESOURCE_ERROR_NOT_FOUND, camera.name() + " is gone (its device node " +
                                                                camera.entry().deviceNode +
                                                                " was removed): was it pulled out?");
    else
        fetched.error.emplace(GST_RESOURCE_ERROR_READ,
                              camera.name() + " stopped delivering frames (error " + std::to_string(result) + ")");
}

GstFlowReturn SrcFrames::fetch(const SrcCamera& camera, guint8* bytes, gsize capacity, Fetched& fetched,
                               const std::atomic<bool>& flushing) const
{
    for (int fetches = 1;; ++fetches) {
        if (flushing)
            return GST_FLOW_FLUSHING;
        const int result = KvGetImageWithInfo(camera.camera(), bytes, capacity, &fetched.info, kFetchTimeoutMs);
        if (result == KV_SUCCESS || result == KV_BUFFER_CORRUPTED) {
            // The library gives none of a corrupted frame's bytes.
            fetched.dropped = result == KV_BUFFER_CORRUPTED;
            return GST_FLOW_OK;
        }
        if (flushing)
            return GST_FLOW_FLUSHING;
        if (result != KV_TIMEOUT || (fetches % kPresenceEveryFetches == 0 && !camera.present())) {
            Gone(camera, result, fetched);
            return GST_FLOW_ERROR;
        }
        if (betweenWaits_)
            betweenWaits_();
    }
}

SrcFrames::Fetched SrcFrames::next(const SrcCamera& camera, GstBufferPool* pool, const std::atomic<bool>& flushing)
{
    Fetched fetched;
    // The library keeps the frame of each descriptor out of its driver's reach, KV_MAX_LENT_IMAGES
    // at most: past them, while downstream holds that many, a frame is lent or copied.
    if (dmabuf_ && exportedOut_->load() < KV_MAX_LENT_IMAGES) {
        if (exported(camera, flushing, fetched))
            return fetched;
        // The camera's frames come in system memory (or a first one did): lent from now on.
        dmabuf_ = false;
    }
    if (lent(camera, flushing, fetched))
        return fetched;
    copy(camera, pool, flushing, fetched);
    return fetched;
}

bool SrcFrames::exported(const SrcCamera& camera, const std::atomic<bool>& flushing, Fetched& fetched)
{
    int fd = -1;
    for (int fetches = 1;; ++fetches) {
        if (flushing) {
            fetched.flow = GST_FLOW_FLUSHING;
            return true;
        }
        const int result = KvGetImageFdWithInfo(camera.camera(), &fd, &fetched.info, kFetchTimeoutMs);
        if (result == KV_SUCCESS)
            break;
        // A frame the capture marked corrupted comes without a descriptor: dropped.
        if (result == KV_BUFFER_CORRUPTED) {
            fetched.flow = GST_FLOW_OK;
            fetched.dropped = true;
            return true;
        }
        if (result == KV_OTHER_ERROR && !dmabufSeen_ && camera.present())
            return false;
        if (flushing) {
            fetched.flow = GST_FLOW_FLUSHING;
            return true;
        }
        if (result != KV_TIMEOUT || (fetches % kPresenceEveryFetches == 0 && !camera.present())) {
            Gone(camera, result, fetched);
            return true;
        }
        if (betweenWaits_)
            betweenWaits_();
    }
    dmabufSeen_ = true;
    wrap(camera, fd, fetched);
    return true;
}

void SrcFrames::wrap(const SrcCamera& camera, int fd, Fetched& fetched)
{
    const KvFrameInfo& info = fetched.info;
    // A raw frame lies as the library's pipeline laid it out (packed where it says nothing).
    std::optional<FrameLayout> layout;
    if (raw_)
        layout = info.planes > 0 ? SrcCaps::LayoutOf(info_, info.planes, info.planeOffset, info.planeStride) : layout_;
    const gsize size = info.size > 0 ? gsize(info.size) : 0;
    // The descriptor's own length, where it tells one, holds the frame.
    const off_t length = ::lseek(fd, 0, SEEK_END);
    fetched.flow = GST_FLOW_OK;
    fetched.dropped = size == 0 || (length >= 0 && gsize(length) < size) ||
                      (raw_ && (!layout || (info.planes > 0 ? layout->size > size : size != layout_.size)));
    if (fetched.dropped) {
        camera.descriptors()->handBack(fd);
        return;
    }
    GstMemory* memory = gst_dmabuf_allocator_alloc_with_flags(dmabufAllocator_, fd, size, GST_FD_MEMORY_FLAG_DONT_CLOSE);
    if (memory == nullptr) {
        camera.descriptors()->handBack(fd);
        fetched.flow = GST_FLOW_ERROR;
        fetched.error.emplace(GST_RESOURCE_ERROR_READ, "cannot wrap a frame of " + camera.name());
        return;
    }
    auto frame = std::make_unique<ExportedFrame>(ExportedFrame{camera.descriptors(), fd, exportedOut_});
    exportedOut_->fetch_add(1);
    gst_mini_object_set_qdata(GST_MINI_OBJECT(memory), g_quark_from_static_string("kavelo-exported-frame"),
                              frame.release(), ReleaseExportedFrame);
    fetched.buffer = gst_buffer_new();
    gst_buffer_append_memory(fetched.buffer, memory);
    if (raw_)
        laidOut(fetched, *layout, info.planes > 0);
}

bool SrcFrames::lent(const SrcCamera& camera, const std::atomic<bool>& flushing, Fetched& fetched)
{
    if (lentOut_->load() >= KV_MAX_LENT_IMAGES)
        return false;
    auto frame = std::make_unique<LentFrame>();
    frame->lentOut = lentOut_;
    for (int fetches = 1;; ++fetches) {
        if (flushing) {
            fetched.flow = GST_FLOW_FLUSHING;
            return true;
        }
        const int result = KvLendImage(camera.camera(), &frame->image, kFetchTimeoutMs);
        if (result == KV_SUCCESS)
            break;
        // The library gives none of a corrupted frame's bytes.
        if (result == KV_BUFFER_CORRUPTED) {
            fetched.flow = GST_FLOW_OK;
            fetched.dropped = true;
            return true;
        }
        // Lending refused while the camera is there: the frame is copied.
        if (result == KV_OTHER_ERROR && camera.present())
            return false;
        if (flushing) {
            fetched.flow = GST_FLOW_FLUSHING;
            return true;
        }
        if (result != KV_TIMEOUT || (fetches % kPresenceEveryFetches == 0 && !camera.present())) {
            Gone(camera, result, fetched);
            return true;
        }
        if (betweenWaits_)
            betweenWaits_();
    }
    fetched.info = frame->image.info;
    const KvFrameInfo& info = fetched.info;
    std::optional<FrameLayout> layout;
    if (raw_)
        layout = info.planes > 0 ? SrcCaps::LayoutOf(info_, info.planes, info.planeOffset, info.planeStride) : layout_;
    const gsize size = frame->image.size;
    fetched.flow = GST_FLOW_OK;
    // A frame that is not whole goes no further: an empty one, and a raw one shorter than its
    // layout or, packed, of another length than its format's.
    fetched.dropped = size == 0 ||
                      (raw_ && (!layout || (info.planes > 0 ? layout->size > size : size != layout_.size)));
    if (fetched.dropped) {
        KvReturnImage(&frame->image);
        return true;
    }
    lentOut_->fetch_add(1);
    GstMemory* memory = gst_memory_new_wrapped(GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(frame->image.data),
                                               size, 0, size, frame.get(), ReturnLentFrame);
    frame.release();
    fetched.buffer = gst_buffer_new();
    gst_buffer_append_memory(fetched.buffer, memory);
    // A layout of the library's own is described; GStreamer's needs no meta.
    if (raw_)
        laidOut(fetched, *layout, info.planes > 0 && !SrcCaps::IsDefault(*layout, info_));
    return true;
}

void SrcFrames::copy(const SrcCamera& camera, GstBufferPool* pool, const std::atomic<bool>& flushing, Fetched& fetched)
{
    if (pool == nullptr) {
        fetched.flow = GST_FLOW_NOT_NEGOTIATED;
        return;
    }
    fetched.flow = gst_buffer_pool_acquire_buffer(pool, &fetched.buffer, nullptr);
    if (fetched.flow != GST_FLOW_OK)
        return;
    // Its last reader let it go on another thread.
    kvbase::TakeOver(fetched.buffer);
    GstMapInfo map;
    if (!gst_buffer_map(fetched.buffer, &map, GST_MAP_WRITE)) {
        fetched.flow = GST_FLOW_ERROR;
        fetched.error.emplace(GST_RESOURCE_ERROR_WRITE, "cannot map a buffer for a frame of " + camera.name());
    } else {
        fetched.flow = fetch(camera, map.data, map.size, fetched, flushing);
        gst_buffer_unmap(fetched.buffer, &map);
    }
    // A frame that is not whole goes no further: an empty one, and a raw one of another length
    // than its format's, which no reader of its caps could take.
    if (fetched.flow == GST_FLOW_OK && !fetched.dropped)
        fetched.dropped = fetched.info.size <= 0 || (raw_ && gsize(fetched.info.size) != layout_.size);
    if (fetched.flow != GST_FLOW_OK || fetched.dropped) {
        gst_buffer_unref(fetched.buffer);
        fetched.buffer = nullptr;
        return;
    }
    gst_buffer_resize(fetched.buffer, 0, fetched.info.size);
    if (raw_)
        laidOut(fetched, layout_, false);
}

// A layout other than GStreamer's (rows it would pad, or padded ones): described by a video meta,
// or laid out anew for a downstream that reads none.
void SrcFrames::laidOut(Fetched& fetched, const FrameLayout& layout, bool described)
{
    const bool asGStreamer = SrcCaps::IsDefault(layout, info_);
    if (asGStreamer && !described)
        return;
    if (asGStreamer || downstreamReadsMeta_) {
        SrcCaps::Describe(fetched.buffer, layout, info_);
        return;
    }
    GstBuffer* unpacked = SrcCaps::Unpacked(fetched.buffer, layout, info_);
    gst_buffer_unref(fetched.buffer);
    fetched.buffer = unpacked;
    if (unpacked == nullptr) {
        fetched.flow = GST_FLOW_ERROR;
        fetched.error.emplace(GST_RESOURCE_ERROR_WRITE, "cannot lay out a frame");
    }
}

}  // namespace kavelo
