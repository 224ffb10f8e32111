// kavelo capture into a video file (.mkv, .mp4) as a user runs it on the simulated machine, each
// file read back with a GStreamer pipeline of this test (demuxer, appsink): the frame count, the
// size, the frames' times, and for frames stored as delivered their bytes against the fake
// camera's (FakeFrame.h: each frame carries its number). H.264 is decoded by gst-launch-1.0 in a
// process of its own (the decoder's library keeps memory at its load that a leak checker of this
// process would report).
// Also: a signal ends the file whole, SIGKILL leaves one that plays up to its last cluster or
// fragment, pairs the muxer cannot take and a missing element are refused before the camera
// streams.
#include <gmock/gmock.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "VideoPlayback.h"
#include "VideoTestbed.h"
#include "kavelo-base/KvBaseThreadHandOff.h"
#include "capture/VideoElements.h"
#include "gstplugin/FakeFrame.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_video {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Lines;
using kavelotest::Play;
using kavelotest::Played;

constexpr uint32_t kSeed = 23;
constexpr size_t kYuyvBytes = 640 * 480 * 2;
constexpr size_t kJpegBytes = 1280 * 720 / 4;  // the fake camera's MJPG payload (its pattern, no picture)
constexpr double kFramePeriodMs = 1000.0 / 30;

// How a row's file is read and what its frames must hold.
enum class Content { kYuyv, kJpeg, kH264 };

struct Reading {
    std::string demuxer;
    std::string decoder;
    Content content;
    int width;
    int height;
};

const Reading kMkvYuyv = {"matroskademux", "", Content::kYuyv, 640, 480};
const Reading kMkvJpeg = {"matroskademux", "", Content::kJpeg, 1280, 720};
const Reading kMkvH264 = {"matroskademux", "avdec_h264", Content::kH264, 640, 480};
const Reading kMp4H264 = {"qtdemux", "avdec_h264", Content::kH264, 640, 480};
const Reading kMkvH264Hd = {"matroskademux", "avdec_h264", Content::kH264, 1280, 720};
const Reading kTsH264 = {"tsdemux ! h264parse", "avdec_h264", Content::kH264, 640, 480};
const Reading kMp4H264Hd = {"qtdemux", "avdec_h264", Content::kH264, 1280, 720};

// Each frame kept as delivered whole: the fake camera's bytes of the frame it carries the number of
// (H.264 frames: see KaveloVideo::expectDecoded).
void ExpectWholeFrames(const Played& played, const Reading& reading)
{
    for (size_t i = 0; i < played.frames.size(); ++i) {
        const std::vector<uint8_t>& frame = played.frames[i];
        SCOPED_TRACE("frame " + std::to_string(i));
        switch (reading.content) {
        case Content::kYuyv:
            ASSERT_EQ(frame.size(), kYuyvBytes);
            EXPECT_TRUE(frame == kvfake::ExpectedFrame(kYuyvBytes, kvfake::FrameNumberOf(frame.data(), false),
                                                       kSeed, false));
            break;
        case Content::kJpeg:
            ASSERT_EQ(frame.size(), kJpegBytes);
            EXPECT_TRUE(frame ==
                        kvfake::ExpectedFrame(kJpegBytes, kvfake::FrameNumberOf(frame.data(), true), kSeed, true));
            break;
        case Content::kH264:
            break;
        }
    }
}

// The frames' times: from 0, never back. With `camera`, each time is the camera's, on its 30 fps
// grid: by the frame number it carries for frames kept as delivered, else a whole number of
// periods (frames may be lost). To Matroska's millisecond; MP4's finer scale shows an arrival
// time's jitter.
void ExpectTimes(const Played& played, const Reading& reading, bool camera = true)
{
    ASSERT_FALSE(played.times.empty());
    EXPECT_EQ(played.times.front(), 0u);
    for (size_t i = 1; i < played.times.size(); ++i)
        EXPECT_GT(played.times[i], played.times[i - 1]) << "frame " << i;
    if (!camera)
        return;
    const double toleranceMs = reading.demuxer == "qtdemux" ? 0.05 : 1.0;
    const bool numbered = reading.content != Content::kH264;
    const bool jpeg = reading.content == Content::kJpeg;
    const uint64_t first = numbered ? kvfake::FrameNumberOf(played.frames.front().data(), jpeg) : 0;
    for (size_t i = 1; i < played.frames.size(); ++i) {
        const double ms = static_cast<double>(played.times[i]) / 1e6;
        const double periods = numbered
                                   ? static_cast<double>(kvfake::FrameNumberOf(played.frames[i].data(), jpeg) - first)
                                   : std::round(ms / kFramePeriodMs);
        EXPECT_NEAR(ms, periods * kFramePeriodMs, toleranceMs) << "frame " << i;
    }
}

class KaveloVideo : public kavelotest::VideoTestbed {
protected:
    KaveloVideo() : VideoTestbed(kSeed) {}

    // Decodes the H.264 of `path` (gst-launch-1.0 in a process of its own, the test's plugins and
    // the decoder's) and expects `frames` whole I420 pictures of the reading's size out of it.
    void expectDecoded(const std::string& path, const Reading& reading, size_t frames)
    {
        std::string log;
        const long long bytes = kavelotest::DecodedBytes(folder, path, reading.demuxer, reading.decoder, log);
        EXPECT_EQ(bytes, static_cast<long long>(frames * static_cast<size_t>(reading.width) * reading.height * 3 / 2))
            << log;
    }

    // A GStreamer plugin folder like the test's own without `plugin` (libgst<plugin>.so), and a
    // registry of its own: the environment that makes kavelo run without that plugin installed.
    std::vector<std::string> withoutPlugin(const std::string& plugin)
    {
        const std::string plugins = file("plugins-without-" + plugin);
        std::filesystem::create_directory(plugins);
        const char* system = std::getenv("GST_PLUGIN_SYSTEM_PATH_1_0");
        EXPECT_NE(system, nullptr);
        for (const auto& entry : std::filesystem::directory_iterator(system ? system : "/nonexistent"))
            if (entry.path().filename() != "libgst" + plugin + ".so")
                std::filesystem::create_symlink(std::filesystem::canonical(entry.path()),
                                                plugins + "/" + entry.path().filename().string());
        return {"GST_PLUGIN_SYSTEM_PATH_1_0=" + plugins, "GST_PLUGIN_SYSTEM_PATH=" + plugins,
                "GST_REGISTRY_1_0=" + plugins + "/registry.bin", "GST_REGISTRY=" + plugins + "/registry.bin"};
    }
};

// N frames into each kind of video file: the summary names the one file, and it plays back the
// frames kept, of the size captured, at the camera's times; frames kept as delivered hold the
// camera's bytes.
TEST_F(KaveloVideo, TheFilePlaysTheFramesTheCameraSent)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string output;
        std::string kind;
        Reading reading;
        std::string media;  // of the frames played, before a decoder
        std::string camera;  // fake camera settings beyond the seed
        bool cameraTimes = true;
    };
    const std::vector<Row> rows = {
        {"MJPG into .mkv as delivered", {"--format", "MJPG:1280x720@30"}, "m.mkv", "mkv", kMkvJpeg, "image/jpeg", ""},
        {"YUY2 into .mkv raw", {"--format", "YUY2:640x480@30"}, "y.MKV", "mkv", kMkvYuyv, "video/x-raw, YUY2", ""},
        {"YUY2 into .mkv as H.264", {"--format", "YUY2:640x480@30", "--codec", "h264"}, "yh.mkv", "mkv", kMkvH264,
         "video/x-h264", ""},
        {"YUY2 into .mp4 as H.264", {"--format", "YUY2:640x480@30", "--codec", "h264"}, "yh.mp4", "mp4", kMp4H264,
         "video/x-h264", ""},
        {"MJPG pictures into .mp4 as H.264", {"--format", "MJPG:1280x720@30", "--codec", "h264"}, "mh.mp4", "mp4",
         kMp4H264Hd, "video/x-h264", ", picture=(boolean)true"},
        {"MJPG pictures into .mkv as H.264", {"--format", "MJPG:1280x720@30", "--codec", "h264"}, "mh.mkv", "mkv",
         kMkvH264Hd, "video/x-h264", ", picture=(boolean)true"},
        {"a camera without times: arrival times", {"--format", "YUY2:640x480@30"}, "t.mkv", "mkv", kMkvYuyv,
         "video/x-raw, YUY2", ", timestamps=(string)none", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        useCamera(row.camera);
        std::vector<std::string> arguments = {"capture", "-n", "12", "-o", row.output, "--json"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const rapidjson::Document summary = kavelotest::Parse(result.out);
        ASSERT_TRUE(summary.IsObject());
        EXPECT_EQ(kavelotest::Text(summary["output"]["kind"]), row.kind);
        ASSERT_TRUE(summary["files"].IsArray());
        ASSERT_EQ(summary["files"].Size(), 1u);
        EXPECT_EQ(kavelotest::Text(summary["files"][0]), row.output);
        EXPECT_EQ(summary["kept_frames"].GetInt(), 12);
        EXPECT_EQ(summary["bytes"].GetUint64(), std::filesystem::file_size(file(row.output)));

        const Played played = Play(file(row.output), row.reading.demuxer);
        EXPECT_EQ(played.error, "");
        EXPECT_TRUE(played.ended);
        EXPECT_EQ(played.frames.size(), 12u);
        EXPECT_EQ(played.media, row.media);
        EXPECT_EQ(played.width, row.reading.width);
        EXPECT_EQ(played.height, row.reading.height);
        ExpectWholeFrames(played, row.reading);
        if (row.reading.content == Content::kH264)
            expectDecoded(file(row.output), row.reading, played.frames.size());
        ExpectTimes(played, row.reading, row.cameraTimes);
    }
}

// A signal ends the capture with the file closed whole: it names its length and plays every frame
// kept. SIGKILL leaves a file that still plays up to its last cluster or fragment, every frame whole.
TEST_F(KaveloVideo, AFileEndedByASignalPlays)
{
    struct Row {
        int signal;
        std::vector<std::string> arguments;
        std::string output;
        Reading reading;
    };
    const std::vector<Row> rows = {
        {SIGINT, {"--format", "MJPG:1280x720@30"}, "i.mkv", kMkvJpeg},
        {SIGTERM, {"--format", "YUY2:640x480@30", "--codec", "h264"}, "t.mp4", kMp4H264},
        {SIGHUP, {"--format", "YUY2:640x480@30"}, "h.mkv", kMkvYuyv},
        {SIGKILL, {"--format", "MJPG:1280x720@30"}, "k.mkv", kMkvJpeg},
        {SIGKILL, {"--format", "YUY2:640x480@30"}, "ky.mkv", kMkvYuyv},
        {SIGKILL, {"--format", "YUY2:640x480@30", "--codec", "h264"}, "kh.mp4", kMp4H264},
        {SIGKILL, {"--format", "YUY2:640x480@30", "--codec", "h264"}, "kh.mkv", kMkvH264},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) + " " + row.output);
        std::vector<std::string> arguments = {"capture", "-n", "0", "--stats", "-o", row.output, "--json"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(30);
        options.signalToSend = row.signal;
        // The first line of --stats comes a second in; the signal 1.5 s after it, past a fragment.
        options.signalWhenErrorShows = "fps ";
        options.actWhenErrorShows = options.signalWhenErrorShows;
        options.action = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
        const auto result = kaveloSignalled(arguments, options);
        ASSERT_FALSE(result.timedOut);
        const Played played = Play(file(row.output), row.reading.demuxer);
        ASSERT_FALSE(played.frames.empty()) << played.error;
        EXPECT_EQ(played.width, row.reading.width);
        EXPECT_EQ(played.height, row.reading.height);
        ExpectWholeFrames(played, row.reading);
        if (row.reading.content == Content::kH264)
            expectDecoded(file(row.output), row.reading, played.frames.size());
        ExpectTimes(played, row.reading);
        if (row.signal == SIGKILL) {
            EXPECT_EQ(result.signal, SIGKILL);
            continue;
        }
        EXPECT_EQ(result.status, 130) << result.err;
        const rapidjson::Document summary = kavelotest::Parse(result.out);
        // A failure's answer has no summary's members: stop at it rather than index what is absent.
        ASSERT_TRUE(summary.IsObject() && summary.HasMember("interrupted")) << result.out;
        EXPECT_TRUE(summary["interrupted"].IsTrue());
        ASSERT_EQ(summary["files"].Size(), 1u);
        EXPECT_EQ(kavelotest::Text(summary["files"][0]), row.output);
        EXPECT_EQ(played.error, "");
        EXPECT_TRUE(played.ended);
        EXPECT_EQ(played.frames.size(), summary["kept_frames"].GetUint64());
        // The length written at the end: the frames' span, and one frame more at most.
        const double spanMs = static_cast<double>(played.times.back()) / 1e6;
        EXPECT_GE(static_cast<double>(played.durationNs) / 1e6, spanMs);
        EXPECT_LE(static_cast<double>(played.durationNs) / 1e6, spanMs + 2 * kFramePeriodMs);
    }
}

// A camera that stops sending (its frame budget spent) fails the capture after 10 s of silence,
// and the file still gets its end written: it plays to its end-of-stream, up to the camera's last
// frame, with its length. (A frame the capture fetched late may have been replaced by the next in
// the library's one-frame slot, as on a loaded machine: the count is not judged, the last frame is.)
TEST_F(KaveloVideo, ACameraThatStopsLeavesAWholeFile)
{
    useCamera(", frame-budget=(int)20");
    kavelotest::RunOptions options;
    options.timeout = std::chrono::seconds(40);
    const auto result = kavelo({"capture", "-n", "0", "--format", "MJPG:1280x720@30", "-o", "stop.mkv"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: no frame from the camera for 10 seconds\n"));
    const Played played = Play(file("stop.mkv"), kMkvJpeg.demuxer);
    EXPECT_EQ(played.error, "");
    EXPECT_TRUE(played.ended);
    ASSERT_FALSE(played.frames.empty());
    EXPECT_LE(played.frames.size(), 20u);
    EXPECT_EQ(kvfake::FrameNumberOf(played.frames.back().data(), true), 19u);
    ExpectWholeFrames(played, kMkvJpeg);
    ExpectTimes(played, kMkvJpeg);
    EXPECT_GE(played.durationNs, static_cast<gint64>(played.times.back()));
}

// A disk that fills up midway: the capture ends at once with status 1 naming the file (it never
// hangs on the muxer), and the file plays up to where the disk ended it, every frame whole.
TEST_F(KaveloVideo, AFullDiskEndsTheCaptureNamingTheFile)
{
    struct Row {
        std::vector<std::string> arguments;
        std::string output;
        long long limit;
        Reading reading;
    };
    const std::vector<Row> rows = {
        {{"--format", "MJPG:1280x720@30"}, "d.mkv", 2000000, kMkvJpeg},
        {{"--format", "YUY2:640x480@30"}, "dy.mkv", 3000000, kMkvYuyv},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        std::vector<std::string> arguments = {"capture", "-n", "90", "-o", row.output};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        kavelotest::RunOptions options;
        options.fileSizeLimit = row.limit;
        options.timeout = std::chrono::seconds(30);
        const auto result = kavelo(arguments, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, HasSubstr("kavelo: cannot write " + row.output + ": "));
        const Played played = Play(file(row.output), row.reading.demuxer);
        EXPECT_FALSE(played.frames.empty()) << played.error;
        EXPECT_LT(played.frames.size(), 90u);
        ExpectWholeFrames(played, row.reading);
        if (row.reading.content == Content::kH264)
            expectDecoded(file(row.output), row.reading, played.frames.size());
    }
}

// A disk full before the first frame is whole in the file: the capture ends with status 1 naming
// the file, which holds nothing and is removed (an earlier file of the name included), as a raw
// capture's cut file is; so is a records file that holds no whole line.
TEST_F(KaveloVideo, AFullDiskBeforeTheFirstFrameLeavesNoFile)
{
    struct Row {
        std::vector<std::string> arguments;
        std::string output;
    };
    const std::vector<Row> rows = {
        {{"-o", "e.mkv", "--format", "MJPG:1280x720@30"}, "e.mkv"},
        {{"-o", "ey.mkv", "--format", "YUY2:640x480@30"}, "ey.mkv"},
        {{"-o", "eh.mkv", "--format", "YUY2:640x480@30", "--codec", "h264"}, "eh.mkv"},
        {{"--metadata", "e.jsonl"}, "e.jsonl"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        std::ofstream(file(row.output)) << "an earlier file";
        std::vector<std::string> arguments = {"capture", "-n", "30"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        kavelotest::RunOptions options;
        options.fileSizeLimit = 8;
        options.timeout = std::chrono::seconds(30);
        const auto result = kavelo(arguments, options);
        EXPECT_EQ(result.status, 1);
        EXPECT_THAT(result.err, HasSubstr("kavelo: cannot write " + row.output + ": "));
        EXPECT_THAT(result.err, HasSubstr("; the cut file is removed\n"));
        EXPECT_FALSE(std::filesystem::exists(file(row.output)));
    }
}

// -o - with a codec or a container: a video stream on standard output (a pipe here), written as it
// goes, which a reader of the pipe demuxes and decodes whole: every frame, the camera's times. The
// summary goes to standard error. Without either, -o - stays raw frames.
TEST_F(KaveloVideo, AStreamOnStandardOutputPlaysFromThePipe)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        Reading reading;
        std::string media;
    };
    const std::vector<Row> rows = {
        {"H.264 in Matroska", {"--format", "YUY2:640x480@30", "--codec", "h264"}, kMkvH264, "video/x-h264"},
        {"H.264 in MPEG-TS", {"--format", "YUY2:640x480@30", "--codec", "h264", "--container", "ts"}, kTsH264,
         "video/x-h264"},
        {"MJPG as delivered in Matroska", {"--format", "MJPG:1280x720@30", "--container", "mkv"}, kMkvJpeg,
         "image/jpeg"},
        {"YUY2 raw in Matroska", {"--format", "YUY2:640x480@30", "--codec", "copy"}, kMkvYuyv, "video/x-raw, YUY2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"capture", "-n", "12", "-o", "-"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.err, HasSubstr("capture summary\nframes:  12 (12 kept)\n"));
        EXPECT_THAT(result.err, HasSubstr("bytes:   " + std::to_string(result.out.size()) + "\n"));
        const std::string received = file("received");
        std::ofstream(received, std::ios::binary) << result.out;
        const Played played = Play(received, row.reading.demuxer);
        EXPECT_EQ(played.error, "");
        EXPECT_TRUE(played.ended);
        EXPECT_EQ(played.frames.size(), 12u);
        EXPECT_EQ(played.media, row.media);
        ExpectWholeFrames(played, row.reading);
        if (row.reading.content == Content::kH264)
            expectDecoded(received, row.reading, 12);
        // MPEG-TS keeps times on a 90 kHz clock from an offset of its own.
        if (row.reading.demuxer == kMkvH264.demuxer || row.reading.content != Content::kH264)
            ExpectTimes(played, row.reading);
        std::filesystem::remove(received);
    }
    const auto raw = kavelo({"capture", "-n", "3", "-o", "-", "--format", "YUY2:640x480@30"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_EQ(raw.out.size(), 3 * kYuyvBytes);
}

// A stream whose reader goes away ends the capture quietly, as raw frames do (status 141); a
// stream that cannot be written (standard output closed) says so.
TEST_F(KaveloVideo, AStreamWithoutItsReaderEnds)
{
    kavelotest::RunOptions options;
    options.closedOutput = true;
    options.timeout = std::chrono::seconds(30);
    const auto gone = kavelo({"capture", "-n", "0", "-o", "-", "--codec", "h264", "--format", "YUY2:640x480@30"},
                             options);
    EXPECT_FALSE(gone.timedOut);
    EXPECT_EQ(gone.status, 141) << gone.err;
    EXPECT_THAT(gone.err, Not(HasSubstr("kavelo: ")));
}

// The H.264 encoder takes --key-every, --bitrate and --preset: read back from the file, the key
// frames come at the spacing asked for (by default once a second), the bitrate is the one asked for
// within a wide margin, and the encoder's own note of its settings (which x264 writes into the
// stream) names the preset's choices.
TEST_F(KaveloVideo, TheEncoderTakesItsSettings)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        size_t keyEvery;
        double kbits;     // 0: not judged
        std::string note;  // a part of x264's note of its settings
    };
    const std::vector<Row> rows = {
        {"the defaults", {}, 30, 0, " subme=2 "},
        {"a key frame every 7", {"--key-every", "7"}, 7, 0, " keyint=7 "},
        {"200 kbit/s", {"--bitrate", "200", "--key-every", "30"}, 30, 200, " bitrate=200 "},
        {"800 kbit/s", {"--bitrate", "800"}, 30, 800, " bitrate=800 "},
        {"the ultrafast preset", {"--preset", "ultrafast"}, 30, 0, " subme=0 "},
        {"the medium preset", {"--preset", "medium"}, 30, 0, " subme=7 "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"capture", "-n", "90", "-o", "s.mkv", "--format", "YUY2:640x480@30",
                                              "--codec", "h264"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const Played played = Play(file("s.mkv"), kMkvH264.demuxer);
        ASSERT_EQ(played.frames.size(), 90u) << played.error;
        std::vector<size_t> keys;
        for (size_t at = 0; at < 90; at += row.keyEvery)
            keys.push_back(at);
        EXPECT_EQ(played.keys, keys);
        const std::string bytes = kavelotest::Slurp(file("s.mkv"));
        EXPECT_THAT(bytes, HasSubstr(row.note));
        if (row.kbits > 0) {
            size_t coded = 0;
            for (const auto& frame : played.frames)
                coded += frame.size();
            const double kbits = static_cast<double>(coded) * 8 / 3.0 / 1000;  // 90 frames: 3 seconds
            EXPECT_GT(kbits, row.kbits * 0.5);
            EXPECT_LT(kbits, row.kbits * 1.5);
        }
        std::filesystem::remove(file("s.mkv"));
    }
}

// Which camera formats each file takes as delivered, by the installed muxers' own pad templates:
// a wrong GStreamer format name for a camera format shows as a refusal of a format it takes.
TEST(VideoElements, TheMuxersTakeWhatTheyCanHold)
{
    ASSERT_TRUE(kavelotest::FakeGstReady());
    gst_init(nullptr, nullptr);
    struct Row {
        KV_IMAGE_FORMAT format;
        bool mkv;
        bool mp4;
    };
    const std::vector<Row> rows = {
        {KV_IMAGE_FORMAT_MJPG, true, false},  {KV_IMAGE_FORMAT_YUY2, true, false},
        {KV_IMAGE_FORMAT_UYVY, true, false},  {KV_IMAGE_FORMAT_RGB, true, false},
        {KV_IMAGE_FORMAT_BGR, true, false},   {KV_IMAGE_FORMAT_NV12, false, false},
        {KV_IMAGE_FORMAT_BGRA, false, false}, {KV_IMAGE_FORMAT_BGRX, false, false},
        {KV_IMAGE_FORMAT_RGB16, false, false},
    };
    for (const Row& row : rows) {
        const std::string caps = kavelo::VideoElements::InputCaps(row.format, 640, 480, 30);
        SCOPED_TRACE(caps);
        GstCaps* parsed = gst_caps_from_string(caps.c_str());
        ASSERT_NE(parsed, nullptr);
        EXPECT_TRUE(gst_caps_is_fixed(parsed));
        gst_caps_unref(parsed);
        EXPECT_EQ(kavelo::VideoElements::MuxerTakes(kavelo::VideoContainer::kMkv, caps), row.mkv);
        EXPECT_EQ(kavelo::VideoElements::MuxerTakes(kavelo::VideoContainer::kMp4, caps), row.mp4);
    }
}

// Refused before the camera streams, nothing written: a pair the muxer cannot take (saying what
// works), a codec without a video file or one kavelo does not know.
TEST_F(KaveloVideo, WhatTheFileCannotHoldIsRefused)
{
    const std::vector<kavelotest::Refusal> rows = {
        {"YUY2 into .mp4", {"--format", "YUY2:640x480@30", "-o", "v.mp4"}, 2,
         "kavelo: a .mp4 file cannot hold YUY2 frames as delivered: use .mkv or --codec h264\n"},
        {"MJPG into .mp4", {"--format", "MJPG:1280x720@30", "-o", "v.mp4", "--codec", "copy"}, 2,
         "kavelo: a .mp4 file cannot hold MJPG frames as delivered: use .mkv or --codec h264\n"},
        {"--codec with raw files", {"-o", "f-#.raw", "--codec", "h264"}, 2,
         "kavelo: --codec goes with a video file: -o NAME.mkv, -o NAME.mp4 or -o - (a stream)\n"},
        {"--codec without -o", {"--codec", "copy"}, 2, "kavelo: --codec goes with a video file"},
        {"an unknown codec", {"-o", "v.mkv", "--codec", "vp9"}, 2, "--codec"},
        {"a container for a file", {"-o", "v.mkv", "--container", "ts"}, 2,
         "kavelo: --container goes with -o -: a file's extension picks its container\n"},
        {"an unknown container", {"-o", "-", "--container", "avi"}, 2, "--container"},
        {"MJPG as delivered in MPEG-TS", {"--format", "MJPG:1280x720@30", "-o", "-", "--container", "ts"}, 2,
         "kavelo: MPEG-TS cannot hold MJPG frames as delivered: use --codec h264\n"},
        {"a bitrate of 0", {"-o", "v.mkv", "--codec", "h264", "--bitrate", "0"}, 2,
         "kavelo: --bitrate takes a whole number from 1 to 2048000, not \"0\""},
        {"a bitrate beyond x264's", {"-o", "v.mkv", "--codec", "h264", "--bitrate", "2048001"}, 2,
         "kavelo: --bitrate takes a whole number from 1 to 2048000, not \"2048001\""},
        {"key frames every 0", {"-o", "v.mkv", "--codec", "h264", "--key-every", "0"}, 2,
         "kavelo: --key-every takes a whole number from 1 to 65535, not \"0\""},
        {"key frames every 65536", {"-o", "v.mkv", "--codec", "h264", "--key-every", "65536"}, 2,
         "kavelo: --key-every takes a whole number from 1 to 65535, not \"65536\""},
        {"an unknown preset", {"-o", "v.mkv", "--codec", "h264", "--preset", "turbo"}, 2,
         "--preset takes ultrafast, superfast, veryfast, faster, fast, medium, slow, slower, veryslow, not "
         "\"turbo\""},
        {"a bitrate without an encoder", {"-o", "v.mkv", "--bitrate", "500"}, 2,
         "kavelo: --bitrate needs --codec h264: the frames go into the video as delivered\n"},
        {"settings for raw files", {"-o", "f-#.raw", "--key-every", "5", "--preset", "fast"}, 2,
         "kavelo: --key-every, --preset need --codec h264: no frame is encoded\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"capture", "-n", "2"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        kavelotest::ExpectRefused(kavelo(arguments), row.status, row.message);
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << "a file was written";
    }
}

// Without the plugin of an element the file needs, the capture is refused naming the element and
// the Debian package, before any camera is looked for: with a camera that does not exist the
// answer is still the missing element, not "no camera".
TEST_F(KaveloVideo, AMissingElementIsRefusedNamingItsPackage)
{
    struct Row {
        std::string plugin;
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"matroska", {"-o", "v.mkv"},
         "kavelo: a .mkv file needs GStreamer's matroskamux, which is not installed: install the package "
         "gstreamer1.0-plugins-good\n"},
        {"isomp4", {"-o", "v.mp4", "--codec", "h264"},
         "kavelo: a .mp4 file needs GStreamer's mp4mux, which is not installed: install the package "
         "gstreamer1.0-plugins-good\n"},
        {"x264", {"-o", "v.mkv", "--codec", "h264"},
         "kavelo: a .mkv file needs GStreamer's x264enc, which is not installed: install the package "
         "gstreamer1.0-plugins-ugly\n"},
        {"app", {"-o", "v.mkv"},
         "kavelo: a .mkv file needs GStreamer's appsrc, which is not installed: install the package "
         "gstreamer1.0-plugins-base\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.plugin);
        kavelotest::RunOptions options;
        options.environment = withoutPlugin(row.plugin);
        for (const std::string& camera : {std::string("0"), std::string("7")}) {
            std::vector<std::string> arguments = {"capture", "-c", camera, "-n", "2"};
            arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
            kavelotest::ExpectRefused(kavelo(arguments, options), 1, row.message);
            EXPECT_FALSE(std::filesystem::exists(file("v.mkv")) || std::filesystem::exists(file("v.mp4")));
        }
    }
}

}  // namespace kavelo_video
}  // namespace
