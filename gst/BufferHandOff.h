// Hand-offs of a buffer between threads that ThreadSanitizer cannot see for itself: GStreamer
// passes a buffer from the streaming thread that fills it to the thread that reads it, and back to
// the pool for the next fill, through reference counts and queues in code the sanitizer does not
// instrument. The element takes a buffer over before it fills it and hands it on once it is
// filled, as a reader does around its reads; each pair orders the accesses as GStreamer does. In a
// build without ThreadSanitizer both are empty.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KAVELO_SRC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KAVELO_SRC_THREAD_SANITIZER 1
#endif
#endif

#ifdef KAVELO_SRC_THREAD_SANITIZER
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace kavelo {

class BufferHandOff {
public:
    // What the thread that last handed `object` on did happens before what this thread does next.
    static void TakeOver(const void* object) noexcept
    {
#ifdef KAVELO_SRC_THREAD_SANITIZER
        if (object)
            __tsan_acquire(const_cast<void*>(object));
#else
        (void)object;
#endif
    }
    // Publishes what this thread did so far to the next thread that takes `object` over.
    static void HandOn(const void* object) noexcept
    {
#ifdef KAVELO_SRC_THREAD_SANITIZER
        if (object)
            __tsan_release(const_cast<void*>(object));
#else
        (void)object;
#endif
    }
};

}  // namespace kavelo
