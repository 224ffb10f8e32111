/*
 * Keeps the one-slot hand-off under m_mutex. A sample that leaves the slot through Reset, Clear or
 * a newer Store is released only after the mutex is let go.
 */
#include "io/FrameSlot.h"

void FrameSlot::Reset()
{
    kvgst::SamplePtr released;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        released = std::move(m_sample);
        m_cancelled = false;
    }
    m_ready.store(false);
}

void FrameSlot::Cancel()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_cancelled = true;
    }
    m_signal.notify_all();
}

void FrameSlot::Clear()
{
    m_ready.store(false);
    kvgst::SamplePtr released;
    // Declared before the lock, `released` is destroyed after it, so the sample goes once the
    // mutex is free; m_cancelled is left as it is.
    std::lock_guard<std::mutex> lock(m_mutex);
    released = std::move(m_sample);
}

void FrameSlot::Store(GstSample* sample)
{
    // The source may have filled the frame on a thread of its own, before GStreamer's queues.
    kvbase::TakeOver(sample ? gst_sample_get_buffer(sample) : nullptr);
    kvgst::SamplePtr incoming(sample);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        incoming.swap(m_sample);
        m_ready.store(true);
    }
    m_signal.notify_all();
    // `incoming` now holds the replaced sample and releases it here, outside the mutex.
}

bool FrameSlot::HasSample() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sample != nullptr;
}

int FrameSlot::TakeReady(uint16_t timeoutMs, kvgst::SamplePtr& sample)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    m_signal.wait_until(lock, deadline, [this] { return m_cancelled || m_ready.load(); });
    // Cancellation wins over a ready sample.
    if (m_cancelled)
        return KV_STREAM_STOPPED;
    // Store(nullptr) sets the flag on an empty slot, and that case ends here as KV_TIMEOUT.
    if (!m_ready.load() || !m_sample)
        return KV_TIMEOUT;
    m_ready.store(false);
    // The fetch gets a reference of its own, so consume may run after the slot has moved on to a
    // newer sample.
    sample.reset(gst_sample_ref(m_sample.get()));
    return KV_SUCCESS;
}
