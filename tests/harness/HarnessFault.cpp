/*
 * Turns a HarnessFault's text into a gtest failure when the fault is destroyed. Off the registered
 * test thread, messages go into gQueued under gMutex instead, and flush() reports them later on
 * the test thread.
 */
#include "harness/HarnessFault.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace kvtest {

namespace {

std::mutex gMutex;
std::thread::id gTestThread;
std::vector<std::string> gQueued;

void fail(const std::string& message)
{
    ADD_FAILURE() << "[kvtest harness] " << message;
}

}  // namespace

HarnessFault::~HarnessFault()
{
    std::unique_lock<std::mutex> lock(gMutex);
    // While no test thread is set (the default id), every thread counts as the test thread and
    // reports at once.
    const bool foreign = gTestThread != std::thread::id() && gTestThread != std::this_thread::get_id();
    if (foreign) {
        gQueued.push_back(text_.str());
        return;
    }
    lock.unlock();
    fail(text_.str());
}

void HarnessFault::setTestThread(std::thread::id thread)
{
    std::lock_guard<std::mutex> lock(gMutex);
    gTestThread = thread;
}

void HarnessFault::flush()
{
    std::vector<std::string> queued;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        // The swap empties the queue under the lock and reporting happens outside it, so a fault
        // queued meanwhile waits for the next flush.
        queued.swap(gQueued);
    }
    for (const auto& message : queued) {
        fail(message);
    }
}

}  // namespace kvtest
