// The latency kavelosrc answers (gst/DelayLatency) as frames come after their capture: one frame's
// time, raised to whole frames once two frames in a row came later than it and the sinks'
// processing deadline (20 ms).
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <ostream>
#include <string>
#include <vector>

#include "gst/DelayLatency.h"

namespace {
namespace delay_latency {

constexpr GstClockTime kMs = GST_MSECOND;

struct Seen {
    GstClockTime delay;
    GstClockTime latency;  // answered after it
    bool raised;
};

struct LatencyCase {
    std::string name;
    GstClockTime frame;
    std::vector<Seen> seen;
};

void PrintTo(const LatencyCase& row, std::ostream* os) { *os << row.name; }

class LatencyAnswered : public ::testing::TestWithParam<LatencyCase> {};

TEST_P(LatencyAnswered, CoversTheDelaysOfFramesInARow)
{
    const LatencyCase& row = GetParam();
    kavelo::DelayLatency latency;
    latency.restart(row.frame);
    EXPECT_EQ(latency.latency(), row.frame);
    for (size_t i = 0; i < row.seen.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_EQ(latency.seen(row.seen[i].delay), row.seen[i].raised);
        EXPECT_EQ(latency.latency(), row.seen[i].latency);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LatencyAnswered,
    ::testing::Values(
        // Frames 40 ms apart that come within a frame's time of their capture.
        LatencyCase{"prompt", 40 * kMs, {{1 * kMs, 40 * kMs, false}, {40 * kMs, 40 * kMs, false}}},
        // Frames that come a little over a frame's time after their capture (a driver that stamps
        // the start of a frame), within the sinks' processing deadline: in time, no rise.
        LatencyCase{"within the processing deadline",
                    40 * kMs,
                    {{45 * kMs, 40 * kMs, false}, {52 * kMs, 40 * kMs, false}, {60 * kMs, 40 * kMs, false},
                     {58 * kMs, 40 * kMs, false}, {60 * kMs, 40 * kMs, false}}},
        // Frames held up one at a time: no rise.
        LatencyCase{"one late at a time",
                    40 * kMs,
                    {{90 * kMs, 40 * kMs, false}, {2 * kMs, 40 * kMs, false}, {95 * kMs, 40 * kMs, false},
                     {1 * kMs, 40 * kMs, false}}},
        // Two in a row past the deadline: the whole frames that with the deadline cover the lesser
        // delay; again once that no longer covers them.
        LatencyCase{"late in a row",
                    40 * kMs,
                    {{90 * kMs, 40 * kMs, false}, {65 * kMs, 80 * kMs, true}, {99 * kMs, 80 * kMs, false},
                     {105 * kMs, 80 * kMs, false}, {101 * kMs, 120 * kMs, true}, {200 * kMs, 120 * kMs, false}}},
        // A second at most.
        LatencyCase{"a second at most",
                    40 * kMs,
                    {{3 * GST_SECOND, 40 * kMs, false}, {3 * GST_SECOND, GST_SECOND, true},
                     {3 * GST_SECOND, GST_SECOND, false}, {3 * GST_SECOND, GST_SECOND, false}}},
        // No rate: no frame's time to answer, nor to raise it by.
        LatencyCase{"no rate",
                    GST_CLOCK_TIME_NONE,
                    {{90 * kMs, GST_CLOCK_TIME_NONE, false}, {90 * kMs, GST_CLOCK_TIME_NONE, false}}}),
    [](const ::testing::TestParamInfo<LatencyCase>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

}  // namespace delay_latency
}  // namespace
