// Buffers handed between threads through GStreamer's reference counts and queues, whose locks
// ThreadSanitizer cannot see: frames kavelo hands to GStreamer are read on its streaming thread,
// and kavelosrc's pooled buffers go from the thread that fills them to their readers and back to
// the pool. HandBack marks a buffer whole on the thread that wrote it; TakeOver, on the thread
// that takes it next, orders the two. Empty in other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KAVELO_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVELO_THREAD_SANITIZER 1
#endif
#endif

#ifdef KAVELO_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kavelo::handoff {

inline void HandBack([[maybe_unused]] const void* frame) noexcept
{
#ifdef KAVELO_THREAD_SANITIZER
    if (frame)
        __tsan_release(const_cast<void*>(frame));
#endif
}

inline void TakeOver([[maybe_unused]] const void* frame) noexcept
{
#ifdef KAVELO_THREAD_SANITIZER
    if (frame)
        __tsan_acquire(const_cast<void*>(frame));
#endif
}

}  // namespace kavelo::handoff
