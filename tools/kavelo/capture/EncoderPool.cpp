#include "capture/EncoderPool.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

namespace kavelo {

namespace {

// Blocks the signals that end a capture in the threads started while it lives.
class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t blocked;
        sigemptyset(&blocked);
        sigaddset(&blocked, SIGINT);
        sigaddset(&blocked, SIGTERM);
        sigaddset(&blocked, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &blocked, &before_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t before_;
};

}  // namespace

unsigned EncoderPool::Cores()
{
    return std::max(1u, std::thread::hardware_concurrency());
}

EncoderPool::EncoderPool(unsigned workers, Work work)
    : work_(std::move(work)), bound_(std::max(1u, workers) * kFramesPerWorker)
{
    const SignalsBlocked blocked;
    try {
        for (size_t worker = 0; worker < std::max(1u, workers); ++worker)
            workers_.emplace_back([this, worker] { serve(worker); });
    } catch (...) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : workers_)
            thread.join();
        throw;
    }
}

EncoderPool::~EncoderPool()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& thread : workers_)
        thread.join();
}

EncoderPool::Memory EncoderPool::spare()
{
    Memory memory;
    if (!spare_.empty()) {
        memory = std::move(spare_.back());
        spare_.pop_back();
    }
    return memory;
}

uint8_t* EncoderPool::room(size_t capacity)
{
    if (room_.empty()) {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (failed_ || queue_.size() >= bound_)
            return nullptr;
        room_ = spare();
    }
    // Frames are submitted from this thread only, so the queue can only have shrunk meanwhile.
    room_.resize(capacity);
    return room_.data();
}

bool EncoderPool::admit()
{
    // Under the lock.
    if (failed_ || queue_.size() >= bound_) {
        ++dropped_;
        return false;
    }
    return true;
}

void EncoderPool::queue(Job job)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        job.turn = nextTurn_++;
        queue_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool EncoderPool::submit(const uint8_t* frame, size_t size, uint64_t number)
{
    const bool inRoom = !room_.empty() && frame == room_.data() && size <= room_.size();
    Memory memory;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!admit())
            return false;
        if (!inRoom)
            memory = spare();
    }
    if (inRoom) {
        memory = std::move(room_);
        room_ = Memory();
        memory.resize(size);
    } else {
        // Into the memory of a frame done with, outside the lock: a frame's buffer is allocated
        // (and its pages faulted in) once, not for every frame.
        memory.assign(frame, frame + size);
    }
    Job job;
    job.frame = std::move(memory);
    job.number = number;
    queue(std::move(job));
    return true;
}

bool EncoderPool::submit(HeldFrame frame, uint64_t number)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (!admit())
            return false;  // `frame` goes back as this returns
    }
    Job job;
    job.held = std::move(frame);
    job.number = number;
    queue(std::move(job));
    return true;
}

void EncoderPool::serve(size_t worker)
{
    // The name top -H, ps -L, gdb and /proc show for the thread.
    pthread_setname_np(pthread_self(), kThreadName);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                return;
            job = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
        }
        Result result;
        try {
            const Frame bytes = job.held.empty() ? Frame(job.frame.data(), job.frame.size())
                                                 : Frame(job.held.data(), job.held.size());
            result.path = work_(bytes, job.number, worker);
        } catch (...) {
            result.error = std::current_exception();
        }
        job.held.release();  // a lent frame back to the library before the next is taken
        finished(job.turn, std::move(result), std::move(job.frame));
    }
}

void EncoderPool::finished(uint64_t turn, Result result, Memory frame)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        --busy_;
        if (frame.capacity() > 0)
            spare_.push_back(std::move(frame));
        if (result.error && !failed_) {
            failed_ = true;
            // The frames still queued will never be written: their turns are skipped.
            for (const Job& job : queue_)
                results_.emplace(job.turn, Result{});
            queue_.clear();
        }
        results_.emplace(turn, std::move(result));
    }
    done_.notify_all();
}

std::vector<std::string> EncoderPool::takeInOrder()
{
    std::vector<std::string> paths;
    for (auto next = results_.find(nextResult_); next != results_.end(); next = results_.find(nextResult_)) {
        if (next->second.error && !paths.empty())
            break;  // the files before it are reported first; the error comes with the next call
        Result result = std::move(next->second);
        results_.erase(next);
        ++nextResult_;
        if (result.error)
            std::rethrow_exception(result.error);
        if (!result.path.empty())
            paths.push_back(std::move(result.path));
    }
    return paths;
}

std::vector<std::string> EncoderPool::collect()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return takeInOrder();
}

std::vector<std::string> EncoderPool::drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return queue_.empty() && busy_ == 0; });
    return takeInOrder();
}

size_t EncoderPool::behind() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size() + busy_;
}

uint64_t EncoderPool::dropped() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

}  // namespace kavelo
