// The viewer's connections, each served by one of a fixed number of workers: a picture stream
// holds its worker while it plays, a page's request for as long as it reads and answers. A
// connection that finds every worker busy waits in a queue of bounded length; beyond that it is
// answered "busy" (503) by a worker of its own kept for that, and closed. So the threads and the
// memory the viewer spends on its clients are bounded, however many connect.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavelo {

class ConnectionQueue : public httplib::TaskQueue {
public:
    ConnectionQueue(size_t workers, size_t waiting);
    ~ConnectionQueue() override;
    ConnectionQueue(const ConnectionQueue&) = delete;
    ConnectionQueue& operator=(const ConnectionQueue&) = delete;

    void enqueue(std::function<void()> job) override;
    void shutdown() override;

    // True on the worker that answers the connections beyond the queue: the request is refused.
    static bool Refusing();

private:
    void work(std::deque<std::function<void()>>& jobs, bool refusing);

    const size_t waiting_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::deque<std::function<void()>> refused_;
    bool shutdown_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace kavelo
