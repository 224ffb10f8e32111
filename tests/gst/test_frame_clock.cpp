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
constexpr GstClockTime kPeriod = 33 * kMs;

struct Arrival {
    GstClockTime now;   // the running time of its arrival
    int64_t cameraNs;   // -1: the camera gives none
    bool reanchorBefore = false;  // the pipeline played again after a pause before this frame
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
        clock.stamp(buffer, sequence++, arrival.cameraNs, arrival.now, kPeriod);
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

INSTANTIATE_TEST_SUITE_P(
    Cases, FrameClockTimes,
    ::testing::Values(
        // Frames fetched as they come: the camera's pace from the first frame's arrival.
        ClockCase{"prompt",
                  {{100 * kMs, Cam(0)}, {134 * kMs, Cam(1)}, {165 * kMs, Cam(2)}},
                  {{100 * kMs, false}, {133 * kMs, false}, {166 * kMs, false}}},
        // The first frame waited 50 ms; the next ones come at once, until one's camera time puts
        // it more than a frame ahead of its arrival: the anchor is taken again there, and that
        // frame's time is just after the one before it, not back at its arrival.
        ClockCase{"late first frame",
                  {{150 * kMs, Cam(0)}, {160 * kMs, Cam(1)}, {170 * kMs, Cam(2)}, {200 * kMs, Cam(3)}},
                  {{150 * kMs, false}, {183 * kMs, false}, {183 * kMs + 1, true}, {216 * kMs + 1, false}}},
        // After a pause the running time goes on from where it stood: the times too, never before
        // the last one.
        ClockCase{"pause",
                  {{100 * kMs, Cam(0)}, {120 * kMs, Cam(1)}, {125 * kMs, Cam(30), true}, {158 * kMs, Cam(31)}},
                  {{100 * kMs, false}, {133 * kMs, false}, {133 * kMs + 1, true}, {166 * kMs + 1, false}}},
        // A camera whose time falls more than a second behind the arrivals: anchored again, ahead.
        ClockCase{"camera behind",
                  {{100 * kMs, Cam(0)}, {133 * kMs, Cam(1)}, {1300 * kMs, Cam(2)}},
                  {{100 * kMs, false}, {133 * kMs, false}, {1300 * kMs, true}}},
        // A camera whose time steps back (its clock started again): anchored again at the arrival,
        // the camera's pace from there.
        ClockCase{"camera time back",
                  {{100 * kMs, Cam(5)}, {140 * kMs, Cam(6)}, {150 * kMs, Cam(0)}, {185 * kMs, Cam(1)}},
                  {{100 * kMs, false}, {133 * kMs, false}, {150 * kMs, true}, {183 * kMs, false}}},
        // No camera time: each frame its arrival, no new anchor to flag.
        ClockCase{"no camera time",
                  {{100 * kMs, -1}, {140 * kMs, -1}, {170 * kMs, -1}},
                  {{100 * kMs, false}, {140 * kMs, false}, {170 * kMs, false}}},
        // A time equal to the one before is no time of its own either: a camera time given twice,
        // two frames without one fetched at the same running time, a new anchor at the running
        // time the last buffer had.
        ClockCase{"camera time twice",
                  {{100 * kMs, Cam(0)}, {134 * kMs, Cam(1)}, {140 * kMs, Cam(1)}, {168 * kMs, Cam(2)}},
                  {{100 * kMs, false}, {133 * kMs, false}, {133 * kMs + 1, false}, {166 * kMs, false}}},
        ClockCase{"no camera time one arrival",
                  {{100 * kMs, -1}, {100 * kMs, -1}, {140 * kMs, -1}},
                  {{100 * kMs, false}, {100 * kMs + 1, false}, {140 * kMs, false}}},
        ClockCase{"pause ending at the last time",
                  {{100 * kMs, Cam(0)}, {120 * kMs, Cam(1)}, {133 * kMs, Cam(30), true}, {166 * kMs, Cam(31)}},
                  {{100 * kMs, false}, {133 * kMs, false}, {133 * kMs + 1, true}, {166 * kMs + 1, false}}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

}  // namespace
