/*
 * Hands out malloc'd blocks whose first kHeader bytes record the size asked for, and gives callers
 * the address just past that header. release parks large blocks in kept_ under mutex_; allocate
 * reuses one whose capacity lies between the request and twice it, else it mallocs.
 */
#include "FramePool.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kvpy {
namespace {

constexpr std::size_t kHeader = 64;  // keeps the data as aligned as malloc's

}  // namespace

FramePool::~FramePool()
{
    for (void* block : kept_)
        std::free(block);
}

void* FramePool::allocate(std::size_t size)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto fits = std::find_if(kept_.begin(), kept_.end(), [size](void* block) {
            const std::size_t capacity = CapacityOf(block);
            // A kept 8 MiB block serves requests from 4 to 8 MiB; a 3 MiB request goes to malloc
            // instead.
            return capacity >= size && capacity / 2 <= size;
        });
        if (fits != kept_.end()) {
            void* block = *fits;
            kept_.erase(fits);
            return DataOf(block);
        }
    }
    // At least one byte, so a size of 0 still gets its own block; the header records 0, so release
    // frees it.
    void* block = std::malloc(kHeader + std::max<std::size_t>(size, 1));
    if (!block)
        return nullptr;
    std::memcpy(block, &size, sizeof(size));
    return DataOf(block);
}

void* FramePool::reallocate(void* data, std::size_t size)
{
    if (!data)
        return allocate(size);
    const std::size_t capacity = CapacityOf(BlockOf(data));
    if (size <= capacity)
        return data;
    void* grown = allocate(size);
    if (grown) {
        // Only capacity bytes of the old block were ever handed out, so only those are carried
        // over.
        std::memcpy(grown, data, capacity);
        release(data);
    }
    return grown;
}

void FramePool::release(void* data)
{
    if (!data)
        return;
    void* block = BlockOf(data);
    if (CapacityOf(block) < kSmallestKept) {
        std::free(block);
        return;
    }
    void* dropped = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The oldest kept block makes room and is freed only after the lock is dropped.
        if (kept_.size() == kKeptBlocks) {
            dropped = kept_.front();
            kept_.erase(kept_.begin());
        }
        kept_.push_back(block);
    }
    std::free(dropped);
}

std::size_t FramePool::CapacityOf(void* block)
{
    std::size_t capacity = 0;
    std::memcpy(&capacity, block, sizeof(capacity));
    return capacity;
}

void* FramePool::DataOf(void* block)
{
    return static_cast<char*>(block) + kHeader;
}

void* FramePool::BlockOf(void* data)
{
    return static_cast<char*>(data) - kHeader;
}

}  // namespace kvpy
