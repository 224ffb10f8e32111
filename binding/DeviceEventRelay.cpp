/*
 * Relays device events from the library to Python callables through one shared instance. Add
 * registers a callable under a relay id and hands the library a Tag as the callback's data. The
 * library's thread enters OnEvent, and Push only queues the event under mutex_. The worker started
 * by Add pops events in order and skips listeners already removed; Deliver then calls the callable
 * with the interpreter lock. Remove unregisters from the library and waits on idle_ until the
 * worker is not inside that callable; when no listener is left, StopIfIdle joins the worker. The
 * interpreter lock is always taken before mutex_, never while holding it.
 */
#include "DeviceEventRelay.h"

#include <utility>

namespace kvpy {

DeviceEventRelay& DeviceEventRelay::Instance()
{
    // A function-local static: built on the first call and destroyed at process exit by the
    // destructor above.
    static DeviceEventRelay relay;
    return relay;
}

// Reached at process exit only when Python's exit handlers did not run RemoveAll (os._exit skips
// both): the thread and the callables are left alone, since the interpreter may be gone.
DeviceEventRelay::~DeviceEventRelay()
{
    if (worker_.joinable())
        worker_.detach();
    for (auto& entry : listeners_)
        entry.second.callable.release();
    for (auto& entry : tags_)
        (void)entry.second.release();
}

bool DeviceEventRelay::OnWorker() const
{
    // A default-constructed worker_ has an id that matches no thread, so this is false when no
    // worker exists.
    return worker_.get_id() == std::this_thread::get_id();
}

int DeviceEventRelay::Add(py::object callable)
{
    std::unique_lock<std::mutex> lock(mutex_);
    // Ids start at 1 and are never reused, so running_ == 0 can mean "no callable running".
    static int nextId = 1;
    const int id = nextId++;
    // The Tag's address is what the library passes back to OnEvent, so it must stay valid until
    // Remove has unregistered from the library.
    auto tag = std::make_unique<Tag>(Tag{this, id});
    Tag* raw = tag.get();
    tags_[id] = std::move(tag);
    listeners_[id].callable = std::move(callable);
    // The worker starts with the first listener; stopping_ is reset because StopIfIdle leaves it
    // true.
    if (!worker_.joinable()) {
        stopping_ = false;
        worker_ = std::thread(&DeviceEventRelay::Run, this);
    }
    // The callable is stored before registration, so an event that arrives before
    // KvAddDeviceEventListener returns already finds its listener.
    lock.unlock();
    int libraryId = -1;
    {
        py::gil_scoped_release unlocked;
        libraryId = KvAddDeviceEventListener(&DeviceEventRelay::OnEvent, raw);
    }
    lock.lock();
    // On a refusal both entries are undone; if this was the only listener, the worker started
    // above is joined again.
    if (libraryId < 0) {
        listeners_.erase(id);
        tags_.erase(id);
        StopIfIdle(lock);
        return -1;
    }
    listeners_[id].libraryId = libraryId;
    return id;
}

int DeviceEventRelay::Remove(int id)
{
    std::unique_lock<std::mutex> lock(mutex_);
    const auto found = listeners_.find(id);
    if (found == listeners_.end())
        return -1;
    const int libraryId = found->second.libraryId;
    // Moving the callable out and erasing the entry makes Run and Deliver skip this id from now
    // on; the reference itself is dropped later, with the interpreter lock.
    py::object callable = std::move(found->second.callable);
    listeners_.erase(found);
    lock.unlock();
    {
        py::gil_scoped_release unlocked;
        // After this the library calls OnEvent for it no more; what is queued is skipped.
        KvRemoveDeviceEventListener(libraryId);
        std::unique_lock<std::mutex> waiting(mutex_);
        // On the worker thread (Remove called from inside a callable) the wait is skipped, since
        // that thread would wait for itself.
        if (!OnWorker())
            idle_.wait(waiting, [this, id] { return running_ != id; });
        // The tag is freed only after the library unregistration, so OnEvent never receives a
        // freed tag.
        tags_.erase(id);
    }  // the mutex goes before the interpreter lock comes back (the worker takes them the other way)
    lock.lock();
    StopIfIdle(lock);
    lock.unlock();
    // Dropping a Python reference can run arbitrary Python code, so it happens with the
    // interpreter lock held and mutex_ released.
    callable = py::object();
    return 0;
}

void DeviceEventRelay::RemoveAll()
{
    // Ids are copied first because Remove takes mutex_ itself and erases from listeners_; an id
    // already removed meanwhile just answers -1.
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& entry : listeners_)
            ids.push_back(entry.first);
    }
    for (int id : ids)
        Remove(id);
}

void DeviceEventRelay::StopIfIdle(std::unique_lock<std::mutex>& lock)
{
    // A thread cannot join itself, so a Remove from inside a callable leaves the worker running.
    if (!listeners_.empty() || !worker_.joinable() || OnWorker())
        return;
    stopping_ = true;
    wake_.notify_all();
    // Moving the thread out leaves worker_ not joinable, so a later Add starts a fresh worker.
    std::thread ending = std::move(worker_);
    lock.unlock();
    {
        // The worker may be blocked in Deliver waiting for the interpreter lock, so the lock is
        // released for the join.
        py::gil_scoped_release unlocked;
        ending.join();
    }
    lock.lock();
    // Run returns on stopping_ even with events queued; events left for the removed listeners are
    // dropped here.
    pending_.clear();
}

void DeviceEventRelay::OnEvent(const KvDeviceEvent& event, void* tag)
{
    const Tag* listener = static_cast<const Tag*>(tag);
    // This runs on the library's thread: it only queues and never takes the interpreter lock.
    listener->relay->Push(listener->id, event);
}

void DeviceEventRelay::Push(int id, const KvDeviceEvent& event)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.push_back({id, event});
    }
    wake_.notify_one();
}

void DeviceEventRelay::Run()
{
    for (;;) {
        Pending next{0, {}};
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !pending_.empty(); });
            if (stopping_)
                return;
            next = std::move(pending_.front());
            pending_.pop_front();
            // Events of listeners removed after queuing are dropped here without taking the
            // interpreter lock.
            if (listeners_.count(next.id) == 0)
                continue;
            // running_ is set under the same mutex Remove checks, so Remove sees either no event
            // taken yet or this mark.
            running_ = next.id;
        }
        Deliver(next);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            running_ = 0;
        }
        // Wakes any Remove waiting for running_ to leave its id.
        idle_.notify_all();
    }
}

void DeviceEventRelay::Deliver(const Pending& pending)
{
    py::gil_scoped_acquire locked;
    py::object callable;
    {
        // The listener is looked up again because Remove can erase it while Deliver waits for the
        // interpreter lock.
        std::lock_guard<std::mutex> lock(mutex_);
        const auto found = listeners_.find(pending.id);
        if (found == listeners_.end())
            return;
        // The copy keeps the callable alive after mutex_ is released, even if Remove drops its own
        // reference.
        callable = found->second.callable;
    }
    try {
        callable(pending.event);
    } catch (py::error_already_set& error) {
        // The Python error is reported through sys.unraisablehook and cleared, so the worker keeps
        // delivering.
        error.discard_as_unraisable("the device event callback");
    } catch (const std::exception& error) {
        // A C++ exception becomes a RuntimeError and is reported the same way, with the callable
        // as the object.
        PyErr_SetString(PyExc_RuntimeError, error.what());
        PyErr_WriteUnraisable(callable.ptr());
    }
}

}  // namespace kvpy
