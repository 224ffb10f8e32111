// CLOCK_MONOTONIC capture times on a pipeline's clock (gst/CaptureClock): exact on the default
// system clock, by paired reads on any other, the least uncertain reading kept as it ages, and a
// step of the clock told.
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <time.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "gst/CaptureClock.h"

namespace {
namespace capture_clock {

using kavelo::CaptureClock;

int64_t Now(clockid_t id)
{
    timespec now{};
    clock_gettime(id, &now);
    return int64_t(now.tv_sec) * GST_SECOND + now.tv_nsec;
}

// A clock of the system clock's kind that reads a time of its own, as an audio sink's clock
// (a subclass of GstSystemClock) reads the samples played: CLOCK_MONOTONIC three seconds ahead.
struct AheadClock {
    GstSystemClock parent;
};
struct AheadClockClass {
    GstSystemClockClass parent;
};
GType ahead_clock_get_type();
G_DEFINE_TYPE(AheadClock, ahead_clock, GST_TYPE_SYSTEM_CLOCK)
GstClockTime AheadInternalTime(GstClock*)
{
    return GstClockTime(Now(CLOCK_MONOTONIC) + 3 * int64_t(GST_SECOND));
}
void ahead_clock_class_init(AheadClockClass* klass)
{
    GST_CLOCK_CLASS(klass)->get_internal_time = AheadInternalTime;
}
void ahead_clock_init(AheadClock*) {}

// A clock of `type` (a system clock's `clock-type`), its time `shift` ahead of what it reads
// (calibrated so), or as it reads.
GstClock* SystemClock(GstClockType type, GstClockTimeDiff shift = 0, GType kind = GST_TYPE_SYSTEM_CLOCK)
{
    auto* clock = GST_CLOCK(g_object_new(kind, "clock-type", type, nullptr));
    gst_object_ref_sink(clock);
    if (shift != 0) {
        const GstClockTime internal = gst_clock_get_internal_time(clock);
        gst_clock_set_calibration(clock, internal, GstClockTime(GstClockTimeDiff(internal) + shift), 1, 1);
    }
    return clock;
}

struct ClockRow {
    std::string name;
    GstClockType type;
    GstClockTimeDiff shift;
    bool readsMonotonic;
    clockid_t reads;  // what the clock reads, shift apart
    GType (*kind)() = nullptr;  // a subclass of the system clock, `shift` ahead by itself
};

void PrintTo(const ClockRow& row, std::ostream* os) { *os << row.name; }

class CaptureOnClock : public ::testing::TestWithParam<ClockRow> {};

// Frames captured a second ago and now are put on the clock where it read them, within the
// reads' uncertainty (exactly on a monotonic system clock nobody calibrated), a second apart.
TEST_P(CaptureOnClock, IsWhereTheClockReadTheCapture)
{
    const ClockRow& row = GetParam();
    // The subclass is ahead by itself; the system clock by its calibration.
    GstClock* clock = row.kind != nullptr ? SystemClock(row.type, 0, row.kind()) : SystemClock(row.type, row.shift);
    EXPECT_EQ(CaptureClock::ReadsMonotonic(clock), row.readsMonotonic);
    CaptureClock capture;
    const int64_t now = Now(CLOCK_MONOTONIC);
    const int64_t offset = (row.reads == CLOCK_MONOTONIC ? 0 : Now(row.reads) - Now(CLOCK_MONOTONIC)) + row.shift;
    const int64_t bound = row.readsMonotonic ? 0 : int64_t(GST_MSECOND);
    for (const int64_t monotonic : {now - int64_t(GST_SECOND), now}) {
        const CaptureClock::OnClock onClock = capture.convert(clock, monotonic);
        ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(onClock.time));
        EXPECT_NEAR(double(onClock.time), double(monotonic + offset), double(bound));
        EXPECT_FALSE(onClock.stepped);
    }
    EXPECT_FALSE(GST_CLOCK_TIME_IS_VALID(capture.convert(clock, -1).time));
    EXPECT_FALSE(GST_CLOCK_TIME_IS_VALID(capture.convert(nullptr, now).time));
    gst_object_unref(clock);
}

INSTANTIATE_TEST_SUITE_P(
    Clocks, CaptureOnClock,
    ::testing::Values(ClockRow{"monotonic", GST_CLOCK_TYPE_MONOTONIC, 0, true, CLOCK_MONOTONIC},
                      ClockRow{"realtime", GST_CLOCK_TYPE_REALTIME, 0, false, CLOCK_REALTIME},
                      ClockRow{"monotonic calibrated", GST_CLOCK_TYPE_MONOTONIC, 5 * GST_SECOND, false,
                               CLOCK_MONOTONIC},
                      ClockRow{"a subclass reading its own time", GST_CLOCK_TYPE_MONOTONIC, 3 * GST_SECOND, false,
                               CLOCK_MONOTONIC, ahead_clock_get_type}),
    [](const ::testing::TestParamInfo<ClockRow>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

// A clock calibrated anew by two seconds while frames come: the next capture time follows it,
// told as a step, once.
TEST(CaptureClockSteps, AClockSetAnewIsAStepOnce)
{
    GstClock* clock = SystemClock(GST_CLOCK_TYPE_MONOTONIC, GST_SECOND);
    CaptureClock capture;
    const int64_t now = Now(CLOCK_MONOTONIC);
    EXPECT_FALSE(capture.convert(clock, now).stepped);
    GstClockTime internal = 0, external = 0, numerator = 0, denominator = 0;
    gst_clock_get_calibration(clock, &internal, &external, &numerator, &denominator);
    gst_clock_set_calibration(clock, internal, external + 2 * GST_SECOND, numerator, denominator);
    const CaptureClock::OnClock stepped = capture.convert(clock, now);
    EXPECT_TRUE(stepped.stepped);
    EXPECT_NEAR(double(stepped.time), double(now + 3 * GST_SECOND), double(GST_MSECOND));
    EXPECT_FALSE(capture.convert(clock, now).stepped);
    // Back on the default system clock: the capture time itself, a step of three seconds.
    GstClock* monotonic = SystemClock(GST_CLOCK_TYPE_MONOTONIC);
    const CaptureClock::OnClock back = capture.convert(monotonic, now);
    EXPECT_TRUE(back.stepped);
    EXPECT_EQ(back.time, GstClockTime(now));
    gst_object_unref(monotonic);
    gst_object_unref(clock);
}

struct Taken {
    CaptureClock::Reading reading;
    int64_t kept;   // the offset kept after it
    bool stepped;
};

struct ReadingRow {
    std::string name;
    std::vector<Taken> readings;
};

void PrintTo(const ReadingRow& row, std::ostream* os) { *os << row.name; }

class CaptureReadings : public ::testing::TestWithParam<ReadingRow> {};

TEST_P(CaptureReadings, KeepTheLeastUncertain)
{
    CaptureClock capture;
    const std::vector<Taken>& readings = GetParam().readings;
    for (size_t i = 0; i < readings.size(); ++i) {
        SCOPED_TRACE("reading " + std::to_string(i));
        EXPECT_EQ(capture.take(readings[i].reading), readings[i].stepped);
        EXPECT_EQ(capture.offset(), readings[i].kept);
    }
}

constexpr int64_t kUs = GST_USECOND;
constexpr int64_t kMs = GST_MSECOND;

// Readings {offset, gap, at}: a reading's offset is within half its gap, an older one's within more
// by 1 us per ms of its age.
INSTANTIATE_TEST_SUITE_P(
    Readings, CaptureReadings,
    ::testing::Values(
        // A tighter reading replaces the one kept; a looser one that agrees with it (the thread
        // preempted between its reads) does not, until the one kept has aged by a thousand times
        // their uncertainties' difference.
        ReadingRow{"tightest kept",
                   {{{1000 * kUs, 4 * kUs, 0}, 1000 * kUs, false},
                    {{1001 * kUs, 2 * kUs, 1 * kMs}, 1001 * kUs, false},
                    {{1300 * kUs, 600 * kUs, 2 * kMs}, 1001 * kUs, false},
                    {{1300 * kUs, 600 * kUs, 300 * kMs - 1 * kUs}, 1001 * kUs, false},
                    {{1300 * kUs, 600 * kUs, 300 * kMs}, 1300 * kUs, false}}},
        // A clock drifting by 100 ppm: each reading of the same gap a frame later is taken.
        ReadingRow{"drift followed",
                   {{{0, 3 * kUs, 0}, 0, false},
                    {{3 * kUs, 3 * kUs, 33 * kMs}, 3 * kUs, false},
                    {{7 * kUs, 3 * kUs, 66 * kMs}, 7 * kUs, false}}},
        // A looser reading that disagrees with the one kept beyond both uncertainties is taken:
        // the clock moved. More than a millisecond at once is a step; up to one is not.
        ReadingRow{"moved",
                   {{{0, 2 * kUs, 0}, 0, false},
                    {{5 * kMs, 10 * kUs, 1 * kMs}, 5 * kMs, true},
                    {{5 * kMs + 500 * kUs, 20 * kUs, 2 * kMs}, 5 * kMs + 500 * kUs, false},
                    {{5 * kMs + 500 * kUs + 12 * kUs, 40 * kUs, 3 * kMs}, 5 * kMs + 500 * kUs, false}}},
        ReadingRow{"steps",
                   {{{0, 1 * kUs, 0}, 0, false},
                    {{1 * kMs, 1 * kUs, 10 * kMs}, 1 * kMs, false},
                    {{2 * kMs + 1, 1 * kUs, 20 * kMs}, 2 * kMs + 1, true},
                    {{-3 * int64_t(GST_SECOND), 1 * kUs, 30 * kMs}, -3 * int64_t(GST_SECOND), true}}}),
    [](const ::testing::TestParamInfo<ReadingRow>& info) {
        std::string name = info.param.name;
        for (char& c : name)
            if (c == ' ')
                c = '_';
        return name;
    });

}  // namespace capture_clock
}  // namespace
