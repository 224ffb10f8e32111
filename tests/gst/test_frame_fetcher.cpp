// The queue of kavelosrc's fetching thread (gst/FrameFetcher) on frames a case hands it one by
// one: the oldest first, a frame beyond its depth replacing the oldest (the next one taken tells
// of the loss), an error taken after the fetching ended, and an interrupt ending a wait at once.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

#include "gst/FrameFetcher.h"

namespace {

using kavelo::FrameFetcher;
using kavelo::SrcFrames;

// A camera whose frames the test lets go: each fetch waits for the next flow given (a frame
// numbered in its offset for GST_FLOW_OK), or for the halt. A fetch that began tells that the
// fetcher queued what the one before it gave.
class GivenFrames {
public:
    void give(GstFlowReturn flow)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            given_.push_back(flow);
        }
        changed_.notify_all();
    }
    // Waits up to 5 s until `count` fetches began.
    bool began(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::seconds(5), [&] { return begun_ >= count; });
    }
    FrameFetcher::Fetch fetch()
    {
        return [this](const std::atomic<bool>& halt) {
            SrcFrames::Fetched fetched;
            std::unique_lock<std::mutex> guard(lock_);
            ++begun_;
            changed_.notify_all();
            while (given_.empty() && !halt)
                changed_.wait_for(guard, std::chrono::milliseconds(5));
            fetched.flow = GST_FLOW_FLUSHING;
            if (!given_.empty()) {
                fetched.flow = given_.front();
                given_.pop_front();
                if (fetched.flow == GST_FLOW_OK) {
                    fetched.buffer = gst_buffer_new();
                    GST_BUFFER_OFFSET(fetched.buffer) = ++numbered_;
                }
            }
            return fetched;
        };
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<GstFlowReturn> given_;
    uint64_t numbered_ = 0;
    size_t begun_ = 0;
};

struct Taken {
    GstFlowReturn flow;
    uint64_t number;  // 0: no buffer
    bool lost;
    bool operator==(const Taken& other) const
    {
        return flow == other.flow && number == other.number && lost == other.lost;
    }
};

std::ostream& operator<<(std::ostream& os, const Taken& taken)
{
    return os << gst_flow_get_name(taken.flow) << " #" << taken.number << (taken.lost ? " after a loss" : "");
}

Taken Take(FrameFetcher& fetcher)
{
    bool lost = false;
    SrcFrames::Fetched fetched = fetcher.pop(lost);
    const uint64_t number = fetched.buffer != nullptr ? GST_BUFFER_OFFSET(fetched.buffer) : 0;
    if (fetched.buffer != nullptr)
        gst_buffer_unref(fetched.buffer);
    return {fetched.flow, number, lost};
}

TEST(FrameFetcherQueue, KeepsTheNewestFramesOfItsDepthAndTellsOfTheLoss)
{
    gst_init(nullptr, nullptr);
    GivenFrames camera;
    FrameFetcher fetcher;
    fetcher.start(camera.fetch(), 2);
    for (int frame = 0; frame < 5; ++frame)
        camera.give(GST_FLOW_OK);
    ASSERT_TRUE(camera.began(6));
    // Frames 1 to 3 were replaced by the newer ones as they came.
    EXPECT_EQ(Take(fetcher), (Taken{GST_FLOW_OK, 4, true}));
    EXPECT_EQ(Take(fetcher), (Taken{GST_FLOW_OK, 5, false}));
    camera.give(GST_FLOW_OK);
    EXPECT_EQ(Take(fetcher), (Taken{GST_FLOW_OK, 6, false}));

    // An error ends the fetching; the frames before it and the error are taken, then no more.
    camera.give(GST_FLOW_OK);
    camera.give(GST_FLOW_ERROR);
    EXPECT_EQ(Take(fetcher), (Taken{GST_FLOW_OK, 7, false}));
    EXPECT_EQ(Take(fetcher), (Taken{GST_FLOW_ERROR, 0, false}));
    EXPECT_FALSE(fetcher.running());
    EXPECT_EQ(Take(fetcher), (Taken{GST_FLOW_FLUSHING, 0, false}));
}

TEST(FrameFetcherQueue, AnInterruptEndsAWaitAndAHaltLetsTheQueuedFramesGo)
{
    gst_init(nullptr, nullptr);
    GivenFrames camera;
    FrameFetcher fetcher;
    fetcher.start(camera.fetch(), 4);
    std::atomic<bool> ended{false};
    std::thread waiter([&] {
        EXPECT_EQ(Take(fetcher), (Taken{GST_FLOW_FLUSHING, 0, false}));
        ended = true;
    });
    fetcher.interrupt();
    waiter.join();
    EXPECT_TRUE(ended);

    // Started again after a halt: the frames queued before are gone.
    fetcher.halt();
    fetcher.start(camera.fetch(), 4);
    camera.give(GST_FLOW_OK);
    camera.give(GST_FLOW_OK);
    ASSERT_TRUE(camera.began(4));
    fetcher.halt();
    EXPECT_FALSE(fetcher.running());
    fetcher.start(camera.fetch(), 4);
    camera.give(GST_FLOW_OK);
    EXPECT_EQ(Take(fetcher), (Taken{GST_FLOW_OK, 3, false}));
}

}  // namespace
