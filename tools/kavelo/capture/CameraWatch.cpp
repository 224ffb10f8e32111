/*
 * Follows one camera through the library's device events. The listener notes under mutex_ whether
 * the held node was removed and the latest arrival of the camera, and wakes waiters. awaitReturn
 * waits on the condition while a clock thread counts the limit in library pauses and sets
 * waitEnded_; the waiter then sets waitOver_ so the clock returns early, and joins it. taken()
 * must follow the reopening, so later removals of the new node count as the camera going.
 */
#include "capture/CameraWatch.h"

#include <algorithm>
#include <thread>
#include <utility>

#include "common/CommandError.h"
#include "program/Signals.h"

namespace kavelo {

namespace {

// The clock of a wait looks at the interruption flag between two pauses this long.
constexpr uint64_t kClockStepUs = 50000;

}  // namespace

CameraWatch::CameraWatch(CameraIdentity identity, std::string node)
    : identity_(std::move(identity)), node_(std::move(node))
{
    // `this` is the callback's user data: the destructor unregisters before the object dies.
    listener_ = KvAddDeviceEventListener(&CameraWatch::Heard, this);
    if (listener_ < 0)
        throw CommandError(kExitFailed, "cannot follow the cameras that come and go (--reconnect); standard error "
                                        "has the library's reason");
}

CameraWatch::~CameraWatch()
{
    KvRemoveDeviceEventListener(listener_);
}

void CameraWatch::Heard(const KvDeviceEvent& event, void* userData)
{
    static_cast<CameraWatch*>(userData)->heard(event);
}

void CameraWatch::heard(const KvDeviceEvent& event)
{
    if (!identity_.matches(event.device))
        return;
    const std::lock_guard<std::mutex> lock(mutex_);
    const std::string& node = event.device.node;
    if (event.kind == KvDeviceEventKind::Removed) {
        if (node == node_)
            gone_ = true;
        // An arrival noted but removed before awaitReturn took it is no longer offered.
        if (back_ && back_->node == node)
            back_.reset();  // it went again before it was taken
    } else if (node != node_ || gone_) {
        back_ = event.device;
    }
    changed_.notify_all();
}

bool CameraWatch::gone() const
{
    const std::lock_guard<std::mutex> lock(mutex_);
    return gone_;
}

void CameraWatch::runClock(uint64_t limitUs, const std::atomic<bool>& stop)
{
    // A limit of 120000 us sleeps 50000, 50000, then 20000 (the min), then ends the wait.
    for (uint64_t slept = 0; slept < limitUs; slept += kClockStepUs) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (waitOver_)
                return;
        }
        // Breaking rather than returning still sets waitEnded_, so the waiter wakes.
        if (Signals::Interrupted() || stop)
            break;
        KvSleepMicroseconds(static_cast<uint32_t>(std::min(kClockStepUs, limitUs - slept)));
    }
    const std::lock_guard<std::mutex> lock(mutex_);
    waitEnded_ = true;
    changed_.notify_all();
}

std::optional<KvDeviceRecord> CameraWatch::awaitReturn(uint64_t limitUs, const std::atomic<bool>& stop)
{
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        // Both flags from a previous wait are cleared, or this wait would end at once.
        waitEnded_ = false;
        waitOver_ = false;
    }
    std::thread clock([this, limitUs, &stop] { runClock(limitUs, stop); });
    std::optional<KvDeviceRecord> back;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate also ends the wait at once when an arrival was noted before it began.
        changed_.wait(lock, [this] { return back_.has_value() || waitEnded_; });
        back = back_;
        waitOver_ = true;
    }
    clock.join();
    return back;
}

void CameraWatch::taken(const std::string& node)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    node_ = node;
    gone_ = false;
    // The arrival just taken is dropped, so the next awaitReturn waits for a new one.
    if (back_ && back_->node == node)
        back_.reset();
}

}  // namespace kavelo
