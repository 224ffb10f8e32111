// kavelo capture's rate while it runs, as a user sees it: the status line on a terminal, the
// --stats lines elsewhere, who keeps them away, and the times between frames in the summary.
//
// The fake camera keeps 30 frames a second of 640x480 YUY2 (614,400 bytes a frame).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Lines;

constexpr double kFrameMegabytes = 0.6144;

// One status text as the program wrote it, and how its line ended.
struct StatusSeen {
    uint64_t frames = 0;
    double fps = 0;
    std::string dropped;
    double megabytesPerSecond = 0;
    bool redrawn = false;    // began with a carriage return
    bool lineEnded = false;  // a line end came after it (blanks aside)
};

std::vector<StatusSeen> StatusTexts(const std::string& err)
{
    static const std::regex kStatus("(\\r?)frames ([0-9]+)  fps ([0-9]+\\.[0-9])  dropped ([0-9a-z]+)  "
                                    "([0-9]+\\.[0-9]) MB/s *(\\r?\\n)?");
    std::vector<StatusSeen> seen;
    for (auto it = std::sregex_iterator(err.begin(), err.end(), kStatus); it != std::sregex_iterator(); ++it) {
        const std::smatch& match = *it;
        StatusSeen status;
        status.redrawn = match[1].length() > 0;
        status.frames = std::stoull(match[2].str());
        status.fps = std::stod(match[3].str());
        status.dropped = match[4].str();
        status.megabytesPerSecond = std::stod(match[5].str());
        status.lineEnded = match[6].matched;
        seen.push_back(status);
    }
    return seen;
}

class KaveloCaptureRate : public kavelotest::KaveloTestbed {
protected:
    KaveloCaptureRate() : KaveloTestbed(Machine::UvcOnly) {}

    kavelotest::RunResult capture(std::vector<std::string> arguments, bool terminal = false)
    {
        arguments.insert(arguments.begin(), "capture");
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(30);
        options.terminal = terminal;
        options.errorToTerminal = terminal;
        return kavelo(arguments, options);
    }
};

TEST_F(KaveloCaptureRate, StatsPrintsTheRateOfEachSecondOnStandardError)
{
    const auto result = capture({"--duration", "2.6", "--stats"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto seen = StatusTexts(result.err);
    ASSERT_GE(seen.size(), 2u) << result.err;
    ASSERT_LE(seen.size(), 3u) << result.err;
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(seen[i].redrawn);
        EXPECT_TRUE(seen[i].lineEnded);
        // The count is known and only grows; a busy machine may lose a frame of the simulated
        // camera now and then, so how many is not judged here.
        ASSERT_TRUE(std::regex_match(seen[i].dropped, std::regex("[0-9]+"))) << seen[i].dropped;
        // The bytes of that second's frames: 614,400 each, in millions.
        EXPECT_NEAR(seen[i].megabytesPerSecond, seen[i].fps * kFrameMegabytes, 0.15);
        if (i > 0) {
            EXPECT_GT(seen[i].frames, seen[i - 1].frames);
            EXPECT_GE(std::stoull(seen[i].dropped), std::stoull(seen[i - 1].dropped));
        }
    }
    // A whole second of the running camera: its rate is that second's frames over the time it
    // really lasted (it ends at the first look after the second is over, a fetch waiting up to
    // 0.2 s, later on a busy machine). The camera gives 30 a second; a busy machine may take fewer.
    const double frames = static_cast<double>(seen[1].frames - seen[0].frames);
    EXPECT_GT(frames, 0.0);
    EXPECT_LE(frames, 32.0);
    EXPECT_LE(seen[1].fps, frames + 0.05);
    EXPECT_GE(seen[1].fps, frames / 2.0);
    // Standard output holds the summary alone.
    EXPECT_THAT(result.out, Not(HasSubstr("MB/s")));
    EXPECT_THAT(Lines(result.out)[0], ::testing::StartsWith("frames:  "));
}

TEST_F(KaveloCaptureRate, AStalledCameraShowsSecondsOfNoFrames)
{
    environment.push_back("KVFAKE_DEFAULTS=v4l2src, frame-budget=(int)12");
    const auto result = capture({"--duration", "2.6", "--stats"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto seen = StatusTexts(result.err);
    ASSERT_GE(seen.size(), 2u) << result.err;
    // All 12 frames in the first second; the line comes at the first look after it ends (a fetch
    // waits up to 0.2 s), and the rate is over the time the period really lasted.
    EXPECT_EQ(seen[0].frames, 12u);
    EXPECT_LE(seen[0].fps, 12.0);
    EXPECT_GE(seen[0].fps, 12.0 / 1.3);
    EXPECT_EQ(seen.back().frames, 12u);
    EXPECT_EQ(seen.back().fps, 0.0);
    EXPECT_EQ(seen.back().megabytesPerSecond, 0.0);
}

TEST_F(KaveloCaptureRate, TheLineIsRedrawnOnATerminalAndKeptAwayByQuietAndJson)
{
    enum class Shown { kNothing, kRedrawn, kLines };
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool terminal;
        Shown shown;
    };
    const std::vector<Case> cases = {
        {"a pipe", {}, false, Shown::kNothing},
        {"a terminal", {}, true, Shown::kRedrawn},
        {"a terminal with -q", {"-q"}, true, Shown::kNothing},
        {"a terminal with --json", {"--json"}, true, Shown::kNothing},
        {"--stats on a terminal: every second kept", {"--stats"}, true, Shown::kLines},
        {"--stats asked for with --json", {"--stats", "--json"}, false, Shown::kLines},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"--duration", "2.3"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = capture(arguments, row.terminal);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto seen = StatusTexts(result.err);
        if (row.shown == Shown::kNothing) {
            EXPECT_THAT(result.err, Not(HasSubstr("MB/s")));
        } else {
            ASSERT_GE(seen.size(), 2u) << result.err;
            for (size_t i = 0; i < seen.size(); ++i) {
                SCOPED_TRACE(i);
                const bool last = i + 1 == seen.size();
                // Redrawn: each after a carriage return, only the last one ended; else lines.
                EXPECT_EQ(seen[i].redrawn, row.shown == Shown::kRedrawn);
                EXPECT_EQ(seen[i].lineEnded, row.shown == Shown::kLines || last);
            }
        }
        EXPECT_THAT(result.out, Not(HasSubstr("MB/s")));
        if (std::find(row.arguments.begin(), row.arguments.end(), "--json") != row.arguments.end()) {
            EXPECT_TRUE(kavelotest::Parse(result.out).IsObject());
        }
    }
}

TEST_F(KaveloCaptureRate, CtrlCOnATerminalEndsTheLineBeforeWhatFollows)
{
    struct Case {
        std::vector<std::string> arguments;
        const char* follows;  // the next text on the terminal, on a line of its own
    };
    // With -o - the summary goes to standard error too.
    const std::vector<Case> cases = {
        {{"capture", "-n", "0"}, "kavelo: interrupted"},
        {{"capture", "-n", "0", "-o", "-"}, "kavelo: capture summary"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.follows);
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(30);
        options.terminal = true;
        options.errorToTerminal = true;
        options.signalToSend = SIGINT;
        options.signalWhenErrorShows = "MB/s";
        const auto result = kavelo(row.arguments, options);
        EXPECT_EQ(result.status, 130) << result.err;
        EXPECT_GE(StatusTexts(result.err).size(), 1u) << result.err;
        EXPECT_TRUE(std::regex_search(result.err, std::regex(std::string("MB/s *\\r\\n") + row.follows)))
            << result.err;
    }
}

TEST_F(KaveloCaptureRate, FramesOnStandardOutputStayWholeBesideTheStats)
{
    // The test reads standard output slower than the camera fills it: the capture keeps what it
    // can and counts the rest as dropped.
    const auto result = capture({"--format", "YUY2:320x240", "--duration", "3.2", "--stats", "-o", "-"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_GE(StatusTexts(result.err).size(), 1u) << result.err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(result.err, match, std::regex("frames:  ([0-9]+) ")));
    const uint64_t frames = std::stoull(match[1].str());
    EXPECT_GT(frames, 0u);
    EXPECT_EQ(result.out.size(), frames * 320 * 240 * 2);
}

// min <= median <= max, the median near the camera's 33.3 ms.
void ExpectCameraIntervals(double min, double median, double max)
{
    EXPECT_LE(min, median);
    EXPECT_LE(median, max);
    EXPECT_GT(min, 0.0);
    EXPECT_NEAR(median, 33.3, 12.0);
}

TEST_F(KaveloCaptureRate, TheSummaryGivesTheTimesBetweenFrames)
{
    // --every keeps fewer frames, but the times are between the frames the camera delivered.
    const std::vector<std::vector<std::string>> runs = {{"-n", "10"}, {"-n", "9", "--every", "3", "-o", "f-#.raw"}};
    for (const auto& run : runs) {
        SCOPED_TRACE(run.size());
        {
            const auto result = capture(run);
            ASSERT_EQ(result.status, 0) << result.err;
            std::smatch match;
            ASSERT_TRUE(std::regex_search(result.out, match,
                                          std::regex("\ninterval: min ([0-9]+\\.[0-9]{3}) ms, median ([0-9]+\\.[0-9]{3}) "
                                                     "ms, max ([0-9]+\\.[0-9]{3}) ms\n$")))
                << result.out;
            ExpectCameraIntervals(std::stod(match[1].str()), std::stod(match[2].str()), std::stod(match[3].str()));
        }
        std::vector<std::string> json = run;
        json.push_back("--json");
        const auto result = capture(json);
        ASSERT_EQ(result.status, 0) << result.err;
        const rapidjson::Document document = kavelotest::Parse(result.out);
        ASSERT_TRUE(document.HasMember("frame_interval_ms"));
        const rapidjson::Value& interval = document["frame_interval_ms"];
        ASSERT_TRUE(interval.IsObject()) << result.out;
        EXPECT_EQ(kavelotest::Keys(interval), (std::set<std::string>{"min", "median", "max"}));
        ExpectCameraIntervals(interval["min"].GetDouble(), interval["median"].GetDouble(), interval["max"].GetDouble());
    }
}

TEST_F(KaveloCaptureRate, OneFrameHasNoTimeBetweenFrames)
{
    const auto text = capture({"-n", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, Not(HasSubstr("interval")));
    const auto json = capture({"-n", "1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const rapidjson::Document document = kavelotest::Parse(json.out);
    ASSERT_TRUE(document.HasMember("frame_interval_ms"));
    EXPECT_TRUE(document["frame_interval_ms"].IsNull());
}

}  // namespace
