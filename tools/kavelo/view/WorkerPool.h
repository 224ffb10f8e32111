// A fixed number of threads that run the requests whose heads have come whole, and a queue of
// bounded length for those that find every thread busy: offer() refuses a job beyond it at once,
// so the threads and the memory the viewer spends on its clients are bounded however many come.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavelo {

class WorkerPool {
public:
    WorkerPool(size_t workers, size_t waiting);
    // Runs the jobs queued, then joins the threads.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False (and the job not taken) when the queue is full or the pool stopped.
    bool offer(std::function<void()> job);
    void stop();

private:
    void work();

    const size_t waiting_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kavelo
