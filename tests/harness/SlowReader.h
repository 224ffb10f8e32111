// The reader of a pipe or FIFO that takes its time, against a writer that must wait for it. The
// pipe holds one page and starts full, so the writer's first byte has to wait; the reader reads
// nothing until it sees a thread of the writing process blocked in write() on this pipe (from
// /proc/<pid>/task/<tid>/syscall), then takes one page at a time with a pause between reads until
// it has the filler and the bytes it expects. A writer whose descriptor does not wait fails its
// write (EAGAIN) instead of blocking: the reader then waits out its bound and gets nothing past
// the filler. Every wait is bounded; the reader's descriptor is closed at the end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <thread>

#include "harness/UniqueFd.h"

namespace kvtest {

class SlowReader {
public:
    // A FIFO made at `path` (mode 600), its reader open and its pipe filled.
    static SlowReader Fifo(const std::string& path);
    // An anonymous pipe, filled; writeEnd() is the descriptor to hand over (as /dev/fd/N).
    static SlowReader Pipe();

    SlowReader(SlowReader&& other) noexcept;
    ~SlowReader();
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;
    SlowReader& operator=(SlowReader&&) = delete;

    bool ready() const { return reader_.valid() && filler_ > 0; }
    int writeEnd() const { return writer_.get(); }
    // Closes the test's own write end (of an anonymous pipe), once the writer has its own.
    void closeWriteEnd() { writer_.reset(); }

    // Starts reading for `expected` bytes past the filler, written by a thread of process `writer`.
    // It waits at most `blockedLimit` for that writer to block, and ends after `limit` in all.
    void start(pid_t writer, std::size_t expected, std::chrono::milliseconds blockedLimit,
               std::chrono::milliseconds limit);
    // Waits for the reader. `blocked`: the writer was seen waiting on the pipe. What was read past
    // the filler.
    std::string finish(bool& blocked);

private:
    SlowReader() = default;
    bool fill();
    bool writerBlocked(pid_t writer) const;
    void read(std::size_t expected, std::chrono::steady_clock::time_point deadline);

    UniqueFd reader_;
    UniqueFd writer_;
    std::size_t filler_ = 0;
    std::thread thread_;
    bool blocked_ = false;
    std::string received_;
};

}  // namespace kvtest
