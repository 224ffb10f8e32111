// A frame lent to a caller (KvLendImage): a reference of its own to the sample the appsink gave,
// its buffer mapped read-only, and one place of the camera's count of lent frames. The buffer goes
// back to its source (for the next fill) only when the loan ends, whatever became of the stream,
// the camera or its pipeline meanwhile: the sample keeps the buffer, the buffer its pool.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "KvStreamApi.h"
#include "KvTypes.h"
#include "io/GstPtr.h"

class KvImageLoan {
public:
    using Count = std::shared_ptr<std::atomic<int>>;

    // A place among the `limit` frames `lent` counts, or none when all are taken.
    static std::unique_ptr<KvImageLoan> Reserve(const Count& lent, int limit);
    ~KvImageLoan();
    KvImageLoan(const KvImageLoan&) = delete;
    KvImageLoan& operator=(const KvImageLoan&) = delete;

    // Takes a reference to `sample` and maps its buffer read-only: false (nothing held) when the
    // sample has no buffer or it cannot be mapped. Once only.
    bool Hold(GstSample* sample);

    const uint8_t* data() const noexcept { return m_map.data; }
    size_t size() const noexcept { return m_map.size; }
    GstSample* sample() const noexcept { return m_sample.get(); }
    GstBuffer* buffer() const noexcept { return m_mapped ? m_buffer : nullptr; }
    const KvFormat& format() const noexcept { return m_format; }
    void SetFormat(const KvFormat& format) { m_format = format; }

private:
    explicit KvImageLoan(Count lent) : m_lent(std::move(lent)) {}

    Count m_lent;
    kvgst::SamplePtr m_sample;
    GstBuffer* m_buffer = nullptr;  // the sample's
    GstMapInfo m_map{};
    bool m_mapped = false;
    KvFormat m_format;
};
