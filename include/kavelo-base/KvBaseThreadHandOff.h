// Hand-offs of memory between threads that ThreadSanitizer cannot see for itself. GStreamer passes a
// buffer from the thread that fills it to the thread that reads it, and back to a pool for the next
// fill, through reference counts and queues in code the sanitizer does not instrument: frames
// kavelo hands to GStreamer are read on its streaming thread, and kavelosrc's pooled buffers go
// from the thread that fills them to their readers and back to the pool. HandBack marks a buffer
// whole on the thread that wrote it; TakeOver, on the thread that takes it next, orders the two, as
// GStreamer's own locks do. In a build without ThreadSanitizer both are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KV_BASE_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_BASE_THREAD_SANITIZER 1
#endif
#endif

#ifdef KV_BASE_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kvbase {

// Everything the thread that last called HandBack(object) did before it happens before what this
// thread does next.
inline void TakeOver([[maybe_unused]] const void* object) noexcept
{
#ifdef KV_BASE_THREAD_SANITIZER
    if (object)
        __tsan_acquire(const_cast<void*>(object));
#endif
}

// Publishes what this thread did so far to the next thread that calls TakeOver(object).
inline void HandBack([[maybe_unused]] const void* object) noexcept
{
#ifdef KV_BASE_THREAD_SANITIZER
    if (object)
        __tsan_release(const_cast<void*>(object));
#endif
}

}  // namespace kvbase
