// Fetches one camera's frames for kavelo without copying them: each is lent by the library
// (KvLendImage) and held, in the capture pipeline's own memory, by the HeldFrame it is fetched into
// until that hands it back. A copy is made only where it must be:
//  - while KV_MAX_LENT_IMAGES frames of this lender are held (a slow writer's or encoder's queue,
//    viewers), the next frames are copied (KvGetImageWithInfo) into memory of kavelo's own, so that
//    the library never refuses a fetch and the capture neither stalls nor loses them;
//  - a raw frame whose rows the pipeline padded is packed (its planes' rows one after the other,
//    as KvGetImage gives it) into memory of kavelo's own, and the loan handed back at once;
//  - where the library refuses to lend (KV_OTHER_ERROR), the frame is fetched with a copy.
// Frames held outlive the lender, a stop of the stream and a close of the camera.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "KaveloSDK.h"
#include "capture/HeldFrame.h"

namespace kavelo {

class FrameLender {
public:
    // `format`: the stream's, by which frames are packed and copied frames get their memory.
    explicit FrameLender(const KvFormat& format);

    // Releases `frame`, then fetches the next frame into it, waiting up to `timeoutMs`. Answers as
    // KvGetImageWithInfo does; on anything but KV_SUCCESS `frame` is left empty.
    int fetch(const std::shared_ptr<KvCamera>& camera, HeldFrame& frame, uint16_t timeoutMs);
    // The frames of this lender held now in the library's memory.
    int lentOut() const { return lentOut_->load(); }
    // The frames fetched with a copy since the start (past the bound, refused loans, packed rows).
    uint64_t copied() const { return copied_; }

private:
    int copy(const std::shared_ptr<KvCamera>& camera, HeldFrame& frame, uint16_t timeoutMs);
    // A lent frame with rows padded, packed into memory of its own; false where its layout is not
    // one of the format's (it then stays as it was lent, as KvGetImage would copy it whole).
    bool pack(HeldFrame& frame);
    std::vector<uint8_t> memory(size_t capacity);

    KvFormat format_;
    size_t capacity_;
    std::shared_ptr<std::atomic<int>> lentOut_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<HeldFrame::Spares> spares_ = std::make_shared<HeldFrame::Spares>();
    uint64_t copied_ = 0;
};

}  // namespace kavelo
