// Hand-offs of memory between threads that ThreadSanitizer cannot see for itself. GStreamer passes a
// buffer from the thread that fills it to the thread that reads it, and back to a pool for the next
// fill, through reference counts and queues in code the sanitizer does not instrument. The reader
// calls TakeOver on a buffer before it reads it and HandBack before it lets it go; a producer does
// the same around its fill. Each pair orders the accesses as GStreamer does. In a build without
// ThreadSanitizer both are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KV_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KV_THREAD_SANITIZER 1
#endif
#endif

#ifdef KV_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kvgst {

// Everything the thread that last called HandBack(object) did before it happens before what this
// thread does next.
inline void TakeOver(const void* object) noexcept
{
#ifdef KV_THREAD_SANITIZER
    if (object)
        __tsan_acquire(const_cast<void*>(object));
#else
    (void)object;
#endif
}

// Publishes what this thread did so far to the next thread that calls TakeOver(object).
inline void HandBack(const void* object) noexcept
{
#ifdef KV_THREAD_SANITIZER
    if (object)
        __tsan_release(const_cast<void*>(object));
#else
    (void)object;
#endif
}

}  // namespace kvgst
