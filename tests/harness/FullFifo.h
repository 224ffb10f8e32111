// A FIFO whose pipe is full, with a reader the test holds: a writer's open of it succeeds at once
// and the writer's first byte waits until the reader reads or goes. A thread of the test watches
// for that open (inotify) and then either closes the reader, so the waiting write fails with EPIPE
// (and raises SIGPIPE), or reads everything until the writer closes. Every wait is bounded; the
// reader is closed at the end whatever happened, so a writer still waiting is let go.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "harness/UniqueFd.h"

namespace kvtest {

class FullFifo {
public:
    enum class Reader { kGoes, kDrains };

    // Makes the FIFO at `path` (mode 600) and fills its pipe of one page.
    explicit FullFifo(const std::string& path);
    ~FullFifo();
    FullFifo(const FullFifo&) = delete;
    FullFifo& operator=(const FullFifo&) = delete;

    bool ready() const { return reader_.valid() && watch_.valid() && filler_ > 0; }
    // The bytes the pipe held before the writer came: filler_ times 'F'.
    std::size_t filler() const { return filler_; }

    // Starts the watching thread; it gives up, and closes the reader, after `limit`.
    void start(Reader reader, std::chrono::milliseconds limit);
    // Waits for the thread. `opened`: another open of the FIFO was seen; `closed`: (kDrains) the
    // writer closed it. What was read past the filler.
    std::string finish(bool& opened, bool& closed);
    // In a forked child, whose copies of the reader and the watch would keep the FIFO read: closes
    // them (the watching thread stays in the parent).
    void closeInChild();

private:
    bool waitForOpen(std::chrono::milliseconds limit);
    bool drain(std::chrono::steady_clock::time_point deadline);

    std::string path_;
    UniqueFd reader_;
    UniqueFd watch_;
    std::size_t filler_ = 0;
    std::thread thread_;
    std::atomic<bool> opened_{false};
    std::atomic<bool> closed_{false};
    std::string received_;
};

}  // namespace kvtest
