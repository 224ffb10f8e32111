/*
 * Finds which instant a V4L2 capture node's buffer times mark: it queries the node's capabilities,
 * then the flags of buffer 0 of its capture queue, and publishes the result through atomics that
 * Get reads at any time. Query resets the state and asks once. When the node refuses, the state is
 * left refused, and AskAgainIfRefused asks one last time. A uvcvideo node that refuses with EBUSY
 * is taken to stamp the start of exposure.
 */
#include "io/V4L2TimestampSource.h"

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

#include "foundation/KvLogger.h"
#include "io/RetryIoctl.h"

namespace {

constexpr const char* kTimestampSourceFunction = "QueryTimestampSource";
// The UVC driver stamps every buffer with the start of its exposure; before Linux let any
// descriptor query buffers, it refused the query (EBUSY) to all but the one that requested them.
constexpr const char* kUvcDriverName = "uvcvideo";

struct CaptureNodeCapability {
    int error = 0;  // errno's value when the node refused the capability query
    bool answered = false;
    bool multiPlanar = false;
    std::string driver;
};

CaptureNodeCapability CaptureCapabilityOf(int videoFd)
{
    v4l2_capability capability;
    std::memset(&capability, 0, sizeof capability);
    CaptureNodeCapability result;
    // errno is saved at once, before any later call can overwrite it.
    if (RetryIoctl(videoFd, VIDIOC_QUERYCAP, &capability) != 0) {
        result.error = errno;
        return result;
    }
    // With V4L2_CAP_DEVICE_CAPS set, device_caps describes this node rather than the whole device,
    // so the buffer type matches the node that is queried.
    const uint32_t caps = (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps
                                                                           : capability.capabilities;
    result.answered = true;
    // The capture element takes the multi-planar interface wherever the node offers it.
    result.multiPlanar = (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) != 0;
    // The driver field is fixed-size and need not end in a NUL; strnlen bounds the copy to the
    // array.
    result.driver.assign(reinterpret_cast<const char*>(capability.driver),
                         strnlen(reinterpret_cast<const char*>(capability.driver), sizeof capability.driver));
    return result;
}

// The flags of buffer 0 of the node's capture queue; errno's value on refusal.
int QueryBufferFlags(int videoFd, bool multiPlanar, uint32_t* flags)
{
    v4l2_plane planes[VIDEO_MAX_PLANES];
    std::memset(planes, 0, sizeof planes);
    v4l2_buffer buffer;
    std::memset(&buffer, 0, sizeof buffer);
    buffer.index = 0;
    buffer.type = multiPlanar ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A multi-planar VIDIOC_QUERYBUF needs a planes array and its count in length;
    // VIDEO_MAX_PLANES leaves room for any plane count.
    if (multiPlanar) {
        buffer.m.planes = planes;
        buffer.length = VIDEO_MAX_PLANES;
    }
    // Only buffer 0 is asked, and its flags stand for the whole queue; on refusal, errno goes back
    // to Ask, which decides what it means.
    if (RetryIoctl(videoFd, VIDIOC_QUERYBUF, &buffer) != 0)
        return errno;
    *flags = buffer.flags;
    return 0;
}

const char* BufferTimestampTypeName(uint32_t type)
{
    switch (type) {
    case V4L2_BUF_FLAG_TIMESTAMP_UNKNOWN:
        return "unknown";
    case V4L2_BUF_FLAG_TIMESTAMP_COPY:
        return "copied";
    // Reached for any timestamp type other than unknown and copy; Ask calls this only for types
    // that are not monotonic.
    default:
        return "not monotonic";
    }
}

}  // namespace

KV_TIMESTAMP_SOURCE TimestampSourceOfBufferFlags(uint32_t flags)
{
    // The mask keeps only the source bits. For example, flags carrying
    // V4L2_BUF_FLAG_TSTAMP_SRC_SOE give start of exposure; a source of neither kind gives unknown.
    switch (flags & V4L2_BUF_FLAG_TSTAMP_SRC_MASK) {
    case V4L2_BUF_FLAG_TSTAMP_SRC_EOF:
        return KV_TIMESTAMP_SOURCE_END_OF_FRAME;
    case V4L2_BUF_FLAG_TSTAMP_SRC_SOE:
        return KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE;
    default:
        return KV_TIMESTAMP_SOURCE_UNKNOWN;
    }
}

void V4L2TimestampSource::Query(int videoFd, const std::string& node)
{
    m_source.store(KV_TIMESTAMP_SOURCE_UNKNOWN);
    m_state.store(kIdle);
    Ask(videoFd, node, false);
}

void V4L2TimestampSource::AskAgainIfRefused(int videoFd, const std::string& node)
{
    int refused = kRefused;
    // The compare-exchange moves the state from refused to settled before asking. Of callers
    // racing here, only one asks again, and it does so with lastTry set.
    if (m_state.compare_exchange_strong(refused, kSettled))
        Ask(videoFd, node, true);
}

void V4L2TimestampSource::Reset()
{
    m_state.store(kIdle);
    m_source.store(KV_TIMESTAMP_SOURCE_UNKNOWN);
}

KV_TIMESTAMP_SOURCE V4L2TimestampSource::Get() const
{
    return static_cast<KV_TIMESTAMP_SOURCE>(m_source.load());
}

void V4L2TimestampSource::Ask(int videoFd, const std::string& node, bool lastTry)
{
    const CaptureNodeCapability capability = CaptureCapabilityOf(videoFd);
    uint32_t flags = 0;
    const int error =
        capability.answered ? QueryBufferFlags(videoFd, capability.multiPlanar, &flags) : capability.error;
    if (error == 0) {
        m_source.store(TimestampSourceOfBufferFlags(flags));
        m_state.store(kSettled);
        const uint32_t type = flags & V4L2_BUF_FLAG_TIMESTAMP_MASK;
        // exchange(true) limits this report to one per object; neither Query nor Reset clears the
        // flag.
        if (type != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC && !m_clockReported.exchange(true)) {
            KvLogger::info("[{}][{}] The driver of {} stamps its buffers with times that are {} (flags {:#x}): "
                           "their capture times are when the frames arrived",
                           kTimestampSourceFunction, __LINE__, node, BufferTimestampTypeName(type), flags);
        }
        return;
    }
    if (error == EBUSY && capability.driver == kUvcDriverName) {
        m_source.store(KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE);
        m_state.store(kSettled);
        KvLogger::debug("[{}][{}] {} lets only the streaming descriptor query buffers; its UVC driver stamps the "
                        "start of exposure", kTimestampSourceFunction, __LINE__, node);
        return;
    }
    // A first refusal stays refused so that AskAgainIfRefused can retry. A refused last try
    // settles, leaving the source as Query or Reset stored it, unknown.
    m_state.store(lastTry ? kSettled : kRefused);
    KvLogger::debug("[{}][{}] {} does not tell which instant its buffers' times mark ({}){}", kTimestampSourceFunction,
                    __LINE__, node, std::strerror(error), lastTry ? "" : "; asked again at the first frame");
}
