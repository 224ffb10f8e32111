// The test bed's worker thread as the test thread meets it. umockdev serves every attached node
// on one worker thread, which runs a GLib main context; a model notes that context whenever it
// serves a request (noteWorker()), and drain() runs a barrier on it: once drain() returns, every
// handler that started before has finished, and what it did is visible to the caller (the
// barrier hands over through a mutex, which ThreadSanitizer sees). The test bed drains after
// disconnecting its models and before letting them go, so no model is freed under a handler.
#pragma once

#include <glib.h>

#include <chrono>
#include <mutex>

namespace kvtest {

class WorkerGate {
public:
    WorkerGate() = default;
    ~WorkerGate();
    WorkerGate(const WorkerGate&) = delete;
    WorkerGate& operator=(const WorkerGate&) = delete;

    // On the worker thread, from a request handler.
    void noteWorker();
    // On the test thread. True once the worker passed the barrier (or never served a request);
    // false when it did not within `timeout` (a handler that blocks, itself a model mistake).
    bool drain(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    std::mutex mutex_;
    GMainContext* context_ = nullptr;
};

}  // namespace kvtest
