/*
 * Counts every arrival twice, into a running total and into the tally of the current period, and
 * keeps each gap between arrivals in milliseconds. tick() turns the period's tally into rates and
 * resets it, while gaps() sorts a copy of the gaps. Call start() before the first tick(), or the
 * first period is timed from construction.
 */
#include "capture/CaptureStats.h"

#include <algorithm>

namespace kavelo {

CaptureStats::CaptureStats(Clock::duration period) : period_(period), periodStart_(Clock::now()) {}

void CaptureStats::start(Clock::time_point now)
{
    periodStart_ = now;
}

void CaptureStats::frame(Clock::time_point arrival, uint64_t bytes)
{
    // The first frame has nothing before it, so n frames give n-1 gaps.
    if (lastArrival_)
        gapsMs_.push_back(std::chrono::duration<double, std::milli>(arrival - *lastArrival_).count());
    lastArrival_ = arrival;
    ++frames_;
    ++periodFrames_;
    periodBytes_ += bytes;
}

std::optional<CaptureStats::Period> CaptureStats::tick(Clock::time_point now)
{
    const Clock::duration gone = now - periodStart_;
    if (gone < period_)
        return std::nullopt;
    // Divided by the time the period really lasted: a tick comes a little after the second ends.
    const double seconds = std::chrono::duration<double>(gone).count();
    Period figures;
    // This is the running total, which tick() never resets; only the period's frames and bytes
    // start again from zero.
    figures.frames = frames_;
    figures.fps = static_cast<double>(periodFrames_) / seconds;
    figures.megabytesPerSecond = static_cast<double>(periodBytes_) / 1e6 / seconds;
    periodStart_ = now;
    periodFrames_ = 0;
    periodBytes_ = 0;
    return figures;
}

std::optional<CaptureStats::Gaps> CaptureStats::gaps() const
{
    if (gapsMs_.empty())
        return std::nullopt;
    std::vector<double> sorted = gapsMs_;
    std::sort(sorted.begin(), sorted.end());
    const size_t middle = sorted.size() / 2;
    Gaps figures;
    figures.minMs = sorted.front();
    figures.maxMs = sorted.back();
    // With an even count the median is the mean of the two middle gaps: for 10, 20, 30 and 40,
    // middle is 2 and the median is 25.
    figures.medianMs = sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
    return figures;
}

}  // namespace kavelo
