// Hand-off of the newest frame from GStreamer's streaming thread to a fetching caller: a one-slot
// holder of the newest sample, a ready flag and a frame signal under one mutex.
//
// The streaming thread stores each new sample (the older one is released) and wakes all waiters.
// A fetch waits up to its time-out for a sample that no fetch has taken yet, takes a reference to
// it and clears the ready flag under the mutex, then consumes it (the copy into the caller's
// buffer) after letting the mutex go: the streaming thread never waits for a caller's copy, and
// the reference keeps the frame intact while the slot moves on to a newer one. The sample stays in
// the slot after a fetch; only the flag is cleared.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "KvTypes.h"
#include "io/GstPtr.h"

class FrameSlot {
public:
    FrameSlot() = default;
    ~FrameSlot() = default;
    FrameSlot(const FrameSlot&) = delete;
    FrameSlot& operator=(const FrameSlot&) = delete;

    // Before streaming starts: a fresh empty slot (a held sample is released), then not ready, and
    // fetches wait again.
    void Reset();
    // When the stream ends (stop, a new format, close): every waiting fetch returns KV_STREAM_STOPPED
    // at once, and so does every fetch that comes to wait before the next Reset.
    void Cancel();
    // When streaming stops: not ready, then the slot is emptied (its sample released).
    void Clear();
    // Streaming thread: takes over the caller's reference to `sample`, marks it ready and wakes
    // every waiter. The replaced sample is released after the mutex is let go.
    void Store(GstSample* sample);

    bool IsReady() const { return m_ready.load(); }
    bool HasSample() const;

    // Waits until a sample is ready, the slot is cancelled, or `timeoutMs` has passed on the
    // monotonic clock. Cancelled: KV_STREAM_STOPPED. On time-out, or when the slot is empty,
    // KV_TIMEOUT (the flag is left alone). Otherwise the ready flag is cleared, whatever consume
    // will return, and consume(sample) is returned; consume runs outside the mutex on a reference
    // of its own.
    template <typename Consume>
    int WaitAndConsume(uint16_t timeoutMs, Consume&& consume)
    {
        kvgst::SamplePtr sample;
        const int waited = TakeReady(timeoutMs, sample);
        if (waited != KV_SUCCESS)
            return waited;
        return std::forward<Consume>(consume)(sample.get());
    }

private:
    // KV_SUCCESS with a new reference to the ready sample in `sample` (the flag cleared);
    // KV_STREAM_STOPPED once cancelled; KV_TIMEOUT at the deadline or for an empty slot.
    int TakeReady(uint16_t timeoutMs, kvgst::SamplePtr& sample);

    mutable std::mutex m_mutex;
    std::condition_variable m_signal;
    kvgst::SamplePtr m_sample;
    std::atomic<bool> m_ready{false};
    bool m_cancelled = false;  // under m_mutex
};
