// The buffers' times of kavelosrc (gst/FrameClock) on frames whose arrival and camera times a case
// sets: each case's times, flags and numbers, frame by frame.
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <ostream>
#include <string>
#include <vector>

#include "gst/FrameClock.h"

namespace {

constexpr GstClockTime kMs = GST_MSECOND;
constexpr GstClockTime kUs = GST_USECOND;
constexpr GstClockTime kPeriod = 33 * kMs;

struct Arrival {
    GstClockTime clock;  // the pipeline clock's time at its arrival
    GstClockTime base;   // the element's base time then
    int64_t cameraNs;    // -1: the camera gives none
    bool reanchorBefore = false;  // the pipeline took another clock before this frame
    GstClockTime capture = GST_CLOCK_TIME_NONE;  // its capture time on the clock, if known
};

struct Stamped {
    GstClockTime pts;
    bool resync;
};

struct ClockCase {
    std::string name;
    std::vector<Arrival> arrivals;
    std::vector<Stamped> expected;
};

void PrintTo(const ClockCase& row, std::ostream* os) { *os << row.name; }

std::vector<Stamped> Stamp(const std::vector<Arrival>& arrivals)
{
    kavelo::FrameClock clock;
    std::vector<Stamped> stamped;
    int64_t sequence = 0;
    for (const Arrival& arrival : arrivals) {
        if (arrival.reanchorBefore)
            clock.reanchor();
        GstBuffer* buffer = gst_buffer_new();
        clock.stamp(buffer, {sequence++, arrival.cameraNs, arrival.capture, arrival.clock, arrival.base}, kPeriod);
        stamped.push_back({GST_BUFFER_PTS(buffer), GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_RESYNC)});
        gst_buffer_unref(buffer);
    }
    return stamped;
}

class FrameClockTimes : public ::testing::TestWithParam<ClockCase> {};

TEST_P(FrameClockTimes, AreTheCamerasPaceAndNeverStepBack)
{
    const ClockCase& row = GetParam();
    const std::vector<Stamped> got = Stamp(row.arrivals);
    ASSERT_EQ(got.size(), row.expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(got[i].pts, row.expected[i].pts);
        EXPECT_EQ(got[i].resync, row.expected[i].resync);
        if (i > 0) {
            EXPECT_GT(got[i].pts, got[i - 1].pts);
        }
    }
}

constexpr int64_t Cam(int frames) { return int64_t(frames) * int64_t(kPeriod); }

// A frame whose capture time on the clock is known (and a camera time too, which it outweighs).
Arrival Captured(GstClockTime clock, GstClockTime base, GstClockTime capture, bool reanchorBefore = false)
{
    return {clock, base, int64_t(clock) / 2, reanchorBefore, capture};
}

// The offset between the clock and the camera's time is the least seen, and rises by 1 ms a second
// of the camera's time at most (33 us a frame here).
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameClockTimes,
    ::testing::Values(
        // Frames fetched as they come: the camera's pace, from the frame that came soonest after
        // its capture; never after a frame's arrival.
        ClockCase{"prompt",
                  {{100 * kMs, 0, Cam(0)}, {134 * kMs, 0, Cam(1)}, {165 * kMs + 500 * kUs, 0, Cam(2)}, {200 * kMs, 0, Cam(3)}},
                  {{100 * kMs, false}, {133 * kMs + 33 * kUs, false}, {165 * kMs + 500 * kUs, false},
                   {198 * kMs + 533 * kUs, false}}},
        // The first frame waited 40 ms in the library: the next ones, which did not, are not
        // stamped ahead of their arrival (which would keep a sink that syncs waiting past the
        // next frame), and no time steps back. The times that came nearer the captures (by more
        // than a millisecond) are flagged.
        ClockCase{"late first frame",
                  {{140 * kMs, 0, Cam(0)}, {134 * kMs + 100 * kMs, 0, Cam(1) + 100 * kMs}},
                  {{140 * kMs, false}, {234 * kMs, true}}},
        ClockCase{"late first frame then prompt ones",
                  {{140 * kMs, 0, Cam(0)}, {134 * kMs, 0, Cam(1)}, {167 * kMs, 0, Cam(2)}},
                  {{140 * kMs, false}, {140 * kMs + 1, true}, {167 * kMs, false}}},
        // A pause of 500 ms moves the base time; the offset on the clock holds. The frame held
        // through the pause is late (captured before the running time stood again), kept after
        // the last time; then the camera's pace again, no new offset.
        ClockCase{"pause",
                  {{100 * kMs, 0, Cam(0)},
                   {133 * kMs, 0, Cam(1)},
                   {641 * kMs, 500 * kMs, Cam(16)},
                   {661 * kMs + 500 * kUs, 500 * kMs, Cam(17)},
                   {695 * kMs, 500 * kMs, Cam(18)}},
                  {{100 * kMs, false},
                   {133 * kMs, false},
                   {133 * kMs + 1, false},
                   {161 * kMs + 500 * kUs, false},
                   {194 * kMs + 533 * kUs, false}}},
        // A camera whose time falls more than a second behind the arrivals: a new offset, there.
        ClockCase{"camera behind",
                  {{100 * kMs, 0, Cam(0)}, {133 * kMs, 0, Cam(1)}, {1300 * kMs, 0, Cam(2)}},
                  {{100 * kMs, false}, {133 * kMs, false}, {1300 * kMs, true}}},
        // A camera whose time steps back (its clock started again): a new offset at the arrival,
        // the camera's pace from there.
        ClockCase{"camera time back",
                  {{100 * kMs, 0, Cam(5)}, {140 * kMs, 0, Cam(6)}, {150 * kMs, 0, Cam(0)}, {185 * kMs, 0, Cam(1)}},
                  {{100 * kMs, false}, {133 * kMs + 33 * kUs, false}, {150 * kMs, true}, {183 * kMs + 33 * kUs, false}}},
        // Another clock: a new offset on it.
        ClockCase{"another clock",
                  {{100 * kMs, 0, Cam(0)}, {133 * kMs, 0, Cam(1)}, {5000 * kMs, 4860 * kMs, Cam(2), true},
                   {5033 * kMs, 4860 * kMs, Cam(3)}},
                  {{100 * kMs, false}, {133 * kMs, false}, {140 * kMs, true}, {173 * kMs, false}}},
        // No camera time: each frame its arrival, no new offset to flag.
        ClockCase{"no camera time",
                  {{100 * kMs, 0, -1}, {140 * kMs, 0, -1}, {170 * kMs, 0, -1}},
                  {{100 * kMs, false}, {140 * kMs, false}, {170 * kMs, false}}},
        // A time equal to the one before is no time of its own either: a camera time given twice,
        // two frames without one fetched at the same running time.
        ClockCase{"camera time twice",
                  {{100 * kMs, 0, Cam(0)}, {134 * kMs, 0, Cam(1)}, {140 * kMs, 0, Cam(1)}, {168 * kMs, 0, Cam(2)}},
                  {{100 * kMs, false}, {133 * kMs + 33 * kUs, false}, {133 * kMs + 33 * kUs + 1, false},
                   {166 * kMs + 66 * kUs, false}}},
        ClockCase{"no camera time one arrival",
                  {{100 * kMs, 0, -1}, {100 * kMs, 0, -1}, {140 * kMs, 0, -1}},
                  {{100 * kMs, false}, {100 * kMs + 1, false}, {140 * kMs, false}}},
        // Capture times on the clock are the times, less the base time, however long each frame
        // took to come (the first waited 40 ms, the third 9 ms): no anchor, no flag.
        ClockCase{"capture times",
                  {Captured(1140 * kMs, 1000 * kMs, 1100 * kMs), Captured(1135 * kMs, 1000 * kMs, 1133 * kMs),
                   Captured(1175 * kMs, 1000 * kMs, 1166 * kMs)},
                  {{100 * kMs, false}, {133 * kMs, false}, {166 * kMs, false}}},
        // A frame captured before the pipeline played has no running time of its own: the start,
        // then a nanosecond on (off the line of capture times, flagged); the first captured after
        // the start its own, a new line.
        ClockCase{"capture before the start",
                  {Captured(1010 * kMs, 1000 * kMs, 980 * kMs), Captured(1020 * kMs, 1000 * kMs, 990 * kMs),
                   Captured(1040 * kMs, 1000 * kMs, 1030 * kMs), Captured(1070 * kMs, 1000 * kMs, 1063 * kMs)},
                  {{0, false}, {1, true}, {30 * kMs, true}, {63 * kMs, false}}},
        // A pause of 500 ms moves the base time: the frame captured during it would be before the
        // last time, and comes just after it (flagged); the next ones on their capture times again.
        ClockCase{"capture times through a pause",
                  {Captured(100 * kMs, 0, 99 * kMs), Captured(133 * kMs, 0, 132 * kMs),
                   Captured(641 * kMs, 500 * kMs, 600 * kMs), Captured(668 * kMs, 500 * kMs, 666 * kMs),
                   Captured(700 * kMs, 500 * kMs, 699 * kMs)},
                  {{99 * kMs, false}, {132 * kMs, false}, {132 * kMs + 1, true}, {166 * kMs, true},
                   {199 * kMs, false}}},
        // A capture time before the last one (a camera whose stream started again): flagged, and
        // no step back.
        ClockCase{"capture time back",
                  {Captured(100 * kMs, 0, 99 * kMs), Captured(133 * kMs, 0, 132 * kMs), Captured(140 * kMs, 0, 50 * kMs),
                   Captured(170 * kMs, 0, 165 * kMs)},
                  {{99 * kMs, false}, {132 * kMs, false}, {132 * kMs + 1, true}, {165 * kMs, true}}},
        // Another clock, or a step of it: a new line, flagged.
        ClockCase{"capture on another clock",
                  {Captured(100 * kMs, 0, 99 * kMs), Captured(5033 * kMs, 4860 * kMs, 5030 * kMs, true),
                   Captured(5066 * kMs, 4860 * kMs, 5063 * kMs)},
                  {{99 * kMs, false}, {170 * kMs, true}, {203 * kMs, false}}},
        // From camera times to capture times and back: each change is a new line, flagged; the
        // camera's times take their offset anew from the frame's arrival.
        ClockCase{"camera times and capture times",
                  {{100 * kMs, 0, Cam(0)}, Captured(140 * kMs, 0, 130 * kMs), {180 * kMs, 0, Cam(2)},
                   {214 * kMs, 0, Cam(3)}},
                  {{100 * kMs, false}, {130 * kMs, true}, {180 * kMs, true}, {213 * kMs + 33 * kUs, false}}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

}  // namespace
