/*
 * Moves and releases HeldFrame, and keeps Spares. A move first releases what the target holds,
 * then takes over the source's loan or its own memory and leaves the source empty. release hands a
 * loan back to the library and lowers the lender's count, or gives the frame's own memory to the
 * spares.
 */
#include "capture/HeldFrame.h"

#include <utility>

namespace kavelo {

HeldFrame::HeldFrame(HeldFrame&& other) noexcept
{
    *this = std::move(other);
}

HeldFrame& HeldFrame::operator=(HeldFrame&& other) noexcept
{
    // On a self-move, release would otherwise drop the very frame being kept.
    if (this == &other)
        return *this;
    release();
    image_ = other.image_;
    // Clears the loan so that the source's destructor does not return it a second time.
    other.image_ = KvLentImage{};
    lentOut_ = std::move(other.lentOut_);
    own_ = std::move(other.own_);
    spares_ = std::move(other.spares_);
    data_ = other.data_;
    size_ = other.size_;
    info_ = other.info_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.info_ = KvFrameInfo{};
    return *this;
}

void HeldFrame::release()
{
    if (image_.loan) {
        KvReturnImage(&image_);
        // The count goes down only when a loan was actually handed back.
        if (lentOut_)
            lentOut_->fetch_sub(1);
    }
    image_ = KvLentImage{};
    lentOut_.reset();
    // A vector with no capacity is not worth keeping.
    if (spares_ && own_.capacity() > 0)
        spares_->give(std::move(own_));
    own_ = std::vector<uint8_t>();
    spares_.reset();
    data_ = nullptr;
    size_ = 0;
    info_ = KvFrameInfo{};
}

std::vector<uint8_t> HeldFrame::Spares::take()
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // An empty vector: the caller allocates new memory.
    if (memory_.empty())
        return {};
    std::vector<uint8_t> memory = std::move(memory_.back());
    memory_.pop_back();
    return memory;
}

void HeldFrame::Spares::give(std::vector<uint8_t> memory)
{
    const std::lock_guard<std::mutex> lock(mutex_);
    // Memory beyond kKept is dropped here and freed.
    if (memory_.size() < kKept)
        memory_.push_back(std::move(memory));
}

}  // namespace kavelo
