// kavelo capture into video files, read back as a player reads them (VideoPlayback.h): the time
// each frame lasts with --every, a file split into pieces (--segment, --max-size) each of which
// plays alone, and the records of --metadata against the frames the files hold.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "VideoPlayback.h"
#include "VideoTestbed.h"
#include "gstplugin/FakeFrame.h"
#include "harness/BuildTree.h"
#include "harness/SmallDisk.h"

namespace {
namespace kavelo_video_pieces {

using ::testing::HasSubstr;
using kavelotest::Play;
using kavelotest::Played;

constexpr uint32_t kSeed = 29;
constexpr double kFramePeriodMs = 1000.0 / 30;

class KaveloVideoPieces : public kavelotest::VideoTestbed {
protected:
    KaveloVideoPieces() : VideoTestbed(kSeed) {}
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

// The records of a --metadata file, each line a document (a line that is not one fails the test).
std::vector<rapidjson::Document> Records(const std::string& path)
{
    std::vector<rapidjson::Document> records;
    for (const std::string& line : kavelotest::Lines(kavelotest::Slurp(path)))
        records.push_back(kavelotest::Parse(line));
    return records;
}

// A disk that fills midway (a small tmpfs): the capture ends with status 1 naming the file and the
// disk's complaint, as a picture's write does, and the records name exactly the frames the files
// hold: a picture's record names a file that is there, each file there has its record; a video
// file plays as many frames as there are records, the camera's frames the records name, in order.
TEST_F(KaveloVideoPieces, AFullDiskLeavesARecordForEachFrameInTheFilesAndNoOther)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;   // on the small disk
        std::string demuxer;  // empty: a file per frame
        size_t disk;
    };
    const std::vector<Row> rows = {
        {"YUY2 into .jpg pictures by the encoders", {"--format", "YUY2:640x480@30", "--jobs", "2"}, "p-#.jpg", "",
         2 << 20},
        {"MJPG into .jpg as delivered", {"--format", "MJPG:1280x720@30"}, "j-#.jpg", "", 2 << 20},
        {"YUY2 into .ppm pictures by the encoders", {"--format", "YUY2:640x480@30", "--jobs", "3"}, "m-#.ppm", "",
         4 << 20},
        {"MJPG into .mkv", {"--format", "MJPG:1280x720@30"}, "d.mkv", "matroskademux", 2 << 20},
        {"YUY2 into .mkv", {"--format", "YUY2:640x480@30"}, "y.mkv", "matroskademux", 4 << 20},
        {"H.264 into .mkv", {"--format", "YUY2:640x480@30", "--codec", "h264"}, "h.mkv", "matroskademux", 256 << 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useCamera(", pace=false");
        const std::string disk = "disk-" + row.output.substr(0, 1);
        const kvtest::SmallDisk small(file(disk), row.disk);
        ASSERT_TRUE(small.ready()) << small.error();
        const std::string records = row.output.substr(0, 1) + ".jsonl";
        const std::string output = disk + "/" + row.output;
        std::vector<std::string> arguments = {"capture", "-n", "0", "-o", output, "--metadata", records};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(40);
        const auto result = kavelo(arguments, options);
        EXPECT_EQ(result.status, 1);
        const std::vector<rapidjson::Document> lines = Records(file(records));
        EXPECT_FALSE(lines.empty());
        if (row.demuxer.empty()) {
            EXPECT_THAT(result.err, ::testing::ContainsRegex("kavelo: cannot write " + output.substr(0, 9) +
                                                             "[0-9]{6}\\.[a-z]+: No space left on device; the "
                                                             "cut file is removed\n"));
            std::vector<std::string> named;
            for (const auto& line : lines)
                named.push_back(kavelotest::Text(line["file"]));
            std::sort(named.begin(), named.end());
            std::vector<std::string> there;
            for (const std::string& name : kavelotest::NamesIn(file(disk)))
                there.push_back(disk + "/" + name);
            EXPECT_EQ(named, there);
            continue;
        }
        EXPECT_THAT(result.err, HasSubstr("kavelo: cannot write " + output + ": No space left on device"));
        const Played played = Play(file(output), row.demuxer);
        ASSERT_FALSE(played.frames.empty()) << played.error;
        EXPECT_EQ(lines.size(), played.frames.size());
        for (const auto& line : lines)
            EXPECT_EQ(kavelotest::Text(line["file"]), output);
        if (row.output == "h.mkv")
            continue;  // H.264's frames carry no number to match
        const bool jpeg = row.output == "d.mkv";
        const uint64_t firstPlayed = kvfake::FrameNumberOf(played.frames.front().data(), jpeg);
        const uint64_t firstRecord = lines.front()["sequence"].GetUint64();
        for (size_t i = 0; i < std::min(lines.size(), played.frames.size()); ++i)
            EXPECT_EQ(kvfake::FrameNumberOf(played.frames[i].data(), jpeg) - firstPlayed,
                      lines[i]["sequence"].GetUint64() - firstRecord)
                << "frame " << i;
    }
}

// A file-size limit stands for the disk the same way: the system's words, not GStreamer's.
TEST_F(KaveloVideoPieces, AFileSizeLimitNamesTheFileAndTheLimit)
{
    useCamera(", pace=false");
    kavelotest::RunOptions options;
    options.fileSizeLimit = 1000000;
    options.timeout = std::chrono::seconds(30);
    const auto result = kavelo({"capture", "-n", "0", "--format", "MJPG:1280x720@30", "-o", "l.mkv", "--metadata",
                                "l.jsonl"},
                               options);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: cannot write l.mkv: File too large\n"));
    const Played played = Play(file("l.mkv"), "matroskademux");
    EXPECT_EQ(Records(file("l.jsonl")).size(), played.frames.size());
}

// SIGKILL while a video file and its records are written: every record names a frame the file
// holds, in order (a frame's line comes once the muxer's output holding it is in the file: for
// .mp4 once the next fragment begins); the frames written just before the kill may lack theirs.
TEST_F(KaveloVideoPieces, AKilledCaptureRecordsOnlyFramesTheFileHolds)
{
    struct Row {
        std::vector<std::string> arguments;
        std::string output;
        std::string demuxer;
        bool numbered;       // frames as delivered: each carries the camera's number
        std::string camera;  // fake camera settings beyond the seed
    };
    const std::vector<Row> rows = {
        {{"--format", "YUY2:640x480@30", "--codec", "h264"}, "k.mp4", "qtdemux", false, ""},
        {{"--format", "MJPG:1280x720@30", "--codec", "h264"}, "km.mp4", "qtdemux", false, ", picture=(boolean)true"},
        {{"--format", "MJPG:1280x720@30"}, "k.mkv", "matroskademux", true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        useCamera(row.camera);
        const std::string records = row.output + ".jsonl";
        std::vector<std::string> arguments = {"capture", "-n", "0", "--stats", "-o", row.output, "--metadata",
                                              records};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(30);
        options.signalToSend = SIGKILL;
        // Killed once the records file has lines (the first fragment written, for .mp4), and a
        // little later, mid-fragment.
        options.signalWhenErrorShows = "fps ";
        options.actWhenErrorShows = options.signalWhenErrorShows;
        const std::string path = file(records);
        options.action = [path] {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (kavelotest::Lines(kavelotest::Slurp(path)).size() < 5 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        };
        const auto result = kaveloSignalled(arguments, options);
        ASSERT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, SIGKILL);
        const Played played = Play(file(row.output), row.demuxer);
        const std::vector<rapidjson::Document> lines = Records(file(records));
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines.size(), played.frames.size()) << played.error;
        if (!row.numbered)
            continue;
        for (size_t i = 0; i < std::min(lines.size(), played.frames.size()); ++i)
            EXPECT_EQ(kvfake::FrameNumberOf(played.frames[i].data(), true), lines[i]["sequence"].GetUint64())
                << "frame " << i;
    }
}

// A file split by time or size: the summary names each piece in order and their bytes add up; each
// piece plays alone, from time 0, its frames whole (H.264: every frame decoded, so each piece begins
// at a key frame); no frame is lost between pieces; each record names the piece its frame is in.
// A frame the camera lost before kavelo got it (a camera's own loss, or the frames a simulated
// camera sends at once after a machine's stall, more than its queue holds) is no frame of the
// capture: its record's dropped_before counts it, and the pieces hold every frame received.
TEST_F(KaveloVideoPieces, PiecesPlayAloneAndTheRecordsNameThePieceOfEachFrame)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;
        std::string demuxer;
        std::string decoder;  // H.264: decoded to count the pictures
        size_t frames;
        size_t leastPieces;
        double secondsEach;  // > 0: each piece spans less than this
        uint64_t mostBytes;  // > 0: each piece but the last ends once past this
        std::string camera;
        size_t keyEvery = 0;  // > 0: the key frames of each piece, from its first on
    };
    constexpr uint64_t kJpegBytes = 1280 * 720 / 4;
    constexpr uint64_t kYuyvBytes = 640 * 480 * 2;
    const std::vector<Row> rows = {
        {"MJPG into .mkv by time", {"--format", "MJPG:1280x720@30", "--segment", "0.5"}, "t-#.mkv", "matroskademux",
         "", 45, 3, 0.5, 0, ""},
        {"H.264 into .mp4 by time", {"--format", "YUY2:640x480@30", "--codec", "h264", "--segment", "0.4"},
         "h-##.mp4", "qtdemux", "avdec_h264", 36, 2, 0.4, 0, ""},
        {"H.264 of MJPG into .mkv by time", {"--format", "MJPG:1280x720@30", "--codec", "h264", "--segment", "0.5"},
         "hm-#.mkv", "matroskademux", "avdec_h264", 30, 2, 0.5, 0, ", picture=(boolean)true"},
        {"MJPG into .mkv by size", {"--format", "MJPG:1280x720@30", "--max-size", "1"}, "s-#.mkv", "matroskademux",
         "", 20, 3, 0, 1000000, ""},
        {"no limit: one piece, numbered", {"--format", "MJPG:1280x720@30"}, "o-#.mkv", "matroskademux", "", 10, 1, 0,
         0, ""},
        // Raw frames go to GStreamer in the buffer they were fetched into: the frame that begins a
        // piece was fetched into the piece before.
        {"YUY2 into .mkv by size", {"--format", "YUY2:640x480@30", "--max-size", "2"}, "y-#.mkv", "matroskademux", "",
         20, 2, 0, 0, ""},
        {"MJPG into .mkv by size, a camera that loses frames", {"--format", "MJPG:1280x720@30", "--max-size", "1"},
         "l-#.mkv", "matroskademux", "", 20, 3, 0, 1000000, ", lose-every=(uint)3"},
        {"H.264 into .mkv by time, a key frame every 4",
         {"--format", "YUY2:640x480@30", "--codec", "h264", "--key-every", "4", "--preset", "ultrafast", "--segment",
          "0.5"},
         "k-#.mkv", "matroskademux", "avdec_h264", 36, 2, 0.5, 0, "", 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useCamera(row.camera);
        const std::string records = row.output.substr(0, 2) + "records.jsonl";
        std::vector<std::string> arguments = {"capture", "-n", std::to_string(row.frames), "-o", row.output,
                                              "--metadata", records, "--json"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const rapidjson::Document summary = kavelotest::Parse(result.out);
        ASSERT_TRUE(summary.IsObject() && summary.HasMember("files")) << result.out;
        EXPECT_EQ(summary["kept_frames"].GetUint64(), row.frames);
        const auto& files = summary["files"];
        ASSERT_GE(files.Size(), row.leastPieces);
        const std::vector<rapidjson::Document> lines = Records(file(records));
        ASSERT_EQ(lines.size(), row.frames);
        size_t line = 0;
        uint64_t bytes = 0;
        int64_t lastNumber = -1;
        for (rapidjson::SizeType piece = 0; piece < files.Size(); ++piece) {
            SCOPED_TRACE("piece " + std::to_string(piece));
            const std::string name = kavelotest::Text(files[piece]);
            // Numbered from 0, six digits.
            EXPECT_EQ(name, row.output.substr(0, row.output.find('#')) + "00000" + std::to_string(piece) +
                                row.output.substr(row.output.rfind('#') + 1));
            bytes += std::filesystem::file_size(file(name));
            const Played played = Play(file(name), row.demuxer);
            EXPECT_EQ(played.error, "");
            EXPECT_TRUE(played.ended);
            ASSERT_FALSE(played.frames.empty());
            EXPECT_EQ(played.times.front(), 0u);
            if (row.secondsEach > 0) {
                EXPECT_LT(static_cast<double>(played.times.back()) / 1e9, row.secondsEach);
            }
            const bool jpeg = played.media == "image/jpeg";
            const uint64_t frameBytes = jpeg ? kJpegBytes : kYuyvBytes;
            if (row.mostBytes > 0 && piece + 1 < files.Size()) {
                EXPECT_LE(std::filesystem::file_size(file(name)), row.mostBytes + 2 * frameBytes);
            }
            if (row.keyEvery > 0) {
                std::vector<size_t> keys;
                for (size_t i = 0; i < played.frames.size(); i += row.keyEvery)
                    keys.push_back(i);
                EXPECT_EQ(played.keys, keys);
            }
            for (size_t i = 0; i < played.frames.size(); ++i, ++line) {
                ASSERT_LT(line, lines.size());
                EXPECT_EQ(kavelotest::Text(lines[line]["file"]), name) << "frame " << i;
                if (!row.decoder.empty())
                    continue;
                ASSERT_EQ(played.frames[i].size(), frameBytes);
                const uint64_t number = kvfake::FrameNumberOf(played.frames[i].data(), jpeg);
                EXPECT_TRUE(played.frames[i] == kvfake::ExpectedFrame(frameBytes, number, kSeed, jpeg));
                EXPECT_EQ(lines[line]["sequence"].GetUint64(), number);
                const auto& dropped = lines[line]["dropped_before"];
                const int64_t cameraLost = lastNumber >= 0 && dropped.IsUint64() ? dropped.GetInt64() : 0;
                EXPECT_EQ(static_cast<int64_t>(number), lastNumber + 1 + cameraLost) << "a frame lost between pieces";
                lastNumber = static_cast<int64_t>(number);
            }
            if (!row.decoder.empty()) {
                std::string log;
                EXPECT_EQ(kavelotest::DecodedBytes(folder, file(name), row.demuxer, row.decoder, log),
                          static_cast<long long>(played.frames.size() * (row.output[1] == 'm' ? 1280 * 720 : 640 * 480) *
                                                 3 / 2))
                    << log;
            }
        }
        EXPECT_EQ(line, row.frames);
        EXPECT_EQ(summary["bytes"].GetUint64(), bytes);
    }
}

// Refused before the camera streams, nothing written: limits without a video file, or without
// '#' to number the pieces; a limit out of its range.
TEST_F(KaveloVideoPieces, PiecesWithoutAVideoFileOrANumberAreRefused)
{
    const std::vector<kavelotest::Refusal> rows = {
        {"--segment with raw files", {"-o", "f-#.raw", "--segment", "5"}, 2,
         "kavelo: --segment splits a video file: -o NAME-#.mkv or -o NAME-#.mp4\n"},
        {"--max-size without -o", {"--max-size", "5"}, 2,
         "kavelo: --max-size splits a video file: -o NAME-#.mkv or -o NAME-#.mp4\n"},
        {"--segment without #", {"-o", "v.mkv", "--segment", "5"}, 2,
         "kavelo: --segment splits the video file into pieces: put # in \"v.mkv\" to number them\n"},
        {"--max-size without #", {"-o", "v.mp4", "--codec", "h264", "--max-size", "5"}, 2,
         "kavelo: --max-size splits the video file into pieces: put # in \"v.mp4\" to number them\n"},
        {"--segment with a stream on standard output", {"-o", "-", "--codec", "h264", "--segment", "5"}, 2,
         "kavelo: --segment splits a video file, never a stream on standard output: -o NAME-#.mkv or -o "
         "NAME-#.mp4\n"},
        {"--max-size with an MPEG-TS stream", {"-o", "-", "--codec", "h264", "--container", "ts", "--max-size", "5"},
         2,
         "kavelo: --max-size splits a video file, never a stream on standard output: -o NAME-#.mkv or -o "
         "NAME-#.mp4\n"},
        {"--segment with raw frames on standard output", {"-o", "-", "--segment", "5"}, 2,
         "kavelo: --segment splits a video file: -o NAME-#.mkv or -o NAME-#.mp4\n"},
        {"--segment 0", {"-o", "v-#.mkv", "--segment", "0"}, 2, "--segment"},
        {"--max-size 0", {"-o", "v-#.mkv", "--max-size", "0"}, 2, "--max-size"},
        {"--max-size not a number", {"-o", "v-#.mkv", "--max-size", "big"}, 2, "--max-size"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"capture", "-n", "2"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        kavelotest::ExpectRefused(kavelo(arguments), row.status, row.message);
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a file was written";
    }
}

}  // namespace kavelo_video_pieces
}  // namespace
