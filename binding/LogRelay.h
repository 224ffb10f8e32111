// Hands the library's log records to a Python callable without ever making a library thread wait
// for the interpreter lock: the library's callback only queues the record, and a thread of the
// module's own takes the lock and calls the callable, record by record, in the order logged.
// (A library thread that waited for the lock could deadlock a Python thread that holds it while
// it waits for that library thread, for instance in KvStopStreaming.)
// An exception of the callable is reported through sys.unraisablehook and the records after it are
// still delivered. Stopping clears the library's callback, delivers what was queued before, and
// drops the callable: no record reaches it afterwards. While it waits for the queue to drain, the
// stopping thread runs the signal handlers every kStopSliceMs: an exception they raise
// (KeyboardInterrupt) drops the records not yet delivered, ends the delivery after the record in
// hand, and is raised once the callable is dropped.
#pragma once

#include "BindingSupport.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace kvpy {

class LogRelay {
public:
    // Records queued beyond this many while the callable lags behind are dropped and counted.
    static constexpr std::size_t kMaxPending = 10000;
    // How long a stop waits for the delivering thread before it looks for a signal.
    static constexpr int kStopSliceMs = 50;

    static LogRelay& Instance();

    LogRelay() = default;
    LogRelay(const LogRelay&) = delete;
    LogRelay& operator=(const LogRelay&) = delete;
    ~LogRelay();

    // Both are called with the interpreter lock held.
    void Start(py::object target);
    void Stop();

private:
    struct Record {
        KV_LOG_LEVEL level;
        std::string text;
    };

    void RefuseFromCallback() const;
    std::unique_lock<std::mutex> LockControl();
    void StopLocked();
    // Waits for the delivering thread to end, running the signal handlers between waits. When one
    // raises, the rest of the queue is dropped, the thread is awaited, and false is answered with
    // the exception set.
    bool AwaitEnd();
    static void OnRecord(KV_LOG_LEVEL level, const char* text, void* relay);
    void Push(KV_LOG_LEVEL level, const char* text);
    void Run();
    bool Abandoned();
    void Deliver(const std::deque<Record>& batch, std::size_t dropped);

    std::mutex control_;  // held through a whole Start or Stop
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Record> pending_;
    std::size_t dropped_ = 0;
    bool stopping_ = false;
    bool abandon_ = false;  // drop what is queued: a stop was interrupted
    bool ended_ = false;    // the delivering thread has returned
    std::condition_variable endedSignal_;
    std::thread worker_;
    py::object target_;  // read and written with the interpreter lock only
};

}  // namespace kvpy
