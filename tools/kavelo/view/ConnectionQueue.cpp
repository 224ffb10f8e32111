#include "view/ConnectionQueue.h"

#include <utility>

namespace kavelo {

namespace {

thread_local bool refusing = false;

// The refusing worker's own queue: beyond this the oldest refusals are still answered in turn;
// each takes only as long as its request's read.
constexpr size_t kRefusedWaiting = 256;

}  // namespace

ConnectionQueue::ConnectionQueue(size_t workers, size_t waiting) : waiting_(waiting)
{
    for (size_t i = 0; i < workers; ++i)
        threads_.emplace_back([this] { work(jobs_, false); });
    threads_.emplace_back([this] { work(refused_, true); });
}

ConnectionQueue::~ConnectionQueue()
{
    shutdown();
}

bool ConnectionQueue::Refusing()
{
    return refusing;
}

void ConnectionQueue::enqueue(std::function<void()> job)
{
    bool queued = true;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (jobs_.size() < waiting_)
            jobs_.push_back(std::move(job));
        else if (refused_.size() < kRefusedWaiting)
            refused_.push_back(std::move(job));
        else
            queued = false;
    }
    if (queued) {
        ready_.notify_all();
        return;
    }
    // Beyond both queues: the job owns the socket and cannot be dropped without closing it, so it
    // runs here, as a refusal.
    refusing = true;
    job();
    refusing = false;
}

void ConnectionQueue::shutdown()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (shutdown_)
            return;
        shutdown_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_)
        thread.join();
    threads_.clear();
}

void ConnectionQueue::work(std::deque<std::function<void()>>& jobs, bool refusingWorker)
{
    refusing = refusingWorker;
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return shutdown_ || !jobs.empty(); });
            if (jobs.empty())
                return;
            job = std::move(jobs.front());
            jobs.pop_front();
        }
        job();
    }
}

}  // namespace kavelo
