// The verdict of bench_kavelo_encoders on given figures, and the run time it states.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "EncoderTargets.h"

namespace {

using kvbench::EncoderFigures;
using kvbench::EncoderTarget;

constexpr EncoderTarget kMkv{false, true};
constexpr EncoderTarget kPng{true, false};
constexpr EncoderTarget kJpg{true, true};
constexpr EncoderTarget kNone{};

struct Case {
    const char* what;
    EncoderTarget target;
    EncoderFigures figures;
    bool judged;
    bool met;
};

EncoderFigures Row(long kept, long delivered, double cpu, std::optional<double> raw,
                   std::optional<double> launch, std::optional<double> launchRaw)
{
    EncoderFigures figures;
    figures.kept = kept;
    figures.delivered = delivered;
    figures.cpuMs = cpu;
    figures.rawCpuMs = raw;
    figures.launchCpuMs = launch;
    figures.launchRawCpuMs = launchRaw;
    return figures;
}

const Case kCases[] = {
    // .mkv: 1.47x its /dev/null and 1.26x gst-launch-1.0's whole CPU, but it adds 0.09 ms to its raw
    // frames where gst-launch-1.0's adds 0.08.
    {".mkv adding 0.09 ms against 0.08", kMkv, Row(300, 300, 0.29, 0.20, 0.23, 0.15), true, true},
    {".mkv adding 0.10 ms against 0.08", kMkv, Row(300, 300, 0.30, 0.20, 0.23, 0.15), true, false},
    {".mkv adding 0.05 ms, gst-launch-1.0's nothing", kMkv, Row(300, 300, 0.25, 0.20, 0.15, 0.16), true, false},
    {".mkv adding as little as gst-launch-1.0's nothing", kMkv, Row(300, 300, 0.375, 0.5, 0.25, 0.375), true, true},
    {".mkv without gst-launch-1.0's raw row", kMkv, Row(300, 300, 0.29, 0.20, 0.23, std::nullopt), true, false},
    {".mkv without gst-launch-1.0's row", kMkv, Row(300, 300, 0.29, 0.20, std::nullopt, 0.15), true, false},
    {".mkv without its raw row", kMkv, Row(300, 300, 0.29, std::nullopt, 0.23, 0.15), true, false},
    // .png: every frame kept is all; 1.28x gst-launch-1.0's CPU is reported, not judged.
    {".png keeping every frame at 1.28x gst", kPng, Row(300, 300, 26.71, 6.78, 20.92, 6.38), true, true},
    {".png losing one frame", kPng, Row(299, 300, 20.0, 6.78, 20.92, 6.38), true, false},
    {".png of no frames", kPng, Row(0, 0, 0, 6.78, 20.92, 6.38), true, false},
    // .jpg: 14.4 ms a frame (over the withdrawn 12 ms), adding 7.62 against gst-launch-1.0's 6.45.
    {".jpg adding 7.62 ms against 6.45", kJpg, Row(300, 300, 14.40, 6.78, 12.83, 6.38), true, true},
    {".jpg adding 8.39 ms against 6.45", kJpg, Row(300, 300, 15.17, 6.78, 12.83, 6.38), true, false},
    {".jpg adding 7.62 ms, one frame lost", kJpg, Row(299, 300, 14.40, 6.78, 12.83, 6.38), true, false},
    // Rows without a target are reported, never missed.
    {"H.264 at 2x gst-launch-1.0's", kNone, Row(250, 300, 25.0, 0.2, 12.5, 0.15), false, true},
    {"a baseline", kNone, Row(300, 300, 6.78, std::nullopt, std::nullopt, std::nullopt), false, true},
};

TEST(EncoderTargets, EachRowIsMetOrNotByItsOwnTargets)
{
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const kvbench::EncoderVerdict verdict = kvbench::JudgeEncoderRow(c.target, c.figures);
        EXPECT_EQ(verdict.judged, c.judged);
        EXPECT_EQ(verdict.met, c.met);
        // The verdict line says the same as the verdict.
        const std::string head = !c.judged ? "no target" : c.met ? "met:" : "NOT MET:";
        if (!verdict.text.empty() || c.judged) {
            EXPECT_EQ(verdict.text.rfind(head, 0), 0u) << verdict.text;
        }
    }
}

TEST(EncoderTargets, TheVerdictLineShowsWhatEachProgramAddsBeyondItsRawRow)
{
    const std::string text = kvbench::JudgeEncoderRow(kMkv, Row(300, 300, 0.29, 0.20, 0.23, 0.15)).text;
    EXPECT_NE(text.find("0.09 ms a frame against gst-launch-1.0's 0.08"), std::string::npos) << text;
    EXPECT_NE(text.find("1.12x"), std::string::npos) << text;
    const std::string png = kvbench::JudgeEncoderRow(kPng, Row(300, 300, 26.71, 6.78, 20.92, 6.38)).text;
    EXPECT_NE(png.find("26.71 ms a frame against gst-launch-1.0's 20.92 (1.28x, no target)"), std::string::npos) << png;
}

TEST(EncoderTargets, TheRunTimeStatedCoversEveryRowOfEveryRound)
{
    // 18 rows of 10 s, 3 rounds: 540 s of frames, and each row's start and end.
    const double run = kvbench::EncoderBenchSeconds(10, 18, 3, false);
    EXPECT_GE(run, 540);
    EXPECT_LE(run, 600);
    // Rows under 3 s run again for a second each.
    EXPECT_GE(kvbench::EncoderBenchSeconds(2, 18, 3, true) - kvbench::EncoderBenchSeconds(2, 18, 3, false), 54);
    const struct {
        double seconds;
        const char* text;
    } kTexts[] = {{40, "about 40 s"}, {88.2, "about 89 s"}, {556, "about 10 min"}, {600, "about 10 min"}};
    for (const auto& t : kTexts)
        EXPECT_EQ(kvbench::AboutDuration(t.seconds), t.text) << t.seconds;
}

}  // namespace
