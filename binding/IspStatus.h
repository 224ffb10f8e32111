// The status of the module's ISP property reads. The library's getters return a negative value on
// failure and may return a positive one on success, so the module answers exactly 0 or -1 and
// callers can recognise a failed read by -1.
#pragma once

namespace kvpy {

inline int IspStatus(int libraryResult)
{
    return libraryResult < 0 ? -1 : 0;
}

}  // namespace kvpy
