// Capture times on CLOCK_MONOTONIC (as the kernel stamps a V4L2 buffer) put on a pipeline's clock.
// A GstSystemClock of type MONOTONIC that nobody calibrated reads CLOCK_MONOTONIC itself: there a
// capture time is its own time on the clock, exactly, so the frames of several cameras taken at
// one instant get one time. Any other clock (a REALTIME system clock, an audio sink's, a network
// clock) is put beside CLOCK_MONOTONIC by paired reads: CLOCK_MONOTONIC, the clock, CLOCK_MONOTONIC
// again, the offset taken at the middle of the two monotonic reads, within half their gap. Of the
// readings the least uncertain is kept; a reading's uncertainty grows with its age by a
// millisecond a second, so that a clock drifting away from CLOCK_MONOTONIC is followed, and a
// reading taken while the thread was preempted replaces no better one unless the two disagree
// beyond their uncertainties (the clock moved). An offset that moves by more than a millisecond at
// once is a step of the clock.
#pragma once

#include <gst/gst.h>

#include <cstdint>

namespace kavelo {

class CaptureClock {
public:
    struct OnClock {
        GstClockTime time = GST_CLOCK_TIME_NONE;  // the capture time on the clock
        bool stepped = false;  // the offset to the clock stepped since the last time given
    };
    // One paired read: the clock's time less CLOCK_MONOTONIC's (ns), and the gap between the two
    // monotonic reads around the clock's, at monotonic time `at`.
    struct Reading {
        int64_t offset = 0;
        int64_t gap = 0;
        int64_t at = 0;
    };

    // Whether `clock` reads CLOCK_MONOTONIC itself: a system clock (not a subclass of it) of that
    // type, not calibrated.
    static bool ReadsMonotonic(GstClock* clock);
    // The tightest of a few paired reads of `clock` against CLOCK_MONOTONIC.
    static Reading Read(GstClock* clock);

    // The time on `clock` of `monotonicNs` (none for a negative time or no clock).
    OnClock convert(GstClock* clock, int64_t monotonicNs);
    // Takes `reading` in place of the one kept if it is less uncertain or disagrees with it; whether
    // the offset stepped.
    bool take(const Reading& reading);
    // The offset kept (the clock less CLOCK_MONOTONIC), once a reading was taken.
    int64_t offset() const { return kept_.offset; }
    // Another clock: the readings kept go.
    void forget() { held_ = false; }

private:
    bool held_ = false;
    Reading kept_;
};

}  // namespace kavelo
