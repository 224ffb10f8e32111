#include "harness/SleepLog.h"

#include "foundation/KvSleep.h"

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
    gDivisor = divisor == 0 ? 1 : divisor;
}

}  // namespace kvtest

// Interposes the library's definition for every test program that links the harness.
void KvSleepMicroseconds(uint32_t us)
{
    {
        std::lock_guard<std::mutex> lock(kvtest::sleepMutex());
        kvtest::sleeps().push_back(us);
    }
    KvPauseMicroseconds(us / kvtest::gDivisor.load());
}
