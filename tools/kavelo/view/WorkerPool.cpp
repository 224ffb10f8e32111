/*
 * The constructor starts the threads, and each runs work(), taking jobs from the front of a deque
 * under the mutex. offer() adds a job at the back and wakes one thread. stop() sets the flag,
 * wakes every thread and joins them; a thread leaves only when the queue is empty, so jobs already
 * queued still run.
 */
#include "view/WorkerPool.h"

#include <utility>

namespace kavelo {

WorkerPool::WorkerPool(size_t workers, size_t waiting) : waiting_(waiting)
{
    for (size_t i = 0; i < workers; ++i)
        threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool()
{
    stop();
}

bool WorkerPool::offer(std::function<void()> job)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // With `waiting` 0 the pool refuses every job.
        if (stopping_ || jobs_.size() >= waiting_)
            return false;
        jobs_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::stop()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    ready_.notify_all();
    for (std::thread& thread : threads_)
        if (thread.joinable())
            thread.join();
    // Clearing the threads makes the destructor's stop() after an explicit one join nothing.
    threads_.clear();
}

void WorkerPool::work()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
            // Woken with the stop flag set, a thread still takes jobs until the queue is empty.
            if (jobs_.empty())
                return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        // The job runs with the lock released, so the other threads keep taking jobs meanwhile.
        job();
    }
}

}  // namespace kavelo
