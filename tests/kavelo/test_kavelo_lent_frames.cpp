// kavelo capture hands each frame on in the capture pipeline's own memory, lent by the library: a
// raw file and standard output are written from it, the encoders' queue and a video file keep it
// until they are done with it. A frame held so must keep its bytes while the camera goes on, and
// the queue must never ask the library for more than it lends a camera (a slow encoder then gets
// copies): every frame that reaches a file is checked byte for byte (or, for a picture, pixel by
// pixel) against what the fake camera wrote into it, its number read from the frame itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "VideoPlayback.h"
#include "gstplugin/FakeFrame.h"

namespace {
namespace kavelo_lent_frames {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Lines;
using kavelotest::Slurp;

constexpr uint32_t kSeed = 53;
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr size_t kYuyvBytes = kWidth * kHeight * 2;
constexpr size_t kJpegBytes = 1280 * 720 / 4;  // the fake camera's MJPG payload

// RGB of a YUY2 frame by the BT.601 (limited range) formulas, in floating point.
std::vector<uint8_t> ReferenceRgb(const std::vector<uint8_t>& yuyv)
{
    std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    for (size_t pixel = 0; pixel < static_cast<size_t>(kWidth) * kHeight; ++pixel) {
        const uint8_t* pair = &yuyv[pixel / 2 * 4];
        const double y = 1.164 * ((pixel % 2 == 0 ? pair[0] : pair[2]) - 16.0);
        const double u = pair[1] - 128.0;
        const double v = pair[3] - 128.0;
        rgb[pixel * 3] = clamp(y + 1.596 * v);
        rgb[pixel * 3 + 1] = clamp(y - 0.392 * u - 0.813 * v);
        rgb[pixel * 3 + 2] = clamp(y + 2.017 * u);
    }
    return rgb;
}

std::vector<uint8_t> DecodePng(const std::string& bytes)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) || image.width != kWidth ||
        image.height != kHeight)
        return {};
    return rgb;
}

// The number in a file name made from "...-#...".
uint64_t NumberInName(const std::string& path)
{
    std::smatch match;
    const std::string name = std::filesystem::path(path).filename().string();
    EXPECT_TRUE(std::regex_search(name, match, std::regex("([0-9]{6,})"))) << path;
    return match.empty() ? 0 : std::stoull(match[1].str());
}

// Each of `frames` is the fake camera's frame of the number it carries, whole, the numbers rising.
void ExpectCameraFrames(const std::vector<std::vector<uint8_t>>& frames, size_t count, bool jpeg)
{
    ASSERT_EQ(frames.size(), count);
    int64_t previous = -1;
    for (size_t i = 0; i < frames.size(); ++i) {
        const std::vector<uint8_t>& frame = frames[i];
        ASSERT_EQ(frame.size(), jpeg ? kJpegBytes : kYuyvBytes) << "frame " << i;
        const uint64_t number = kvfake::FrameNumberOf(frame.data(), jpeg);
        EXPECT_GT(static_cast<int64_t>(number), previous) << "frame " << i;
        previous = static_cast<int64_t>(number);
        EXPECT_TRUE(frame == kvfake::ExpectedFrame(frame.size(), number, kSeed, jpeg))
            << "frame " << i << " (the camera's " << number << ") holds other bytes";
    }
}

std::vector<std::vector<uint8_t>> Cut(const std::string& bytes, size_t frameBytes)
{
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; at < bytes.size(); at += frameBytes)
        frames.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + frameBytes));
    return frames;
}

class KaveloLentFrames : public kavelotest::KaveloTestbed {
protected:
    KaveloLentFrames() : KaveloTestbed(Machine::UvcOnly)
    {
        environment.push_back("KVFAKE_DEFAULTS=v4l2src, seed=(uint)" + std::to_string(kSeed));
    }

    // A camera that makes frames as fast as the fake can, not paced: a queue behind it fills.
    void unpaced() { environment.back() += ", pace=(boolean)false"; }
};

// More frames than the library lends a camera at once go each road; every one arrives as the
// camera made it.
TEST_F(KaveloLentFrames, EveryRoadHandsOnTheCamerasOwnBytes)
{
    constexpr size_t kFrames = 20;
    const std::string count = std::to_string(kFrames);
    struct Row {
        const char* road;
        std::vector<std::string> arguments;
        bool jpeg;
        // The frames the run left, read back.
        std::function<std::vector<std::vector<uint8_t>>(const kavelotest::RunResult&)> frames;
    };
    const std::vector<Row> rows = {
        {"raw file", {"-o", "all.raw"}, false,
         [&](const kavelotest::RunResult&) { return Cut(Slurp(file("all.raw")), kYuyvBytes); }},
        {"standard output", {"-o", "-"}, false,
         [&](const kavelotest::RunResult& result) { return Cut(result.out, kYuyvBytes); }},
        {"video file, raw frames", {"-o", "raw.mkv"}, false,
         [&](const kavelotest::RunResult&) { return kavelotest::Play(file("raw.mkv"), "matroskademux").frames; }},
        {"video file, MJPG as delivered", {"--format", "MJPG:1280x720", "-o", "mjpg.mkv"}, true,
         [&](const kavelotest::RunResult&) { return kavelotest::Play(file("mjpg.mkv"), "matroskademux").frames; }},
    };
    for (const bool fast : {false, true}) {
        if (fast)
            unpaced();
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(row.road) + (fast ? ", unpaced camera" : ", paced camera"));
            std::vector<std::string> arguments = {"capture", "-n", count};
            arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
            const auto result = kavelo(arguments);
            ASSERT_EQ(result.status, 0) << result.err;
            EXPECT_THAT(result.err, Not(HasSubstr("lent already")));
            ExpectCameraFrames(row.frames(result), kFrames, row.jpeg);
        }
    }
}

// Pictures through the encoders' queue from a camera faster than its workers: the queue holds
// more frames than the library lends, the frames past that bound copied. The capture neither
// stalls nor loses a frame it queued: each frame is written or counted as dropped by kavelo, and
// each picture is of the frame its name gives, also when an interruption ends the capture while
// frames are queued.
TEST_F(KaveloLentFrames, ASlowEncoderQueueKeepsEveryFrameItTook)
{
    unpaced();
    struct Row {
        const char* ending;
        const char* frames;
        int signal;
        int status;
    };
    const std::vector<Row> rows = {
        {"the count", "60", 0, 0},
        {"SIGINT", "0", SIGINT, 130},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.ending);
        for (const std::string& left : present("p-"))
            std::filesystem::remove(file(left));
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(120);
        if (row.signal) {
            options.signalToSend = row.signal;
            options.signalAfterLines = 3;
        }
        const auto result = kavelo({"capture", "-n", row.frames, "--jobs", "4", "-o", "p-#.png"}, options);
        ASSERT_EQ(result.status, row.status) << result.err;
        EXPECT_THAT(result.err, Not(HasSubstr("lent already")));
        // The files' lines, then the summary: "frames:  N (K kept)" and, when any, "dropped by kavelo: D".
        std::vector<std::string> files;
        for (const std::string& line : Lines(result.out)) {
            if (line.rfind("p-", 0) == 0)
                files.push_back(line);
        }
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(result.out, counts, std::regex("frames:  ([0-9]+) \\(([0-9]+) kept"))) << result.out;
        std::smatch drops;
        const uint64_t dropped = std::regex_search(result.out, drops, std::regex("dropped by kavelo: ([0-9]+)"))
                                     ? std::stoull(drops[1].str())
                                     : 0;
        const uint64_t frames = std::stoull(counts[1].str());
        const uint64_t kept = std::stoull(counts[2].str());
        EXPECT_EQ(kept + dropped, frames);
        EXPECT_EQ(files.size(), kept);
        EXPECT_EQ(present("p-").size(), kept);  // no file left that was not reported
        for (const std::string& name : files) {
            SCOPED_TRACE(name);
            const std::vector<uint8_t> rgb = DecodePng(Slurp(file(name)));
            ASSERT_FALSE(rgb.empty());
            const auto expected = ReferenceRgb(kvfake::ExpectedFrame(kYuyvBytes, NumberInName(name), kSeed, false));
            size_t off = 0;
            for (size_t i = 0; i < rgb.size(); ++i)
                off += std::abs(int(rgb[i]) - int(expected[i])) > 2 ? 1 : 0;
            EXPECT_EQ(off, 0u) << "channels off the frame the name gives";
        }
    }
}

}  // namespace kavelo_lent_frames
}  // namespace
