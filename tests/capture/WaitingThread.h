// A thread of this process seen from outside: whether it sleeps in a futex wait (a condition or a
// lock), read from its /proc syscall file, so that a test acts on a call only once it waits.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>

namespace kvtest {

inline pid_t CurrentThreadId()
{
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

// True once thread `tid` of this process has been seen in a futex wait twice in a row, 20 ms
// apart (a lock taken on the way is rarely held that long); false when `limit` passes first.
inline bool WaitUntilThreadSleeps(pid_t tid, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    const auto inFutex = [tid] {
        std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        return (file >> number) && number == SYS_futex;
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (inFutex()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (inFutex())
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// What became of a call that another thread ended while it waited (EndWhileWaiting).
struct EndedCall {
    bool waited = false;           // the call was seen sleeping before `end` ran
    bool returnedInTime = false;   // it returned within the bound after `end`
    int result = 0;                // what it returned
};

// Runs `call` on a thread of its own and, once that thread sleeps in a wait, `end` on this one.
// The call must return within `bound` after `end` (a call that goes on to its own time-out, far
// beyond the bound, is told apart so); the thread is joined in any case.
inline EndedCall EndWhileWaiting(const std::function<int()>& call, const std::function<void()>& end,
                                 std::chrono::milliseconds bound = std::chrono::seconds(10))
{
    EndedCall ended;
    std::atomic<pid_t> tid{0};
    std::promise<int> answer;
    std::future<int> answered = answer.get_future();
    std::thread caller([&] {
        tid = CurrentThreadId();
        answer.set_value(call());
    });
    while (tid == 0)
        std::this_thread::yield();
    ended.waited = WaitUntilThreadSleeps(tid);
    end();
    ended.returnedInTime = answered.wait_for(bound) == std::future_status::ready;
    caller.join();
    ended.result = answered.get();
    return ended;
}

}  // namespace kvtest
