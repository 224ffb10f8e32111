// The frames of one negotiated stream of a camera: fetched in short waits (so that an unlock ends
// a fetch at once) and lent by the library (KvLendImage), the capture pipeline's own memory wrapped
// read-only as the buffer's memory that returns the frame when it goes, described by a video meta
// where its layout is not the one GStreamer assumes (laid out anew, the one copy, for a downstream
// that reads no video meta). While downstream holds as many frames as the library lends, a frame
// is copied once into a buffer of the element's pool instead, in the library's packed layout (with
// a video meta where GStreamer would pad the rows, or laid out as GStreamer lays it out for a
// downstream that reads no video meta). For a camera that exports its frames as
// dma-buf descriptors, wrapped as dma-buf memory of the frame's size that hands the descriptor back
// when it goes, with a video meta of the layout the capture gave the frame (its plane offsets and
// strides); a downstream that reads no video meta gets such a frame copied into GStreamer's layout
// where the two differ.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "KaveloSDK.h"
#include "SrcCamera.h"
#include "SrcCaps.h"

namespace kavelo {

class SrcFrames {
public:
    // What a fetch ended with: GST_FLOW_OK with the buffer (transfer full) and the frame's
    // information, or GST_FLOW_OK without a buffer for a frame dropped (`dropped`: one the capture
    // marked corrupted, an empty one, a raw one of another length than its format's);
    // GST_FLOW_FLUSHING once unlocked, or another flow; an error to post with it.
    struct Fetched {
        GstFlowReturn flow = GST_FLOW_ERROR;
        GstBuffer* buffer = nullptr;
        KvFrameInfo info;
        bool dropped = false;
        GstClockTime arrival = GST_CLOCK_TIME_NONE;  // the pipeline clock's time once it came
        bool waited = false;  // it may have waited in the library before it was fetched
        std::optional<std::pair<GstResourceError, std::string>> error;
    };

    SrcFrames() = default;
    ~SrcFrames();
    SrcFrames(const SrcFrames&) = delete;
    SrcFrames& operator=(const SrcFrames&) = delete;

    // The stream of fixed `caps` (the camera's format `format`), from its first frame.
    void negotiated(const GstCaps* caps, const KvFormat& format, bool exportsDmaBuf);
    // The size of the pool's buffers: one whole frame.
    gsize capacity() const { return capacity_; }
    // Whether downstream reads video metas (its allocation answer).
    void downstreamReadsMeta(bool reads) { downstreamReadsMeta_ = reads; }
    // Called on the streaming thread between the short waits for a frame (the element writes the
    // controls set meanwhile there: the library takes one call at a time on a camera).
    void betweenWaits(std::function<void()> call) { betweenWaits_ = std::move(call); }
    // The next frame of `camera`, or a frame dropped; `pool` is the element's (none before
    // negotiation).
    Fetched next(const SrcCamera& camera, GstBufferPool* pool, const std::atomic<bool>& flushing);

private:
    // GST_FLOW_OK, GST_FLOW_FLUSHING, or GST_FLOW_ERROR with the error set.
    GstFlowReturn fetch(const SrcCamera& camera, guint8* bytes, gsize capacity, Fetched& fetched,
                        const std::atomic<bool>& flushing) const;
    void copy(const SrcCamera& camera, GstBufferPool* pool, const std::atomic<bool>& flushing, Fetched& fetched);
    // false when the library lends no frame now (downstream holds all it lends): then it is copied.
    bool lent(const SrcCamera& camera, const std::atomic<bool>& flushing, Fetched& fetched);
    // false when the camera's frames turn out not to be dma-buf memory (then they are copied).
    bool exported(const SrcCamera& camera, const std::atomic<bool>& flushing, Fetched& fetched);
    // The frame of descriptor `fd` (with `fetched.info`) as dma-buf memory, or dropped as not whole.
    void wrap(const SrcCamera& camera, int fd, Fetched& fetched);
    // A raw frame in `layout`: described by a video meta (always when `described`, else where
    // GStreamer would lay it out otherwise), or laid out anew for a downstream that reads none.
    void laidOut(Fetched& fetched, const FrameLayout& layout, bool described);
    static void Gone(const SrcCamera& camera, int result, Fetched& fetched);

    bool raw_ = false;
    GstVideoInfo info_{};
    FrameLayout layout_;  // the packed layout
    std::atomic<bool> downstreamReadsMeta_{false};  // set on the streaming thread while frames are fetched
    gsize capacity_ = 0;
    bool dmabuf_ = false;      // frames fetched as dma-buf descriptors
    bool dmabufSeen_ = false;  // one came in this stream
    GstAllocator* dmabufAllocator_ = nullptr;
    // The frames lent downstream and not yet returned, counted by their memory.
    std::shared_ptr<std::atomic<int>> lentOut_ = std::make_shared<std::atomic<int>>(0);
    // The frames exported as dma-buf whose descriptors are not handed back yet.
    std::shared_ptr<std::atomic<int>> exportedOut_ = std::make_shared<std::atomic<int>>(0);
    std::function<void()> betweenWaits_;
};

}  // namespace kavelo
