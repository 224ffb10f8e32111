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
        clock.stamp(buffer, sequence++, arrival.cameraNs, arrival.clock, arrival.base, kPeriod);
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
                  {{100 * kMs, false}, {100 * kMs + 1, false}, {140 * kMs, false}}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

}  // namespace
