/*
 * Lends a frame under a shared cap on outstanding frames. Reserve takes a place in the atomic
 * count, Hold then pins and maps the sample, and the destructor unmaps, drops the sample and gives
 * the place back. Only Reserve constructs a loan, so every destructor run matches one increment.
 */
#include "io/KvImageLoan.h"

#include <utility>

std::unique_ptr<KvImageLoan> KvImageLoan::Reserve(const Count& lent, int limit)
{
    if (!lent)
        return nullptr;
    int taken = lent->load();
    // compare_exchange_weak reloads `taken` when it fails, so the limit is checked again against
    // the current count. Spurious failures just loop.
    do {
        if (taken >= limit)
            return nullptr;
    } while (!lent->compare_exchange_weak(taken, taken + 1));
    return std::unique_ptr<KvImageLoan>(new KvImageLoan(lent));
}

KvImageLoan::~KvImageLoan()
{
    if (m_mapped)
        gst_buffer_unmap(m_buffer, &m_map);
    // The sample goes (its buffer back to its source once no one else holds it) before the place.
    m_sample.reset();
    m_lent->fetch_sub(1);
}

bool KvImageLoan::Hold(GstSample* sample)
{
    if (m_sample || !sample)
        return false;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (!buffer)
        return false;
    // The reference is taken before mapping. If mapping fails, `held` drops it on return and
    // m_sample stays empty.
    kvgst::SamplePtr held(gst_sample_ref(sample));
    if (!gst_buffer_map(buffer, &m_map, GST_MAP_READ))
        return false;
    m_sample = std::move(held);
    m_buffer = buffer;
    m_mapped = true;
    return true;
}
