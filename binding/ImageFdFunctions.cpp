// dma-buf frames of the maker's MIPI cameras: the descriptor comes as a KvImageFd that owns it.
#include "BindingSupport.h"

#include "ImageFd.h"

#include <memory>
#include <utility>

namespace kvpy {
namespace {

// (KV_CAPTURE_RESULT, KvImageFd) of the next frame; (status, None) when there is none.
py::tuple PyKvGetImageFd(CameraRef camera, uint16_t timeoutMs)
{
    int fd = -1;
    const auto status = static_cast<KV_CAPTURE_RESULT>(
        FetchInSlices(timeoutMs, [&](uint16_t slice) { return KvGetImageFd(camera, &fd, slice); }));
    if (status != KV_SUCCESS || fd < 0)
        return py::make_tuple(status, py::none());
    return py::make_tuple(status, py::cast(std::make_unique<ImageFd>(std::move(camera), fd)));
}

// As PyKvGetImageFd, with the frame's KvFrameInfo: (status, KvImageFd, KvFrameInfo), or
// (status, None, None) when there is no frame.
py::tuple PyKvGetImageFdWithInfo(CameraRef camera, uint16_t timeoutMs)
{
    int fd = -1;
    KvFrameInfo info;
    const auto status = static_cast<KV_CAPTURE_RESULT>(FetchInSlices(
        timeoutMs, [&](uint16_t slice) { return KvGetImageFdWithInfo(camera, &fd, &info, slice); }));
    if (status != KV_SUCCESS || fd < 0)
        return py::make_tuple(status, py::none(), py::none());
    return py::make_tuple(status, py::cast(std::make_unique<ImageFd>(std::move(camera), fd)), info);
}

// The frame's release as close() does it; -1 for a frame already handed back or detached.
int PyKvReleaseImageFd(CameraRef, ImageFd& frame) { return frame.closed() ? -1 : frame.close(); }

}  // namespace

std::vector<FunctionEntry> ImageFdFunctions()
{
    return {
        BindFetch(203, "KvGetImageFd",
             "Get the next frame's dma-buf descriptor as a KvImageFd (close it, or use it in a with block)",
             &PyKvGetImageFd, "camera", "timeoutMs"),
        Bind(204, "KvReleaseImageFd", "Hand a KvImageFd back (as its close())", &PyKvReleaseImageFd, "camera", "frame"),
        // Numbered after the functions bound before it in this part of the module.
        BindFetch(243, "KvGetImageFdWithInfo",
                  "Get the next frame's dma-buf descriptor as a KvImageFd with its KvFrameInfo (size, sequence, "
                  "both times, timestamp source, plane layout)",
                  &PyKvGetImageFdWithInfo, "camera", "timeoutMs"),
    };
}

}  // namespace kvpy
