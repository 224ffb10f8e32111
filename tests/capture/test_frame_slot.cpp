// The frame hand-off between GStreamer's streaming thread and a fetching caller.
#include <atomic>
#include <chrono>
#include <thread>

#include "CaptureFixture.h"
#include "WaitingThread.h"
#include "io/FrameSlot.h"

namespace kvtest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Each test gets a fresh fixture and so a fresh FrameSlot; whether the slot still holds a sample
// is read from the sample's reference count.
class FrameSlotTest : public ::testing::Test {
protected:
    // GStreamer is initialised before any test makes a buffer or a sample.
    void SetUp() override { gst_init(nullptr, nullptr); }

    // A new sample; the test keeps one reference of its own to watch the slot's.
    GstSample* NewSample()
    {
        // Sixteen bytes are enough: the slot never reads the contents, and the callbacks below
        // only compare sample pointers.
        GstBuffer* buffer = gst_buffer_new_allocate(nullptr, 16, nullptr);
        GstSample* sample = gst_sample_new(buffer, nullptr, nullptr, nullptr);
        // The sample holds its own reference to the buffer, so the test drops the one from the
        // allocation.
        gst_buffer_unref(buffer);
        held.push_back(sample);
        // The fixture keeps the first reference in held; the returned one is what Store is given
        // and the slot takes over, so a sample the slot still holds counts 2 and one it has let go
        // counts 1.
        return gst_sample_ref(sample);
    }
    static int Refs(GstSample* sample) { return GST_MINI_OBJECT_REFCOUNT_VALUE(sample); }

    void TearDown() override
    {
        // Drops the one reference NewSample kept for each sample made in the test.
        for (GstSample* sample : held)
            gst_sample_unref(sample);
    }

    std::vector<GstSample*> held;
    FrameSlot slot;
};

TEST_F(FrameSlotTest, AStoredSampleIsConsumedOnceAndStaysHeld)
{
    GstSample* sample = NewSample();
    slot.Store(sample);
    EXPECT_TRUE(slot.IsReady());

    GstSample* seen = nullptr;
    EXPECT_EQ(slot.WaitAndConsume(0, [&](GstSample* s) { seen = s; return KV_BUFFER_CORRUPTED; }),
              KV_BUFFER_CORRUPTED);
    EXPECT_EQ(seen, sample);
    EXPECT_FALSE(slot.IsReady()) << "a failed consume still takes the frame";
    EXPECT_TRUE(slot.HasSample());
    // 2 is the fixture's reference plus the slot's: consuming clears the ready flag but does not
    // release the sample.
    EXPECT_EQ(Refs(sample), 2);

    bool called = false;
    const auto before = Clock::now();
    // Nothing has been stored since, so the fetch waits its whole 60 ms time-out and never calls
    // the callback.
    EXPECT_EQ(slot.WaitAndConsume(60, [&](GstSample*) { called = true; return 0; }), KV_TIMEOUT);
    EXPECT_GE(Clock::now() - before, milliseconds(60));
    EXPECT_FALSE(called);
}

TEST_F(FrameSlotTest, ANewerSampleReplacesAndReleasesTheOlder)
{
    GstSample* first = NewSample();
    GstSample* second = NewSample();
    slot.Store(first);
    slot.Store(second);
    // The second Store released the slot's reference to the first sample, leaving only the
    // fixture's.
    EXPECT_EQ(Refs(first), 1);
    EXPECT_EQ(Refs(second), 2);
    GstSample* seen = nullptr;
    EXPECT_EQ(slot.WaitAndConsume(0, [&](GstSample* s) { seen = s; return 0; }), 0);
    EXPECT_EQ(seen, second);
}

TEST_F(FrameSlotTest, ResetAndClearDropTheSampleAndTheReadyFlag)
{
    // Reset and Clear each run on the same slot, the second pass starting from what the first left
    // behind.
    for (const bool reset : {true, false}) {
        GstSample* sample = NewSample();
        slot.Store(sample);
        if (reset)
            slot.Reset();
        else
            slot.Clear();
        EXPECT_FALSE(slot.IsReady());
        EXPECT_FALSE(slot.HasSample());
        // Back to 1: the slot released its reference, not just the ready flag.
        EXPECT_EQ(Refs(sample), 1);
        // A zero time-out does not wait, so an empty slot answers KV_TIMEOUT at once.
        EXPECT_EQ(slot.WaitAndConsume(0, [](GstSample*) { return 0; }), KV_TIMEOUT);
    }
}

TEST_F(FrameSlotTest, AWaitingFetchWakesAsSoonAsASampleArrives)
{
    GstSample* sample = NewSample();
    std::thread producer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        slot.Store(sample);
    });
    GstSample* seen = nullptr;
    const auto before = Clock::now();
    // The 2000 ms bound only shows that the wait ended on the Store 50 ms in, not at its 5000 ms
    // time-out.
    EXPECT_EQ(slot.WaitAndConsume(5000, [&](GstSample* s) { seen = s; return 0; }), 0);
    EXPECT_LT(Clock::now() - before, milliseconds(2000));
    EXPECT_EQ(seen, sample);
    producer.join();
}

// A stream that ends under a waiting fetch ends the wait with its own answer, not the time-out's,
// and keeps ending fetches (also one holding a ready frame) until the next stream starts.
TEST_F(FrameSlotTest, ACancelEndsWaitingFetchesUntilTheNextReset)
{
    // The fetch may wait up to 30 s; Cancel runs while it waits, and ended records whether it was
    // waiting, whether it returned well before that time-out, and what it returned.
    const EndedCall ended = EndWhileWaiting([&] { return slot.WaitAndConsume(30000, [](GstSample*) { return 0; }); },
                                            [&] { slot.Cancel(); });
    EXPECT_TRUE(ended.waited);
    EXPECT_TRUE(ended.returnedInTime) << "the fetch waited on to its time-out";
    EXPECT_EQ(ended.result, KV_STREAM_STOPPED);

    slot.Store(NewSample());
    bool called = false;
    // Even with a sample stored and ready, a fetch after Cancel returns KV_STREAM_STOPPED without
    // calling the callback.
    EXPECT_EQ(slot.WaitAndConsume(0, [&](GstSample*) { called = true; return 0; }), KV_STREAM_STOPPED);
    EXPECT_FALSE(called) << "a frame stored after the end is no frame of the stream";

    // Reset lifts the cancel: an empty slot times out again, and a new sample reaches the
    // callback, whose 7 is passed back unchanged.
    slot.Reset();
    EXPECT_EQ(slot.WaitAndConsume(0, [](GstSample*) { return 0; }), KV_TIMEOUT);
    slot.Store(NewSample());
    EXPECT_EQ(slot.WaitAndConsume(0, [](GstSample*) { return 7; }), 7);
}

TEST_F(FrameSlotTest, ANewSampleIsStoredWhileAFetchCopiesTheOlderOne)
{
    GstSample* older = NewSample();
    slot.Store(older);
    GstSample* newer = NewSample();
    std::atomic<bool> consuming{false};
    std::atomic<bool> stored{false};
    std::thread producer([&] {
        // The producer stores only once the callback has started, so the Store falls inside the
        // consume.
        while (!consuming)
            std::this_thread::yield();
        slot.Store(newer);
        stored = true;
    });
    bool storedDuringConsume = false;
    int olderRefsAfterReplace = 0;
    GstSample* consumed = nullptr;
    slot.WaitAndConsume(1000, [&](GstSample* s) {
        consumed = s;
        consuming = true;
        // The callback waits up to 2 s for the Store to finish; if Store blocked until the consume
        // returned, the deadline would end this wait and storedDuringConsume would be false
        // instead of the two threads deadlocking.
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (!stored && Clock::now() < deadline)
            std::this_thread::sleep_for(milliseconds(1));
        storedDuringConsume = stored.load();
        // The slot let go of the older sample; the fetch's own reference keeps it whole.
        olderRefsAfterReplace = Refs(older);
        return 0;
    });
    producer.join();
    EXPECT_EQ(consumed, older);
    EXPECT_TRUE(storedDuringConsume) << "the streaming thread does not wait for a caller's copy";
    // 2 while the callback ran: the fixture's reference and the one the fetch holds for the copy,
    // the slot's having gone with the replace.
    EXPECT_EQ(olderRefsAfterReplace, 2);
    // Once the callback returned, the fetch released its reference.
    EXPECT_EQ(Refs(older), 1);
    EXPECT_TRUE(slot.IsReady()) << "the sample stored during the copy is the next ready one";
    GstSample* next = nullptr;
    EXPECT_EQ(slot.WaitAndConsume(0, [&](GstSample* s) { next = s; return 0; }), 0);
    EXPECT_EQ(next, newer);
}

}  // namespace
}  // namespace kvtest
