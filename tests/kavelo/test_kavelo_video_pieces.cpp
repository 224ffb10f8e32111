// kavelo capture into video files, read back as a player reads them (VideoPlayback.h): the time
// each frame lasts with --every, a file split into pieces (--segment, --max-size) each of which
// plays alone, and the records of --metadata against the frames the files hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "VideoPlayback.h"
#include "gstplugin/FakeFrame.h"

namespace {

using ::testing::HasSubstr;
using kavelotest::Play;
using kavelotest::Played;

constexpr uint32_t kSeed = 29;
constexpr double kFramePeriodMs = 1000.0 / 30;

class KaveloVideoPieces : public kavelotest::KaveloTestbed {
protected:
    KaveloVideoPieces() : KaveloTestbed(Machine::UvcOnly) { useCamera(""); }

    void useCamera(const std::string& extra)
    {
        environment = {"KVFAKE_DEFAULTS=v4l2src, seed=(uint)" + std::to_string(kSeed) + extra};
    }
};

// --every K: each frame kept lasts K camera periods, up to the next frame kept, and the file's
// length is the last frame's time and its K periods. Frames the camera lost lengthen a gap: only
// the frames followed at K periods are judged on their own.
TEST_F(KaveloVideoPieces, AFrameKeptLastsUntilTheNextOneKept)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;
        std::string demuxer;
        int every;
    };
    const std::vector<Row> rows = {
        {"MJPG into .mkv, every 2nd", {"--format", "MJPG:1280x720@30"}, "e2.mkv", "matroskademux", 2},
        {"YUY2 into .mkv, every 3rd", {"--format", "YUY2:640x480@30"}, "e3.mkv", "matroskademux", 3},
        {"H.264 into .mp4, every 2nd", {"--format", "YUY2:640x480@30", "--codec", "h264"}, "e2.mp4", "qtdemux", 2},
        {"every frame", {"--format", "MJPG:1280x720@30"}, "e1.mkv", "matroskademux", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"capture", "-n", std::to_string(5 * row.every), "--every",
                                              std::to_string(row.every), "-o", row.output};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const Played played = Play(file(row.output), row.demuxer);
        ASSERT_EQ(played.frames.size(), 5u) << played.error;
        const double spanMs = row.every * kFramePeriodMs;
        const double lastMs = static_cast<double>(played.times.back()) / 1e6;
        EXPECT_NEAR(static_cast<double>(played.durationNs) / 1e6, lastMs + spanMs, 1.0);
        for (size_t i = 0; i + 1 < played.frames.size(); ++i) {
            const double gapMs = static_cast<double>(played.times[i + 1] - played.times[i]) / 1e6;
            if (std::abs(gapMs - spanMs) > 1.0 || played.durations[i] == GST_CLOCK_TIME_NONE)
                continue;
            EXPECT_NEAR(static_cast<double>(played.durations[i]) / 1e6, spanMs, 1.0) << "frame " << i;
        }
    }
}

}  // namespace
