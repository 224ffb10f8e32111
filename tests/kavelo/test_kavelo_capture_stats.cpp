// capture's counting on its own: the rate of each second and the times between frames, from
// tables of arrival times; and the status line's text and who sees it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "capture/CaptureStats.h"
#include "capture/CaptureStatusLine.h"

namespace {
namespace kavelo_capture_stats {

using kavelo::CaptureStats;
using kavelo::CaptureStatusLine;
using Clock = CaptureStats::Clock;

const Clock::time_point kStart{std::chrono::hours(1)};

Clock::time_point At(double ms)
{
    return kStart + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(ms));
}

struct GapCase {
    const char* name;
    std::vector<double> arrivalsMs;
    std::optional<std::vector<double>> expected;  // min, median, max
};

TEST(CaptureStats, TimesBetweenFramesAreTheShortestTheMedianAndTheLongest)
{
    const std::vector<GapCase> cases = {
        {"no frame", {}, std::nullopt},
        {"one frame has no gap", {0}, std::nullopt},
        {"two frames: one gap", {0, 40}, std::vector<double>{40, 40, 40}},
        {"a steady camera", {0, 33, 66, 100}, std::vector<double>{33, 33, 34}},
        // Gaps 50, 10, 10, 100 in arrival order: the median comes from them sorted.
        {"an even count takes the mean of the middle two", {0, 50, 60, 70, 170}, std::vector<double>{10, 30, 100}},
        {"an odd count takes the middle one", {0, 90, 100, 130}, std::vector<double>{10, 30, 90}},
        {"a late frame moves the longest, not the median", {0, 30, 60, 150, 180, 210},
         std::vector<double>{30, 30, 90}},
        {"two frames at once", {0, 0, 33}, std::vector<double>{0, 16.5, 33}},
    };
    for (const GapCase& row : cases) {
        SCOPED_TRACE(row.name);
        CaptureStats stats;
        stats.start(kStart);
        for (double ms : row.arrivalsMs)
            stats.frame(At(ms), 1000);
        EXPECT_EQ(stats.frames(), row.arrivalsMs.size());
        const auto gaps = stats.gaps();
        ASSERT_EQ(gaps.has_value(), row.expected.has_value());
        if (!gaps)
            continue;
        EXPECT_NEAR(gaps->minMs, (*row.expected)[0], 1e-6);
        EXPECT_NEAR(gaps->medianMs, (*row.expected)[1], 1e-6);
        EXPECT_NEAR(gaps->maxMs, (*row.expected)[2], 1e-6);
    }
}

// One step of a capture: a frame of `bytes` arriving, or a look at the clock (bytes < 0) that
// gives a period or none.
struct Step {
    double ms;
    int64_t bytes;
};

struct PeriodWanted {
    uint64_t frames;
    double fps;
    double megabytesPerSecond;
};

struct TickCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::optional<PeriodWanted>> periods;  // one for each look at the clock, in order
};

constexpr int64_t kLook = -1;

TEST(CaptureStats, EachSecondGivesTheRateOfThatSecondOnly)
{
    const std::vector<TickCase> cases = {
        {"nothing before the second is over",
         {{0, 500000}, {500, 500000}, {999, kLook}},
         {std::nullopt}},
        {"ten frames of 100 kB in the first second",
         {{0, 100000}, {100, 100000}, {200, 100000}, {300, 100000}, {400, 100000}, {500, 100000}, {600, 100000},
          {700, 100000}, {800, 100000}, {900, 100000}, {1000, kLook}},
         {PeriodWanted{10, 10.0, 1.0}}},
        {"the second period counts only its own frames, the total goes on",
         {{100, 2000000}, {200, 2000000}, {1000, kLook}, {1500, 3000000}, {1600, kLook}, {2000, kLook}},
         {PeriodWanted{2, 2.0, 4.0}, std::nullopt, PeriodWanted{3, 1.0, 3.0}}},
        {"a look that comes late divides by the time the period lasted",
         {{0, 1000000}, {100, 1000000}, {200, 1000000}, {300, 1000000}, {400, 1000000}, {1250, kLook}},
         {PeriodWanted{5, 4.0, 4.0}}},
        {"a stalled camera gives a period of nothing",
         {{0, 1000}, {1000, kLook}, {2000, kLook}, {3000, kLook}},
         {PeriodWanted{1, 1.0, 0.001}, PeriodWanted{1, 0.0, 0.0}, PeriodWanted{1, 0.0, 0.0}}},
    };
    for (const TickCase& row : cases) {
        SCOPED_TRACE(row.name);
        CaptureStats stats;
        stats.start(kStart);
        size_t look = 0;
        for (const Step& step : row.steps) {
            if (step.bytes >= 0) {
                stats.frame(At(step.ms), static_cast<uint64_t>(step.bytes));
                continue;
            }
            ASSERT_LT(look, row.periods.size());
            const auto period = stats.tick(At(step.ms));
            const auto& wanted = row.periods[look++];
            SCOPED_TRACE("look at " + std::to_string(step.ms) + " ms");
            ASSERT_EQ(period.has_value(), wanted.has_value());
            if (!period)
                continue;
            EXPECT_EQ(period->frames, wanted->frames);
            EXPECT_NEAR(period->fps, wanted->fps, 1e-9);
            EXPECT_NEAR(period->megabytesPerSecond, wanted->megabytesPerSecond, 1e-9);
        }
        EXPECT_EQ(look, row.periods.size());
    }
}

TEST(CaptureStats, TheFirstPeriodBeginsWhenTheStreamStarts)
{
    // Made a while before the stream started: the first second counts from start().
    CaptureStats stats;
    stats.start(At(5000));
    stats.frame(At(5100), 10);
    EXPECT_FALSE(stats.tick(At(5900)).has_value());
    const auto period = stats.tick(At(6000));
    ASSERT_TRUE(period.has_value());
    EXPECT_NEAR(period->fps, 1.0, 1e-9);
}

TEST(CaptureStatusLine, ShowsTheFiguresOfTheSecond)
{
    struct Case {
        CaptureStats::Period period;
        std::optional<uint64_t> dropped;
        const char* text;
    };
    const std::vector<Case> cases = {
        {{90, 29.97, 18.41}, uint64_t{0}, "frames 90  fps 30.0  dropped 0  18.4 MB/s"},
        {{12345, 0.0, 0.0}, uint64_t{7}, "frames 12345  fps 0.0  dropped 7  0.0 MB/s"},
        // A camera that numbers no frames cannot tell its drops.
        {{3, 2.96, 1.84}, std::nullopt, "frames 3  fps 3.0  dropped unknown  1.8 MB/s"},
    };
    for (const Case& row : cases)
        EXPECT_EQ(CaptureStatusLine::Text(row.period, row.dropped), row.text);
}

TEST(CaptureStatusLine, RedrawnOnATerminalUnlessQuietLinesWheneverAskedFor)
{
    using Mode = CaptureStatusLine::Mode;
    struct Case {
        bool stats;
        bool quiet;
        bool terminal;
        Mode mode;
    };
    const std::vector<Case> cases = {
        {false, false, false, Mode::kNone},  {false, false, true, Mode::kRedrawn}, {false, true, true, Mode::kNone},
        {false, true, false, Mode::kNone},   {true, false, false, Mode::kLines},   {true, false, true, Mode::kLines},
        {true, true, false, Mode::kLines},   {true, true, true, Mode::kLines},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(std::to_string(row.stats) + std::to_string(row.quiet) + std::to_string(row.terminal));
        EXPECT_EQ(CaptureStatusLine::Choose(row.stats, row.quiet, row.terminal), row.mode);
    }
}

}  // namespace kavelo_capture_stats
}  // namespace
