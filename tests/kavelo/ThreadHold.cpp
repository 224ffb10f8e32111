#include "ThreadHold.h"

#include <dirent.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace kavelotest {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLook{1};  // between two looks at the thread

std::string TaskFile(pid_t pid, pid_t tid, const char* name)
{
    return "/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/" + name;
}

std::string FirstLine(const std::string& path)
{
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    return line;
}

std::vector<pid_t> Tasks(pid_t pid)
{
    std::vector<pid_t> tasks;
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(("/proc/" + std::to_string(pid) + "/task").c_str()),
                                                     &::closedir);
    if (!folder)
        return tasks;
    while (const dirent* entry = ::readdir(folder.get())) {
        if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9')
            tasks.push_back(static_cast<pid_t>(std::stol(entry->d_name)));
    }
    return tasks;
}

// The thread of `pid` named `name`, 0 when there is none.
pid_t FindThread(pid_t pid, const std::string& name)
{
    for (const pid_t tid : Tasks(pid)) {
        if (FirstLine(TaskFile(pid, tid, "comm")) == name)
            return tid;
    }
    return 0;
}

// Whether the stopped thread was stopped in a futex wait: /proc's record of the system call it is
// in ("-1 ..." when it was stopped in its own code).
bool StoppedInFutexWait(pid_t pid, pid_t tid)
{
    const std::string call = FirstLine(TaskFile(pid, tid, "syscall"));
    return call.rfind(std::to_string(SYS_futex) + " ", 0) == 0;
}

bool Ended(int status)
{
    return WIFEXITED(status) || WIFSIGNALED(status);
}

// Waits for the seized thread's next stop or end: its wait status, or -1 at the deadline or when
// there is nothing to wait for.
int NextStatus(pid_t tid, Clock::time_point deadline)
{
    while (Clock::now() < deadline) {
        int status = 0;
        const pid_t got = ::waitpid(tid, &status, __WALL | WNOHANG);
        if (got == tid)
            return status;
        if (got < 0 && errno != EINTR)
            return -1;
        std::this_thread::sleep_for(kLook);
    }
    return -1;
}

}  // namespace

ThreadHold::ThreadHold(std::chrono::milliseconds limit) : limit_(limit) {}

ThreadHold::~ThreadHold()
{
    release();
}

bool ThreadHold::hold(pid_t pid, const std::string& name, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (state_ != State::Idle) {
        why_ = "one hold per object";
        return false;
    }
    state_ = State::Seeking;
    const Clock::time_point deadline = Clock::now() + wait;
    tracer_ = std::thread([this, pid, name, deadline] { trace(pid, name, deadline); });
    // The tracer ends its search by the deadline itself; the margin covers its last steps.
    if (!changed_.wait_until(lock, deadline + std::chrono::seconds(5), [this] { return state_ != State::Seeking; })) {
        release_ = true;  // whatever it finds now, it lets go at once
        why_ = "the search for thread " + name + " did not end";
    }
    return state_ == State::Held;
}

void ThreadHold::release()
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        release_ = true;
    }
    changed_.notify_all();
    if (tracer_.joinable())
        tracer_.join();
}

std::string ThreadHold::why() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return why_;
}

bool ThreadHold::releasing() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return release_;
}

void ThreadHold::finish(const std::string& why)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (why_.empty())
            why_ = why;
        state_ = State::Done;
    }
    changed_.notify_all();
}

void ThreadHold::trace(pid_t pid, const std::string& name, Clock::time_point deadline)
{
    pid_t tid = 0;
    while (tid == 0 && Clock::now() < deadline && !releasing()) {
        tid = FindThread(pid, name);
        if (tid == 0)
            std::this_thread::sleep_for(kLook);
    }
    if (tid == 0)
        return finish("process " + std::to_string(pid) + " has no thread named " + name);
    if (::ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0)
        return finish("cannot seize thread " + std::to_string(tid) + ": " + std::strerror(errno));
    if (!seize(pid, tid, deadline))
        return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        state_ = State::Held;
    }
    changed_.notify_all();
    keep(tid);
}

// Stops the seized thread until it is stopped asleep in a futex wait; false (finished, the thread
// let go or ended) when that does not come before the deadline.
bool ThreadHold::seize(pid_t pid, pid_t tid, Clock::time_point deadline)
{
    while (Clock::now() < deadline && !releasing()) {
        if (::ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr) != 0)
            break;
        int status = NextStatus(tid, deadline);
        // A signal met on the way is handed on; the interruption's own stop comes after it.
        while (status != -1 && WIFSTOPPED(status) && (status >> 16) != PTRACE_EVENT_STOP) {
            ::ptrace(PTRACE_CONT, tid, nullptr, reinterpret_cast<void*>(static_cast<long>(WSTOPSIG(status))));
            status = NextStatus(tid, deadline);
        }
        if (status == -1 || Ended(status)) {
            finish("thread " + std::to_string(tid) + " ended or did not stop");
            return false;
        }
        if (StoppedInFutexWait(pid, tid))
            return true;
        ::ptrace(PTRACE_CONT, tid, nullptr, nullptr);  // busy in its own code: again a little later
        std::this_thread::sleep_for(kLook);
    }
    ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    finish("thread " + std::to_string(tid) + " was not found asleep in time");
    return false;
}

// Keeps the thread stopped until release() or the limit, reaping it should it end meanwhile (a
// killed program), then lets it go on.
void ThreadHold::keep(pid_t tid)
{
    const Clock::time_point until = Clock::now() + limit_;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!release_ && Clock::now() < until) {
        changed_.wait_for(lock, std::chrono::milliseconds(10));
        int status = 0;
        if (::waitpid(tid, &status, __WALL | WNOHANG) == tid && Ended(status)) {
            lock.unlock();
            return finish("thread " + std::to_string(tid) + " ended while held");
        }
    }
    const bool overran = !release_;
    lock.unlock();
    ::ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    finish(overran ? "thread " + std::to_string(tid) + " was held to the limit and let go" : "");
}

}  // namespace kavelotest
