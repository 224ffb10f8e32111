/*
 * Builds a pipe or FIFO, shrinks it to one page and fills it through a non-blocking write end, so
 * the next writer must wait. start() runs a reader thread, and finish() or the destructor joins
 * it. The thread polls /proc until a thread of the writing process is blocked in write() on this
 * pipe, matched by device and inode, then drains slowly until a deadline. filler_ counts the bytes
 * the test wrote itself, so finish() returns only what came after them.
 */
#include "harness/SlowReader.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace kvtest {

namespace {

constexpr int kPipeBytes = 4096;
constexpr auto kPause = std::chrono::milliseconds(2);
constexpr auto kBlockedPoll = std::chrono::milliseconds(5);

// The descriptor a thread is blocked writing to, from its /proc syscall file; -1 when it is in no
// write() (running, or in another call).
int WritingTo(const std::string& task)
{
    std::ifstream file(task + "/syscall");
    long number = -1;
    std::string argument;
    if (!(file >> number >> argument) || number != SYS_write)
        return -1;
    // The syscall line gives the call number in decimal and then its arguments in hexadecimal, so
    // the first argument, "0x5" for example, gives descriptor 5.
    return static_cast<int>(std::strtol(argument.c_str(), nullptr, 16));
}

}  // namespace

SlowReader SlowReader::Fifo(const std::string& path)
{
    SlowReader pipe;
    if (mkfifo(path.c_str(), 0600) != 0)
        return pipe;
    // The read end is opened non-blocking first, because a blocking read open of a FIFO waits for
    // a writer and a non-blocking write open fails while no reader is open.
    pipe.reader_.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    pipe.writer_.reset(open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    // Without a full pipe the reader is dropped, so ready() reports false.
    if (!pipe.fill())
        pipe.reader_.reset();
    // The FIFO's writer is the library: the test's own end goes once the pipe is full.
    pipe.writer_.reset();
    return pipe;
}

SlowReader SlowReader::Pipe()
{
    SlowReader pipe;
    int ends[2];
    if (pipe2(ends, O_NONBLOCK) != 0)
        return pipe;
    pipe.reader_.reset(ends[0]);
    pipe.writer_.reset(ends[1]);
    if (!pipe.fill())
        pipe.reader_.reset();
    // Handed over as /dev/fd/N, the write end blocks as any the library opens itself.
    fcntl(ends[1], F_SETFL, 0);
    return pipe;
}

// Only the descriptors and the filler count move; a started thread, blocked_ and received_ stay
// with the source, so moves belong before start().
SlowReader::SlowReader(SlowReader&& other) noexcept
    : reader_(std::move(other.reader_)), writer_(std::move(other.writer_)), filler_(other.filler_)
{
}

SlowReader::~SlowReader()
{
    if (thread_.joinable())
        thread_.join();
}

bool SlowReader::fill()
{
    // The small pipe keeps the filler small and makes one page read by the reader enough to free
    // room for the writer.
    if (!reader_.valid() || !writer_.valid() || fcntl(reader_.get(), F_SETPIPE_SZ, kPipeBytes) < 0)
        return false;
    const std::string chunk(kPipeBytes, 'F');
    ssize_t written = 0;
    while ((written = write(writer_.get(), chunk.data(), chunk.size())) > 0)
        filler_ += static_cast<std::size_t>(written);
    // The loop ends on the first failed write; only EAGAIN means the pipe is full, and the reader
    // is then switched to blocking for the slow reads.
    return errno == EAGAIN && filler_ > 0 && fcntl(reader_.get(), F_SETFL, 0) == 0;
}

void SlowReader::start(pid_t writer, std::size_t expected, std::chrono::milliseconds blockedLimit,
                       std::chrono::milliseconds limit)
{
    thread_ = std::thread([this, writer, expected, blockedLimit, limit] {
        const auto begin = std::chrono::steady_clock::now();
        // blocked_ records whether the writer was ever seen waiting; after blockedLimit the reader
        // drains anyway.
        while (!(blocked_ = writerBlocked(writer)) && std::chrono::steady_clock::now() - begin < blockedLimit)
            std::this_thread::sleep_for(kBlockedPoll);
        read(expected, begin + limit);
        // Closing the read end means a writer still blocked gets EPIPE instead of waiting for
        // ever.
        reader_.reset();
    });
}

std::string SlowReader::finish(bool& blocked)
{
    if (thread_.joinable())
        thread_.join();
    blocked = blocked_;
    return received_;
}

bool SlowReader::writerBlocked(pid_t writer) const
{
    struct stat pipe {};
    if (fstat(reader_.get(), &pipe) != 0)
        return false;
    const std::string process = "/proc/" + std::to_string(writer);
    DIR* tasks = opendir((process + "/task").c_str());
    if (tasks == nullptr)
        return false;
    bool found = false;
    while (const dirent* task = readdir(tasks)) {
        // Skips "." and "..".
        if (task->d_name[0] == '.')
            continue;
        const int fd = WritingTo(process + "/task/" + task->d_name);
        struct stat target {};
        // A descriptor number alone says nothing about which file it is, so the open file is
        // compared by device and inode with the reader's pipe.
        if (fd >= 0 && stat((process + "/fd/" + std::to_string(fd)).c_str(), &target) == 0 &&
            target.st_dev == pipe.st_dev && target.st_ino == pipe.st_ino) {
            found = true;
            break;
        }
    }
    closedir(tasks);
    return found;
}

// One page at a time, with a pause, until the filler and `expected` bytes are in, the writers are
// gone, or the deadline.
void SlowReader::read(std::size_t expected, std::chrono::steady_clock::time_point deadline)
{
    std::string all;
    char chunk[kPipeBytes];
    // With a filler of 4096 and 10 expected bytes, the loop stops once 4106 bytes are in.
    while (all.size() < filler_ + expected) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{reader_.get(), POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            break;
        const ssize_t got = ::read(reader_.get(), chunk, sizeof(chunk));
        if (got < 0 && errno == EINTR)
            continue;
        // A read of 0 means every write end is closed.
        if (got <= 0)
            break;
        all.append(chunk, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(kPause);
    }
    // A reader that stopped before passing the filler returns an empty string.
    received_ = all.size() > filler_ ? all.substr(filler_) : std::string();
}

}  // namespace kvtest
