// Whether a capture node's driver exports its MMAP buffers as dma-buf (VIDIOC_EXPBUF). No
// capability says so: the node is asked for one buffer, the export of that buffer is tried, and the
// buffer is given back, so that the node is as it was for the pipeline that streams it next.
#pragma once

#include <string>

class V4L2BufferExport {
public:
    // Asks the node open as `videoFd`; `node` names it in the log. False when the node cannot
    // stream, is busy (another program holds its buffers), or refuses to allocate or to export.
    static bool Exports(int videoFd, const std::string& node);
};
