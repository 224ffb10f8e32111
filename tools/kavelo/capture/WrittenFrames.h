// Counts the frames of a video file that are in the file for good: watches the buffers the muxer
// hands the sink. A buffer with a decoding time is a frame's data; a buffer without one (a block
// or cluster header, a fragment's moof, the file's end) comes only once the sink wrote everything
// before it, and so does the end of the stream. A frame is counted once such a buffer or the end
// follows it: a Matroska frame when the next block begins, an MP4 frame when the next fragment (or
// the end) begins, as the fragment before it is then whole. A frame the sink could not write (a
// full disk) is never counted: a frame counts only once the file reaches the frame's last byte (as
// the muxer laid the file out, its buffers one after the other), whatever the sink did after a
// failed write.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>

typedef struct _GstElement GstElement;

namespace kavelo {

class WrittenFrames {
public:
    // Watches what `sink` is given, from now on; `fd` the file it writes.
    void attach(GstElement* sink, int fd);
    // Frames in the file for good.
    uint64_t count() const { return written_.load(); }

    // What the sink was given (in its streaming thread): a buffer of `bytes` (`timed`: it has a
    // decoding time) or the end of the stream.
    void buffer(bool timed, uint64_t bytes);
    void end();

private:
    // Counts the frames the file holds to their last byte.
    void Settle();

    int fd_ = -1;
    uint64_t given_ = 0;         // the bytes the sink was given
    std::deque<uint64_t> ends_;  // where each frame not yet counted ends in the file
    std::atomic<uint64_t> written_{0};
};

}  // namespace kavelo
