/*
 * Records every pause the library asks for and sleeps only a fraction of it. Scheduled actions
 * fall due against a running total of asked microseconds rather than the clock. One static mutex
 * guards the recorded list, the action list and the counters. The replacement KvSleepMicroseconds
 * records the pause, advances the total, takes the due actions, runs them without the lock, then
 * sleeps.
 */
#include "harness/SleepLog.h"

#include "foundation/KvSleep.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <numeric>

namespace kvtest {

namespace {

std::mutex& sleepMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::vector<uint32_t>& sleeps()
{
    static std::vector<uint32_t> list;
    return list;
}

std::atomic<uint32_t> gDivisor{1000};

struct SleepAction {
    uint64_t dueAt = 0;  // in the running total of asked pauses
    uint64_t order = 0;
    std::function<void()> action;
};

uint64_t gAskedTotal = 0;  // never reset by clearSleeps(): actions count from their own start
uint64_t gActionOrder = 0;

std::vector<SleepAction>& actions()
{
    static std::vector<SleepAction> list;
    return list;
}

// Removes and returns the actions due at the current total, in due order.
std::vector<SleepAction> takeDueActions()
{
    auto& list = actions();
    std::vector<SleepAction> due;
    for (auto it = list.begin(); it != list.end();) {
        if (it->dueAt <= gAskedTotal) {
            due.push_back(std::move(*it));
            it = list.erase(it);
        } else {
            ++it;
        }
    }
    std::sort(due.begin(), due.end(), [](const SleepAction& a, const SleepAction& b) {
        // Ties on dueAt keep the order in which afterSleeping() was called.
        return a.dueAt != b.dueAt ? a.dueAt < b.dueAt : a.order < b.order;
    });
    return due;
}

}  // namespace

std::vector<uint32_t> recordedSleeps()
{
    std::lock_guard<std::mutex> lock(sleepMutex());
    return sleeps();
}

void clearSleeps()
{
    std::lock_guard<std::mutex> lock(sleepMutex());
    sleeps().clear();
}

uint64_t recordedSleepTotal()
{
    std::lock_guard<std::mutex> lock(sleepMutex());
    return std::accumulate(sleeps().begin(), sleeps().end(), uint64_t{0});
}

void setSleepDivisor(uint32_t divisor)
{
    // A divisor of 0 would divide by zero at the pause, so it becomes 1, that is full-length
    // sleeps.
    gDivisor = divisor == 0 ? 1 : divisor;
}

void afterSleeping(uint64_t us, std::function<void()> action)
{
    std::lock_guard<std::mutex> lock(sleepMutex());
    // A delay of 0 counts as 1, and a zero pause also adds 1 to the total, so such an action falls
    // due at the very next pause.
    actions().push_back({gAskedTotal + (us == 0 ? 1 : us), gActionOrder++, std::move(action)});
}

void clearSleepActions()
{
    std::lock_guard<std::mutex> lock(sleepMutex());
    actions().clear();
}

}  // namespace kvtest

// Interposes the library's definition for every test program that links the harness.
void KvSleepMicroseconds(uint32_t us)
{
    {
        std::lock_guard<std::mutex> lock(kvtest::sleepMutex());
        kvtest::sleeps().push_back(us);
    }
    std::vector<kvtest::SleepAction> due;
    {
        std::lock_guard<std::mutex> lock(kvtest::sleepMutex());
        kvtest::gAskedTotal += us == 0 ? 1 : us;
        due = kvtest::takeDueActions();
    }
    // The lock is released here, so an action may call afterSleeping() or the other locked
    // functions without deadlocking.
    for (auto& entry : due)
        entry.action();
    // Integer division: with the default 1000, a 500 µs request sleeps 0 µs and a 2 s request
    // sleeps 2 ms.
    KvPauseMicroseconds(us / kvtest::gDivisor.load());
}
