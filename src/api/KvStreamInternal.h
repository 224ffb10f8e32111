// Frame fetch for callers inside the SDK that know the size of their buffer (the Python module):
// not part of the public headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "KvExport.h"
#include "KvStreamApi.h"
#include "KvTypes.h"

class KvCamera;

namespace sdkinternal {

// As KvGetImage, into a buffer of `capacity` bytes. A frame that does not fit is refused with
// KV_OTHER_ERROR after its size is logged, and nothing is written; a null buffer (capacity 0) is
// refused so too. A null camera logs "KvGetImage: Invalid Camera Pointer".
KAVELO_API int GetImageInto(std::shared_ptr<KvCamera> camera, uint8_t* buffer, size_t capacity, int32_t* size,
                 uint16_t timeoutMs);

// As KvGetImageWithInfo (`info` receives the frame's size, sequence number and capture time), for a
// caller that asks for frames of the format `asked`: when the camera streams another (another
// image format as captured, width or height; the rate is not looked at), the fetch is refused with
// KV_OTHER_ERROR and the difference logged under `function`, so that no frame is handed out under
// another format's name. A camera without a stream set is left to the fetch to refuse.
KAVELO_API int GetImageInto(std::shared_ptr<KvCamera> camera, const KvFormat& asked, const char* function,
                            uint8_t* buffer, size_t capacity, KvFrameInfo* info, uint16_t timeoutMs);

}  // namespace sdkinternal
