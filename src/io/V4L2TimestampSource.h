// Which instant of a frame a V4L2 capture node's driver stamps (the start of its exposure or the
// end of the frame), as the flags of the node's buffers tell it, kept for one stream.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "KvStreamApi.h"

// The timestamp source V4L2 buffer flags name (V4L2_BUF_FLAG_TSTAMP_SRC_MASK); unknown for any
// other value.
KV_TIMESTAMP_SOURCE TimestampSourceOfBufferFlags(uint32_t flags);

class V4L2TimestampSource {
public:
    // Once the stream plays: asks the driver for buffer 0 of the node (VIDIOC_QUERYBUF on `videoFd`,
    // any descriptor of the capture node `node`: the kernel lets every one query buffers). A refusal
    // (the capture element has not requested its buffers yet) leaves the source unknown, logged at
    // debug level, and the first frame fetched asks once more (AskAgainIfRefused); the UVC driver
    // of kernels that let only the streaming descriptor ask (EBUSY) stamps the start of exposure.
    // A driver whose timestamps are on no monotonic clock is reported at info level, once per
    // object.
    void Query(int videoFd, const std::string& node);
    // A fetch that got a frame: when the stream's query was refused, asks again, once per stream.
    void AskAgainIfRefused(int videoFd, const std::string& node);
    // The stream stopped or its format changed: unknown until the next Query.
    void Reset();
    KV_TIMESTAMP_SOURCE Get() const;

private:
    enum State : int { kIdle, kRefused, kSettled };
    // Asks the driver and keeps its answer; a refusal leaves the source unknown, settled when
    // `lastTry`, else to be asked again.
    void Ask(int videoFd, const std::string& node, bool lastTry);

    std::atomic<int> m_source{KV_TIMESTAMP_SOURCE_UNKNOWN};
    std::atomic<int> m_state{kIdle};
    std::atomic<bool> m_clockReported{false};
};
