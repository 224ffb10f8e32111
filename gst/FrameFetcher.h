// The frames of a stream fetched on a thread of their own as soon as the library has them, into a
// queue that the element's streaming thread takes them from. The library keeps only the newest
// frame for its next fetch: a streaming thread that waits on the clock for a sink past the next
// frame's arrival (a frame's time, plus the sink's processing deadline) would lose frames, where
// the queue holds them. It holds `depth` frames; a frame beyond them replaces the oldest, and the
// one after that comes marked as after a gap.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "SrcFrames.h"

namespace kavelo {

class FrameFetcher {
public:
    // Fetches one frame, ending early once `halt` is set; sets the fetched frame's arrival.
    using Fetch = std::function<SrcFrames::Fetched(const std::atomic<bool>& halt)>;

    FrameFetcher() = default;
    ~FrameFetcher() { halt(); }
    FrameFetcher(const FrameFetcher&) = delete;
    FrameFetcher& operator=(const FrameFetcher&) = delete;

    // Starts fetching with `fetch` into a queue of `depth` frames, unless it fetches already (the
    // frames queued before stay: an error that ended the fetching is taken still).
    void start(Fetch fetch, size_t depth);
    // Ends the fetching and a wait of pop() at once (an unlock), without waiting for the thread.
    void interrupt();
    // Ends the fetching and lets go of the frames queued: the camera is idle once it returns.
    void halt();
    // The oldest frame queued, waiting for one; GST_FLOW_FLUSHING once interrupted, or when the
    // fetching ended with nothing queued. `lost` tells that frames were replaced before it.
    SrcFrames::Fetched pop(bool& lost);
    bool running();

private:
    void run(Fetch fetch);

    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<SrcFrames::Fetched> queue_;
    size_t depth_ = 1;
    bool lost_ = false;     // frames were replaced since the last pop
    bool fetching_ = false;  // the thread goes on fetching
    std::atomic<bool> halt_{false};
    std::thread thread_;
};

}  // namespace kavelo
