// Frame fetch for callers inside the SDK that know the size of their buffer (the Python module):
// not part of the public headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KvExport.h"

class KvCamera;

namespace sdkinternal {

// As KvGetImage, into a buffer of `capacity` bytes. A frame that does not fit is refused with
// KV_OTHER_ERROR after its size is logged, and nothing is written; a null buffer (capacity 0) is
// refused so too. A null camera logs "KvGetImage: Invalid Camera Pointer".
KAVELO_API int GetImageInto(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity, int32_t* size,
                 uint16_t timeoutMs);

}  // namespace sdkinternal
