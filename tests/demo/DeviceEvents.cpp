/*
 * Runs posted actions one at a time on a worker thread that the constructor starts. mutex_ guards
 * the queue and both flags, and changed_ is signalled on each post, after each action and at
 * shutdown, so drain() wakes once the queue is empty and running_ is false.
 */
#include "DeviceEvents.h"

#include <utility>

namespace kvtest {

DeviceEvents::DeviceEvents() : thread_([this] { run(); }) {}

DeviceEvents::~DeviceEvents()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void DeviceEvents::post(std::function<void()> action)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.push_back(std::move(action));
    }
    changed_.notify_all();
}

void DeviceEvents::drain()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && !running_; });
}

void DeviceEvents::run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty())
            return;
        std::function<void()> action = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        // The lock is released while the action runs, so other threads can post and drain
        // meanwhile; an action that calls drain() itself would wait forever, because running_
        // stays true until it returns.
        lock.unlock();
        action();
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

}  // namespace kvtest
