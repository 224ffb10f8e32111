#include "harness/WorkerGate.h"

#include <condition_variable>
#include <memory>

namespace kvtest {

namespace {

// Shared between the waiting test thread and the barrier source, which may run after a wait that
// timed out.
struct Barrier {
    std::mutex mutex;
    std::condition_variable passed;
    bool done = false;
};

gboolean passBarrier(gpointer data)
{
    auto& barrier = **static_cast<std::shared_ptr<Barrier>*>(data);
    {
        std::lock_guard<std::mutex> lock(barrier.mutex);
        barrier.done = true;
    }
    barrier.passed.notify_all();
    return G_SOURCE_REMOVE;
}

void releaseBarrier(gpointer data)
{
    std::unique_ptr<std::shared_ptr<Barrier>> holder(static_cast<std::shared_ptr<Barrier>*>(data));
}

}  // namespace

WorkerGate::~WorkerGate()
{
    if (context_ != nullptr) {
        g_main_context_unref(context_);
    }
}

void WorkerGate::noteWorker()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (context_ == nullptr) {
        context_ = g_main_context_ref_thread_default();
    }
}

bool WorkerGate::drain(std::chrono::milliseconds timeout)
{
    GMainContext* context = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (context_ == nullptr) {
            return true;
        }
        context = g_main_context_ref(context_);
    }
    auto barrier = std::make_shared<Barrier>();
    GSource* source = g_idle_source_new();
    // Above the idle priority, so that a stream of requests cannot hold it back for ever.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, &passBarrier, std::make_unique<std::shared_ptr<Barrier>>(barrier).release(), &releaseBarrier);
    g_source_attach(source, context);
    g_source_unref(source);
    g_main_context_unref(context);

    std::unique_lock<std::mutex> lock(barrier->mutex);
    return barrier->passed.wait_for(lock, timeout, [&barrier] { return barrier->done; });
}

}  // namespace kvtest
