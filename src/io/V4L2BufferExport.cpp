/*
 * Probes whether a capture node can export its MMAP buffers as dma-buf. It allocates one buffer,
 * tries VIDIOC_EXPBUF on it, and frees it again with a request for zero buffers. The exported
 * descriptor is closed at once, since only the answer is wanted.
 */
#include "io/V4L2BufferExport.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "foundation/KvLogger.h"
#include "io/RetryIoctl.h"

namespace {

// The buffer type the node streams, or 0 for a node that cannot stream.
uint32_t StreamingCaptureType(int videoFd)
{
    v4l2_capability capability{};
    if (RetryIoctl(videoFd, VIDIOC_QUERYCAP, &capability) != 0)
        return 0;
    // device_caps describes this node alone and capabilities the whole device, so the node's own
    // set is used where the driver fills it.
    const uint32_t caps =
        (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
    if ((caps & V4L2_CAP_STREAMING) == 0)
        return 0;
    // Multi-planar is chosen when the node offers both capture kinds.
    if (caps & V4L2_CAP_VIDEO_CAPTURE_MPLANE)
        return V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    return (caps & V4L2_CAP_VIDEO_CAPTURE) ? V4L2_BUF_TYPE_VIDEO_CAPTURE : 0;
}

int RequestBuffers(int videoFd, uint32_t type, uint32_t count)
{
    v4l2_requestbuffers request{};
    request.count = count;
    request.type = type;
    request.memory = V4L2_MEMORY_MMAP;
    if (RetryIoctl(videoFd, VIDIOC_REQBUFS, &request) != 0)
        return -1;
    // The driver may grant a count other than the one asked; the granted one is returned, so 0
    // means nothing was allocated.
    return static_cast<int>(request.count);
}

}  // namespace

bool V4L2BufferExport::Exports(int videoFd, const std::string& node)
{
    if (videoFd < 0)
        return false;
    const uint32_t type = StreamingCaptureType(videoFd);
    if (type == 0)
        return false;
    if (RequestBuffers(videoFd, type, 1) <= 0) {
        KvLogger::debug("[{}][{}] {} gives no buffers to try their export: {}", "Exports", __LINE__, node,
                        std::strerror(errno));
        return false;
    }
    v4l2_exportbuffer request{};
    request.type = type;
    request.index = 0;
    request.plane = 0;
    request.flags = O_RDONLY | O_CLOEXEC;
    const bool exported = RetryIoctl(videoFd, VIDIOC_EXPBUF, &request) == 0;
    // Saved now because close and the release request below can overwrite errno before the debug
    // log.
    const int exportError = errno;
    if (exported)
        ::close(request.fd);
    // Runs whether or not the export worked, so the node is left without buffers either way for
    // the pipeline that streams it next.
    if (RequestBuffers(videoFd, type, 0) < 0)
        KvLogger::warn("[{}][{}] {} kept the buffer its export was tried with: {}", "Exports", __LINE__, node,
                       std::strerror(errno));
    if (!exported)
        KvLogger::debug("[{}][{}] {} does not export its buffers: {}", "Exports", __LINE__, node,
                        std::strerror(exportError));
    return exported;
}
