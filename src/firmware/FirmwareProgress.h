// Progress of a firmware download, reported to the caller's optional callback in percent.
#pragma once

#include <cstdint>
#include <functional>

// Reports `value` when the caller gave a callback.
inline void ReportProgress(const std::function<void(int)>& progress, int value)
{
    if (progress)
        progress(value);
}

// Reports `done` of `length` bytes as a percentage between `from` and `to`, only when it grew
// past `last` (the value reported before, updated here).
inline void ReportProgressGrowth(const std::function<void(int)>& progress, int from, int to, uint32_t done,
                                 uint32_t length, uint32_t& last)
{
    if (!progress || length == 0)
        return;
    const uint32_t value = static_cast<uint32_t>(from) + static_cast<uint32_t>(to - from) * done / length;
    if (value > last) {
        progress(static_cast<int>(value));
        last = value;
    }
}
