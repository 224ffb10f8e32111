#include "CaptureClock.h"

#include <time.h>

#include <cstdlib>

namespace kavelo {

namespace {

// A reading's uncertainty grows by 1 ns every this many ns of its age (1000 ppm: beyond any two
// clocks' drift).
constexpr int64_t kDriftDivisor = 1000;
// More than this between two offsets kept is a step of the clock, not its drift nor the reads' jitter.
constexpr int64_t kStep = GST_MSECOND;
// Paired reads a reading is the tightest of.
constexpr int kReads = 3;

int64_t Monotonic()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * GST_SECOND + now.tv_nsec;
}

}  // namespace

bool CaptureClock::ReadsMonotonic(GstClock* clock)
{
    // The system clock itself: its subclasses (an audio clock, a network clock) read other times.
    if (clock == nullptr || G_OBJECT_TYPE(clock) != GST_TYPE_SYSTEM_CLOCK)
        return false;
    GstClockType type = GST_CLOCK_TYPE_REALTIME;
    g_object_get(clock, "clock-type", &type, nullptr);
    if (type != GST_CLOCK_TYPE_MONOTONIC)
        return false;
    GstClockTime internal = 0, external = 0, numerator = 1, denominator = 1;
    gst_clock_get_calibration(clock, &internal, &external, &numerator, &denominator);
    return internal == external && numerator == denominator;
}

CaptureClock::Reading CaptureClock::Read(GstClock* clock)
{
    Reading best;
    for (int i = 0; i < kReads; ++i) {
        const int64_t before = Monotonic();
        const int64_t time = int64_t(gst_clock_get_time(clock));
        const int64_t after = Monotonic();
        const Reading reading{time - (before + (after - before) / 2), after - before, after};
        if (i == 0 || reading.gap < best.gap)
            best = reading;
    }
    return best;
}

bool CaptureClock::take(const Reading& reading)
{
    if (held_) {
        // The clock's time lies between the two monotonic reads of a reading: its offset is within
        // half the gap, an older one's within more by the drift allowed since.
        const int64_t age = reading.at > kept_.at ? reading.at - kept_.at : 0;
        const int64_t keptUncertainty = kept_.gap / 2 + age / kDriftDivisor;
        const int64_t uncertainty = reading.gap / 2;
        const bool agrees = std::llabs(reading.offset - kept_.offset) <= keptUncertainty + uncertainty;
        // One that agrees with the one kept replaces it only when it is the less uncertain; one
        // that does not tells that the clock moved.
        if (agrees && uncertainty > keptUncertainty)
            return false;
    }
    const bool stepped = held_ && std::llabs(reading.offset - kept_.offset) > kStep;
    kept_ = reading;
    held_ = true;
    return stepped;
}

CaptureClock::OnClock CaptureClock::convert(GstClock* clock, int64_t monotonicNs)
{
    OnClock onClock;
    if (clock == nullptr || monotonicNs < 0)
        return onClock;
    if (ReadsMonotonic(clock)) {
        onClock.stepped = held_ && std::llabs(kept_.offset) > kStep;
        kept_ = Reading{};
        held_ = true;
        onClock.time = GstClockTime(monotonicNs);
        return onClock;
    }
    onClock.stepped = take(Read(clock));
    const int64_t time = monotonicNs + kept_.offset;
    onClock.time = time > 0 ? GstClockTime(time) : 0;
    return onClock;
}

}  // namespace kavelo
