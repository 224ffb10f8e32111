// The blocks behind the frame arrays. Blocks carry their capacity in a header in front of the data;
// a freed block of frame size is kept (at most kKeptBlocks of them) and handed to the next
// allocation it fits without wasting more than half of it: a kept block serves a size only when
// it is at most twice that size.
#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

namespace kvpy {

class FramePool {
public:
    static constexpr std::size_t kSmallestKept = 256 * 1024;  // smaller blocks go straight back to malloc
    static constexpr std::size_t kKeptBlocks = 2;

    FramePool() = default;
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;
    ~FramePool();

    // Data of at least `size` bytes (not initialised), or nullptr when memory runs out.
    void* allocate(std::size_t size);
    // As realloc: a cut keeps the block whole for its next frame.
    void* reallocate(void* data, std::size_t size);
    void release(void* data);

private:
    static std::size_t CapacityOf(void* block);
    static void* DataOf(void* block);
    static void* BlockOf(void* data);

    std::mutex mutex_;
    std::vector<void*> kept_;
};

}  // namespace kvpy
