// KvGetImageWithInfo for programs built against the KvFrameInfo before it grew: that struct held
// the size, sequence number and running-time stamp only (24 bytes), and such a program's call
// reaches the link name below, which writes those three fields and nothing beyond them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "KvExport.h"
#include "KvStreamApi.h"

struct FrameInfoBefore {
    int32_t size;
    int64_t sequence;
    int64_t timestampNs;
};
static_assert(sizeof(FrameInfoBefore) == 24, "the layout programs were built with");

// The link name of KvGetImageWithInfo(std::shared_ptr<KvCamera>, uint8_t*, size_t, KvFrameInfo*,
// uint16_t) with the KvFrameInfo of global scope.
KAVELO_API int KvGetImageWithInfoBefore(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity,
                                        FrameInfoBefore* info, uint16_t timeoutMs)
    __asm__("_Z18KvGetImageWithInfoSt10shared_ptrI8KvCameraEPhmP11KvFrameInfot");

int KvGetImageWithInfoBefore(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity,
                             FrameInfoBefore* info, uint16_t timeoutMs)
{
    KvFrameInfo grown;
    const int result = KvGetImageWithInfo(std::move(camera), buffer, capacity, info ? &grown : nullptr, timeoutMs);
    if (result == KV_SUCCESS && info) {
        info->size = grown.size;
        info->sequence = grown.sequence;
        info->timestampNs = grown.timestampNs;
    }
    return result;
}
