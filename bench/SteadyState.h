// What the benchmarks of a program against the public fetch loop share: the process's CPU time,
// the median and spread of rounds, and the loop itself (KvGetImage into one caller buffer, as
// bench/frame_path's public path), measured in steady state after a warm-up.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "KaveloSDK.h"

namespace kvbench {

inline double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

inline double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.empty() ? 0 : values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// "low .. high unit" of the values times `scale`; "-" for none.
inline std::string Spread(const std::vector<double>& values, double scale, const char* unit)
{
    if (values.empty())
        return "-";
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    char text[96];
    std::snprintf(text, sizeof(text), "%.3f .. %.3f %s", *low * scale, *high * scale, unit);
    return text;
}

// Camera 0 in its first format, fetched with KvGetImage into one buffer of `frameBytes`: CPU
// milliseconds per frame over `frames` frames after a warm-up of `warmUp` frames. Negative when
// the camera cannot stream.
inline double PublicLoopCpuPerFrame(int frames, int warmUp, size_t frameBytes)
{
    std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
    std::vector<KvFormat> formats;
    if (!camera || KvOpen(camera) != 0 || KvGetFormatList(camera, formats) != 0 || formats.empty() ||
        KvSetFormat(camera, formats[0]) != 0 || KvStartStreaming(camera) != 0) {
        if (camera)
            KvClose(camera);
        return -1;
    }
    std::vector<uint8_t> room(frameBytes);
    auto fetch = [&] {
        int32_t size = 0;
        return KvGetImage(camera, room.data(), &size, 1000) == KV_SUCCESS;
    };
    for (int i = 0; i < warmUp; ++i)
        fetch();
    int got = 0;
    const double cpuStart = ProcessCpuSeconds();
    while (got < frames)
        got += fetch() ? 1 : 0;
    const double cpu = ProcessCpuSeconds() - cpuStart;
    KvStopStreaming(camera);
    KvClose(camera);
    return cpu * 1e3 / got;
}

}  // namespace kvbench
