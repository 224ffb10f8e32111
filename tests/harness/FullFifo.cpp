/*
 * Builds a FIFO whose pipe is full before any writer of the test arrives, then watches for that
 * writer. The constructor fills the pipe and arms an inotify watch, start() runs a thread that
 * waits for an open and may drain, and finish() joins that thread before reading its results.
 */
#include "harness/FullFifo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kvtest {

namespace {

constexpr int kPipeBytes = 4096;

int MillisecondsUntil(std::chrono::steady_clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A passed deadline is clamped to 0 so that poll returns at once rather than taking a negative
    // timeout as wait forever.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

FullFifo::FullFifo(const std::string& path) : path_(path)
{
    if (mkfifo(path.c_str(), 0600) != 0)
        return;
    // The reader must open first, because a non-blocking write-only open of a FIFO with no reader
    // fails.
    reader_.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    const UniqueFd writer(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!reader_.valid() || !writer.valid() || fcntl(reader_.get(), F_SETPIPE_SZ, kPipeBytes) < 0)
        return;
    const std::string chunk(kPipeBytes, 'F');
    ssize_t written = 0;
    // Writes until the pipe refuses more with EAGAIN; any other stop leaves filler_ at 0, so
    // ready() is false.
    while ((written = write(writer.get(), chunk.data(), chunk.size())) > 0)
        filler_ += static_cast<std::size_t>(written);
    if (errno != EAGAIN)
        filler_ = 0;
    watch_.reset(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    // The watch is added after the constructor's own opens, so only a later open of the FIFO is
    // reported.
    if (watch_.valid() && inotify_add_watch(watch_.get(), path.c_str(), IN_OPEN) < 0)
        watch_.reset();
}

FullFifo::~FullFifo()
{
    if (thread_.joinable())
        thread_.join();
}

void FullFifo::start(Reader reader, std::chrono::milliseconds limit)
{
    thread_ = std::thread([this, reader, limit] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        opened_ = waitForOpen(limit);
        if (opened_ && reader == Reader::kDrains)
            closed_ = drain(deadline);
        // Closing the reader on every path lets go a writer that is blocked on the full pipe, with
        // EPIPE when nothing drained it.
        reader_.reset();
    });
}

std::string FullFifo::finish(bool& opened, bool& closed)
{
    if (thread_.joinable())
        thread_.join();
    opened = opened_;
    closed = closed_;
    return received_;
}

void FullFifo::closeInChild()
{
    ::close(reader_.get());
    ::close(watch_.get());
}

bool FullFifo::waitForOpen(std::chrono::milliseconds limit)
{
    pollfd event{watch_.get(), POLLIN, 0};
    if (poll(&event, 1, static_cast<int>(limit.count())) != 1)
        return false;
    alignas(inotify_event) char buffer[4096];
    return read(watch_.get(), buffer, sizeof(buffer)) > 0;
}

// Reads until the writer closes (end of file) or the deadline; the filler is dropped.
bool FullFifo::drain(std::chrono::steady_clock::time_point deadline)
{
    std::string all;
    char chunk[kPipeBytes];
    for (;;) {
        const ssize_t got = read(reader_.get(), chunk, sizeof(chunk));
        if (got > 0) {
            all.append(chunk, static_cast<std::size_t>(got));
            continue;
        }
        if (got == 0)
            break;
        pollfd more{reader_.get(), POLLIN, 0};
        if (errno != EAGAIN || poll(&more, 1, MillisecondsUntil(deadline)) != 1)
            return false;
    }
    // Drops the filler: with filler_ 4096 and a writer that sent 10 bytes, 4106 bytes are read and
    // the last 10 are kept.
    received_ = all.size() >= filler_ ? all.substr(filler_) : std::string();
    return true;
}

}  // namespace kvtest
