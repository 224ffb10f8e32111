// A bounded queue of frames to be encoded into pictures, served by worker threads, so that a
// slow encoder (a .png of 1920x1080 costs several of a camera's frame times) does not hold the
// camera's thread up.
//
// The capture thread hands each frame in and goes on at once: a frame held (HeldFrame: lent by the
// library, or in kavelo's own memory) is queued as it is and handed back once encoded; a frame
// fetched into room() is queued in that memory, any other as a copy into the memory of a frame
// done with; when the queue already holds its bound, the frame is dropped and counted. The bound
// of frames the library lends a camera is the FrameLender's: past it the frames come copied.
// Each frame queued gets its
// turn: the paths of the files written come out in that order, each once written whole and
// closed. A worker's error (a CommandError) stops the pool from taking further frames; the frames
// still queued are dropped, and the error comes out in its turn.
//
// Workers run with SIGINT, SIGTERM and SIGHUP blocked, so those signals reach the capture thread,
// and are named kThreadName, as top -H, ps -L and gdb show them.
// The destructor drops what is queued, lets the frames being encoded end, and joins every worker.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/HeldFrame.h"

namespace kavelo {

class EncoderPool {
public:
    // Frame memory kept from frame to frame: bytes it grows by are left as they are, not zeroed.
    template <typename T>
    struct Uninitialised : std::allocator<T> {
        template <typename U>
        struct rebind {
            using other = Uninitialised<U>;
        };
        Uninitialised() = default;
        template <typename U>
        Uninitialised(const Uninitialised<U>&) noexcept
        {
        }
        template <typename U>
        void construct(U* place) noexcept
        {
            ::new (static_cast<void*>(place)) U;
        }
        template <typename U, typename... Arguments>
        void construct(U* place, Arguments&&... arguments)
        {
            ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
        }
    };
    using Memory = std::vector<uint8_t, Uninitialised<uint8_t>>;
    // A frame's bytes as a worker reads them.
    class Frame {
    public:
        Frame(const uint8_t* data, size_t size) : data_(data), size_(size) {}
        const uint8_t* data() const { return data_; }
        size_t size() const { return size_; }
        const uint8_t* begin() const { return data_; }
        const uint8_t* end() const { return data_ + size_; }
        uint8_t operator[](size_t at) const { return data_[at]; }

    private:
        const uint8_t* data_;
        size_t size_;
    };

    // Encodes and writes one frame in worker `worker` (0 .. workers-1): the path written, or an
    // empty text. Throws CommandError.
    using Work = std::function<std::string(const Frame& frame, uint64_t number, size_t worker)>;

    // Frames the queue holds for each worker.
    static constexpr size_t kFramesPerWorker = 3;
    // The name of every worker thread (at most 15 characters).
    static constexpr const char* kThreadName = "kv-encode";

    // The machine's cores, at least 1.
    static unsigned Cores();

    EncoderPool(unsigned workers, Work work);
    ~EncoderPool();
    EncoderPool(const EncoderPool&) = delete;
    EncoderPool& operator=(const EncoderPool&) = delete;

    // Memory of `capacity` bytes for the next frame, which submit() then queues as it is (from the
    // capture's thread, as submit); the same until submit() takes it. Null while the queue is full
    // or a worker has failed: the frame is dropped then anyway.
    uint8_t* room(size_t capacity);
    // Queues a frame (from one thread only: the capture's), in room()'s memory when it lies there,
    // else a copy; false when the queue is full (the frame is dropped and counted) or a worker has
    // failed.
    bool submit(const uint8_t* frame, size_t size, uint64_t number);
    // Queues a frame held as it is, no copy (from the capture's thread, as submit); false, the
    // frame handed back at once, when the queue is full or a worker has failed.
    bool submit(HeldFrame frame, uint64_t number);
    // The paths of the files finished since the last call, in frame order. Throws the error of a
    // worker once its turn has come.
    std::vector<std::string> collect();
    // Waits for every frame queued to be written, then `collect`s.
    std::vector<std::string> drain();

    // Frames waiting in the queue or being encoded: how far the encoder is behind.
    size_t behind() const;
    uint64_t dropped() const;
    size_t bound() const { return bound_; }

private:
    struct Job {
        Memory frame;
        HeldFrame held;  // instead of `frame`, when it came held
        uint64_t number = 0;
        uint64_t turn = 0;
    };
    struct Result {
        std::string path;
        std::exception_ptr error;
    };

    void serve(size_t worker);
    // `frame`'s memory is kept for a frame to come.
    void finished(uint64_t turn, Result result, Memory frame);
    // Memory of a frame done with, or none (under the lock).
    Memory spare();
    // Takes a frame into the queue unless it is full or a worker failed (counted as dropped).
    bool admit();
    void queue(Job job);
    std::vector<std::string> takeInOrder();

    Work work_;
    size_t bound_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;  // a job queued, or the pool stopping
    std::condition_variable done_;  // a job finished
    std::deque<Job> queue_;
    std::vector<Memory> spare_;  // the memory of frames done with: at most one a job
    Memory room_;               // handed out by room(), the capture thread's alone
    std::map<uint64_t, Result> results_;
    size_t busy_ = 0;
    uint64_t nextTurn_ = 0;    // the turn of the next frame queued
    uint64_t nextResult_ = 0;  // the turn whose result goes out next
    uint64_t dropped_ = 0;
    bool failed_ = false;
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace kavelo
