// A frame kavelo holds on its way to a file, an encoder or a viewer: lent by the library (the
// capture pipeline's own memory, KvLendImage) or, where it could not be lent, in memory of its own.
// A lent frame is handed back (KvReturnImage) when the last HeldFrame holding it goes, from
// whatever thread that is; memory of its own goes back to the FrameLender's spares.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "KaveloSDK.h"

namespace kavelo {

class HeldFrame {
public:
    // Memory of a frame done with, kept for a frame to come (shared by a lender and its frames).
    class Spares;

    HeldFrame() = default;
    ~HeldFrame() { release(); }
    HeldFrame(HeldFrame&& other) noexcept;
    HeldFrame& operator=(HeldFrame&& other) noexcept;
    HeldFrame(const HeldFrame&) = delete;
    HeldFrame& operator=(const HeldFrame&) = delete;

    bool empty() const { return data_ == nullptr; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    // Its numbers and times; `info.size` is size(), `info.planes` 0: the bytes are those KvGetImage
    // would give (a frame with padded rows is held packed). Empty once released.
    const KvFrameInfo& info() const { return info_; }
    // Whether it is the library's memory (else kavelo's own).
    bool lent() const { return image_.loan != nullptr; }
    // Hands the frame back: a loan to the library, memory of its own to the spares.
    void release();

private:
    friend class FrameLender;

    KvLentImage image_;                            // while lent
    std::shared_ptr<std::atomic<int>> lentOut_;    // the lender's count of frames lent, while lent
    std::vector<uint8_t> own_;                     // while not lent
    std::shared_ptr<Spares> spares_;               // where own_ goes back to
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    KvFrameInfo info_{};
};

class HeldFrame::Spares {
public:
    std::vector<uint8_t> take();
    void give(std::vector<uint8_t> memory);

private:
    static constexpr size_t kKept = 4;  // more lie idle only when frames were held past the loans
    std::mutex mutex_;
    std::vector<std::vector<uint8_t>> memory_;
};

}  // namespace kavelo
