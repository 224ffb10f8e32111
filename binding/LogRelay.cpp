#include "LogRelay.h"

#include <chrono>
#include <stdexcept>
#include <utility>

namespace kvpy {

LogRelay& LogRelay::Instance()
{
    static LogRelay relay;
    return relay;
}

// Reached at process exit only when Python's exit handlers did not run Stop (os._exit skips
// both): the thread and the callable are left alone, since the interpreter may be gone.
LogRelay::~LogRelay()
{
    if (worker_.joinable())
        worker_.detach();
    if (target_)
        target_.release();
}

// Setting and clearing run one at a time. The lock is waited for without the interpreter lock,
// which the one holding it needs while its thread delivers the last records.
std::unique_lock<std::mutex> LogRelay::LockControl()
{
    RefuseFromCallback();
    std::unique_lock<std::mutex> control(control_, std::defer_lock);
    py::gil_scoped_release unlocked;
    control.lock();
    return control;
}

void LogRelay::Start(py::object target)
{
    const std::unique_lock<std::mutex> control = LockControl();
    StopLocked();
    target_ = std::move(target);
    worker_ = std::thread(&LogRelay::Run, this);
    py::gil_scoped_release unlocked;
    KvSetLogCallback(&LogRelay::OnRecord, this);
}

void LogRelay::Stop()
{
    const std::unique_lock<std::mutex> control = LockControl();
    StopLocked();
}

void LogRelay::StopLocked()
{
    bool interrupted = false;
    if (worker_.joinable()) {
        {
            py::gil_scoped_release unlocked;
            // Once the library has let go of the callback, nothing is queued any more: the thread
            // delivers what is left, then ends.
            KvClearLogCallback();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopping_ = true;
            }
            wake_.notify_all();
        }
        interrupted = !AwaitEnd();
        py::gil_scoped_release unlocked;
        worker_.join();
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        abandon_ = false;
        ended_ = false;
        dropped_ = 0;
        pending_.clear();
    }
    target_ = py::object();
    if (interrupted)
        throw py::error_already_set();
}

bool LogRelay::AwaitEnd()
{
    for (;;) {
        {
            py::gil_scoped_release unlocked;
            std::unique_lock<std::mutex> lock(mutex_);
            if (endedSignal_.wait_for(lock, std::chrono::milliseconds(kStopSliceMs), [this] { return ended_; }))
                return true;
        }
        if (PyErr_CheckSignals() != 0) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                abandon_ = true;
                pending_.clear();
            }
            wake_.notify_all();
            return false;
        }
    }
}

namespace {
// True on the delivering thread, which cannot wait for its own end.
thread_local bool delivering = false;
}  // namespace

void LogRelay::RefuseFromCallback() const
{
    if (delivering)
        throw std::runtime_error("the log callback cannot be set or cleared from inside the log callback");
}

void LogRelay::OnRecord(KV_LOG_LEVEL level, const char* text, void* relay)
{
    static_cast<LogRelay*>(relay)->Push(level, text);
}

void LogRelay::Push(KV_LOG_LEVEL level, const char* text)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.size() >= kMaxPending) {
            ++dropped_;
            return;
        }
        pending_.push_back({level, text ? text : ""});
    }
    wake_.notify_one();
}

void LogRelay::Run()
{
    delivering = true;
    for (;;) {
        std::deque<Record> batch;
        std::size_t dropped = 0;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty() || dropped_ != 0; });
            if (!abandon_) {
                batch.swap(pending_);
                std::swap(dropped, dropped_);
            }
            stopping = stopping_;
        }
        if (!batch.empty() || dropped != 0) {
            Deliver(batch, dropped);
        } else if (stopping) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ended_ = true;
            }
            endedSignal_.notify_all();
            return;
        }
    }
}

bool LogRelay::Abandoned()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return abandon_;
}

void LogRelay::Deliver(const std::deque<Record>& batch, std::size_t dropped)
{
    py::gil_scoped_acquire locked;
    auto call = [this](KV_LOG_LEVEL level, const std::string& text) {
        try {
            target_(level, Text(text));
        } catch (py::error_already_set& error) {
            error.discard_as_unraisable("the log callback");
        } catch (const std::exception& error) {
            PyErr_SetString(PyExc_RuntimeError, error.what());
            PyErr_WriteUnraisable(target_.ptr());
        }
    };
    for (const Record& record : batch) {
        if (Abandoned())
            return;
        call(record.level, record.text);
    }
    if (dropped != 0 && !Abandoned())
        call(KV_LOG_LEVEL_WARN, std::to_string(dropped) + " log records dropped: the log callback fell behind");
}

}  // namespace kvpy
