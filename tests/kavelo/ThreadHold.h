// Holds one thread of a running program still, as a debugger stops it, while the program's other
// threads go on: the way a test makes "that thread is slower than this one" certain instead of
// hoping the machine's speed gives it.
//
// The thread is found by its name (/proc/<pid>/task/<tid>/comm, as pthread_setname_np sets it) and
// held only once it sleeps in a futex wait (a condition variable's or a lock's): stopped there it
// runs none of its own code, so it holds no lock it did not hold while waiting. The caller picks a
// thread whose wait holds nothing the others need (a worker waiting for work).
//
// Every ptrace request comes from a thread of this object's own (the kernel ties a traced thread
// to the thread that seized it): it seizes the thread (PTRACE_SEIZE, PTRACE_INTERRUPT), reaps it
// should the program die meanwhile (so that nothing holds up the program's end), and lets it go
// on (PTRACE_DETACH) at release(), after the hold's limit at the latest, or when the object goes,
// even when a test's assertion has failed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace kavelotest {

class ThreadHold {
public:
    // `limit`: the longest time a thread is held.
    explicit ThreadHold(std::chrono::milliseconds limit = std::chrono::seconds(30));
    ~ThreadHold();
    ThreadHold(const ThreadHold&) = delete;
    ThreadHold& operator=(const ThreadHold&) = delete;

    // Finds the thread named `name` of process `pid` and holds it still; true once it is held,
    // false (why() says why) when it could not be within `wait`. One hold per object.
    bool hold(pid_t pid, const std::string& name, std::chrono::milliseconds wait = std::chrono::seconds(20));
    // Lets the thread go on (at once when none is held), and returns once it does.
    void release();
    // Why the thread could not be held, or why it was let go before release().
    std::string why() const;

private:
    enum class State { Idle, Seeking, Held, Done };

    void trace(pid_t pid, const std::string& name, std::chrono::steady_clock::time_point deadline);
    bool seize(pid_t pid, pid_t tid, std::chrono::steady_clock::time_point deadline);
    void keep(pid_t tid);
    void finish(const std::string& why);
    bool releasing() const;

    const std::chrono::milliseconds limit_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    State state_ = State::Idle;
    bool release_ = false;
    std::string why_;
    std::thread tracer_;
};

}  // namespace kavelotest
