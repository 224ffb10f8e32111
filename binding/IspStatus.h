// The answers of the module's ISP property reads. The library's getters return a negative value on
// failure and may return a positive one on success, so the module answers exactly 0 or -1 and
// callers can recognise a failed read by -1; a failed read answers zeros, whatever the library
// wrote into its results before it failed.
#pragma once

#include <array>
#include <cstddef>

namespace kvpy {

inline int IspStatus(int libraryResult)
{
    return libraryResult < 0 ? -1 : 0;
}

// (status, values...) of a read whose library result is `libraryResult` and whose results the
// library left in `written`.
template <std::size_t N>
std::array<int, N + 1> IspAnswer(int libraryResult, const std::array<int, N>& written)
{
    std::array<int, N + 1> answer{};
    answer[0] = IspStatus(libraryResult);
    if (answer[0] == 0) {
        for (std::size_t i = 0; i < N; ++i)
            answer[i + 1] = written[i];
    }
    return answer;
}

}  // namespace kvpy
