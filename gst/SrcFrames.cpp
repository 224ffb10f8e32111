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
};

// Hands the descriptor back when the memory goes (FrameDescriptors: to the library, or closed here
// when the buffer outlived the camera's stream).
void ReleaseExportedFrame(gpointer data)
{
    std::unique_ptr<ExportedFrame> frame(static_cast<ExportedFrame*>(data));
    frame->descriptors->handBack(frame->fd);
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
    padded_ = false;
    if (raw_) {
        layout_ = SrcCaps::PackedLayout(info_);
        for (guint plane = 0; plane < layout_.planes; ++plane)
            if (layout_.offset[plane] != GST_VIDEO_INFO_PLANE_OFFSET(&info_, plane) ||
                layout_.stride[plane] != GST_VIDEO_INFO_PLANE_STRIDE(&info_, plane))
                padded_ = true;
    }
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
    if (dmabuf_ && exported(camera, flushing, fetched))
        return fetched;
    // The camera's frames come in system memory (or a first one did): copied from now on.
    dmabuf_ = false;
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
        const int result = KvGetImageFd(camera.camera(), &fd, kFetchTimeoutMs);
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
    // The frame as the library's pipeline laid it out for the same caps: the descriptor's length.
    const off_t length = ::lseek(fd, 0, SEEK_END);
    const gsize size = length > 0 ? gsize(length) : raw_ ? GST_VIDEO_INFO_SIZE(&info_) : 0;
    GstMemory* memory = gst_dmabuf_allocator_alloc_with_flags(dmabufAllocator_, fd, size, GST_FD_MEMORY_FLAG_DONT_CLOSE);
    if (memory == nullptr) {
        camera.descriptors()->handBack(fd);
        fetched.flow = GST_FLOW_ERROR;
        fetched.error.emplace(GST_RESOURCE_ERROR_READ, "cannot wrap a frame of " + camera.name());
        return true;
    }
    auto frame = std::make_unique<ExportedFrame>(ExportedFrame{camera.descriptors(), fd});
    gst_mini_object_set_qdata(GST_MINI_OBJECT(memory), g_quark_from_static_string("kavelo-exported-frame"),
                              frame.release(), ReleaseExportedFrame);
    fetched.buffer = gst_buffer_new();
    gst_buffer_append_memory(fetched.buffer, memory);
    fetched.flow = GST_FLOW_OK;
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
    laidOut(fetched);
}

// Rows GStreamer would pad: described by a video meta, or laid out anew for a downstream that
// reads none.
void SrcFrames::laidOut(Fetched& fetched)
{
    if (!raw_ || !padded_)
        return;
    if (downstreamReadsMeta_) {
        gst_buffer_add_video_meta_full(fetched.buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_INFO_FORMAT(&info_),
                                       GST_VIDEO_INFO_WIDTH(&info_), GST_VIDEO_INFO_HEIGHT(&info_), layout_.planes,
                                       layout_.offset, layout_.stride);
        return;
    }
    GstBuffer* unpacked = SrcCaps::Unpacked(fetched.buffer, layout_, info_);
    gst_buffer_unref(fetched.buffer);
    fetched.buffer = unpacked;
    if (unpacked == nullptr) {
        fetched.flow = GST_FLOW_ERROR;
        fetched.error.emplace(GST_RESOURCE_ERROR_WRITE, "cannot lay out a frame");
    }
}

}  // namespace kavelo
