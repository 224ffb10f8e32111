// The encoders' queue (EncoderPool) taking frames fetched into its own memory: each reaches its
// worker in that very memory with its own bytes and size, however the frames fetched into memory of
// the caller's and those dropped interleave; while the queue is full there is no memory to fetch
// into, and a frame fetched into memory that is not queued leaves it for the next frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture/EncoderPool.h"

namespace {

constexpr size_t kCapacity = 4096;

// Frame `number`'s bytes: its size varies from frame to frame.
std::vector<uint8_t> FrameBytes(uint64_t number)
{
    std::vector<uint8_t> bytes(1000 + number * 97 % 1500);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + number * 31);
    return bytes;
}

TEST(EncoderPool, FramesFetchedIntoItsMemoryReachTheWorkersWhole)
{
    std::atomic<bool> hold{true};
    std::atomic<bool> taken{false};  // the worker holds frame 0
    std::mutex mutex;
    std::map<uint64_t, std::vector<uint8_t>> seen;  // by the workers
    std::map<uint64_t, const uint8_t*> memory;
    kavelo::EncoderPool pool(1, [&](const kavelo::EncoderPool::Frame& frame, uint64_t number, size_t) {
        taken = true;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (hold && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const std::lock_guard<std::mutex> lock(mutex);
        seen[number].assign(frame.begin(), frame.end());
        memory[number] = frame.data();
        return std::to_string(number);
    });
    // One worker holds one frame and its queue 3: the fifth frame on finds no room.
    struct Step {
        bool intoRoom;  // else into the caller's memory
        bool submitted;
        bool queued;
    };
    const std::vector<Step> steps = {
        {true, true, true},    // 0: the worker takes it
        {true, false, false},  // 1: fetched, not kept (a frame --every skips): its memory stays for 2
        {true, true, true},    // 2
        {false, true, true},   // 3: copied
        {true, true, true},    // 4
    };
    std::vector<uint8_t> own(kCapacity);
    std::set<const uint8_t*> rooms;
    std::map<uint64_t, const uint8_t*> fetchedInto;
    for (uint64_t number = 0; number < steps.size(); ++number) {
        SCOPED_TRACE(number);
        const Step& step = steps[number];
        uint8_t* room = pool.room(kCapacity);
        ASSERT_NE(room, nullptr);
        if (number == 2) {
            EXPECT_EQ(room, fetchedInto[1]);  // the frame not kept left its memory
        }
        uint8_t* into = step.intoRoom ? room : own.data();
        const std::vector<uint8_t> bytes = FrameBytes(number);
        std::copy(bytes.begin(), bytes.end(), into);
        fetchedInto[number] = into;
        if (step.submitted) {
            EXPECT_EQ(pool.submit(into, bytes.size(), number), step.queued);
        }
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!taken && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Frame 0 in the worker, 2, 3 and 4 in the queue: full.
    EXPECT_EQ(pool.behind(), 4u);
    EXPECT_EQ(pool.room(kCapacity), nullptr);
    const std::vector<uint8_t> dropped = FrameBytes(5);
    EXPECT_FALSE(pool.submit(dropped.data(), dropped.size(), 5));
    EXPECT_EQ(pool.dropped(), 1u);
    hold = false;
    EXPECT_EQ(pool.drain(), (std::vector<std::string>{"0", "2", "3", "4"}));
    for (const uint64_t number : {0, 2, 3, 4}) {
        SCOPED_TRACE(number);
        EXPECT_EQ(seen[number], FrameBytes(number));
        if (steps[number].intoRoom)
            EXPECT_EQ(memory[number], fetchedInto[number]);  // queued where it was fetched, no copy
        else
            EXPECT_NE(memory[number], own.data());
    }
    // Memory comes back once its frame is done: there is room again.
    EXPECT_NE(pool.room(kCapacity), nullptr);
}

}  // namespace
