/*
 * A fetch loop on its own thread pushes frames into a bounded deque that pop() drains on the
 * streaming thread. `lock_` guards the deque, `lost_` and `fetching_`, and `changed_` is notified
 * after each change so that a waiting pop() checks again. interrupt() sets the atomic `halt_`,
 * which both the fetch and pop() watch; halt() also joins the thread and releases whatever stayed
 * queued.
 */
#include "FrameFetcher.h"

#include <utility>

namespace kavelo {

namespace {

void Release(SrcFrames::Fetched& fetched)
{
    if (fetched.buffer != nullptr)
        gst_buffer_unref(fetched.buffer);
    fetched.buffer = nullptr;
}

}  // namespace

void FrameFetcher::start(Fetch fetch, size_t depth)
{
    if (running())
        return;
    // A thread that ended on its own, after an error for instance, is still joinable and must be
    // joined before `thread_` is assigned again, or std::thread's assignment terminates the
    // program.
    if (thread_.joinable())
        thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    // A depth of 0 becomes 1, so the queue always holds at least the newest frame.
    depth_ = depth > 0 ? depth : 1;
    halt_ = false;
    fetching_ = true;
    thread_ = std::thread(&FrameFetcher::run, this, std::move(fetch));
}

bool FrameFetcher::running()
{
    std::lock_guard<std::mutex> guard(lock_);
    return fetching_;
}

void FrameFetcher::interrupt()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        halt_ = true;
    }
    changed_.notify_all();
}

void FrameFetcher::halt()
{
    interrupt();
    if (thread_.joinable())
        thread_.join();
    std::deque<SrcFrames::Fetched> queued;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // The frames are swapped out under the lock and released after it, so gst_buffer_unref
        // never runs with `lock_` held.
        queued.swap(queue_);
        lost_ = false;
        fetching_ = false;
    }
    for (SrcFrames::Fetched& fetched : queued)
        Release(fetched);
    changed_.notify_all();
}

void FrameFetcher::run(Fetch fetch)
{
    // The first frame may have waited in the library (through a pause, say); the next ones come as
    // the library has them.
    for (bool first = true;; first = false) {
        SrcFrames::Fetched fetched = fetch(halt_);
        fetched.waited = first;
        // Flushing or halted: nothing to hand on; an error or another flow ends the fetching too.
        const bool ends = fetched.flow != GST_FLOW_OK || halt_;
        SrcFrames::Fetched replaced;
        {
            std::lock_guard<std::mutex> guard(lock_);
            // A frame fetched while flushing or halting is dropped, not queued. With depth 2
            // holding A and B, a new C pushes out A and sets `lost_`.
            if (fetched.flow != GST_FLOW_FLUSHING && !halt_) {
                if (queue_.size() >= depth_) {
                    replaced = std::move(queue_.front());
                    queue_.pop_front();
                    lost_ = true;
                }
                queue_.push_back(std::move(fetched));
                fetched = SrcFrames::Fetched();
            }
            if (ends)
                fetching_ = false;
        }
        // Unreffing happens outside the lock; `fetched` is empty here unless it was dropped above.
        Release(replaced);
        Release(fetched);
        changed_.notify_all();
        if (ends)
            return;
    }
}

SrcFrames::Fetched FrameFetcher::pop(bool& lost)
{
    std::unique_lock<std::mutex> guard(lock_);
    changed_.wait(guard, [&] { return halt_ || !queue_.empty() || !fetching_; });
    SrcFrames::Fetched fetched;
    // `halt_` is checked before the queue, so an interrupt takes precedence over frames still
    // queued.
    if (halt_ || queue_.empty()) {
        fetched.flow = GST_FLOW_FLUSHING;
        return fetched;
    }
    fetched = std::move(queue_.front());
    queue_.pop_front();
    lost = std::exchange(lost_, false);
    return fetched;
}

}  // namespace kavelo
