// kavelo capture of several cameras at once, as a user runs it on the simulated machine's two
// cameras (the UVC camera at index 0, the maker's camera at index 1, both 640x480 YUY2 at 30 fps):
// each camera's own files, counts and format, the summary of each, the refusals, a camera pulled
// out or silent in the middle, a signal, a camera whose output is stuck that never holds back the
// other, and the record a second signal takes back the frame of every camera's thread by.
//
// The fake cameras write each frame's sequence number into the frame, so every file shows which
// frame it holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "capture/FrameInProgress.h"
#include "KaveloTestbed.h"
#include "gstplugin/FakeFrame.h"

namespace {
namespace kavelo_cameras {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Keys;
using kavelotest::Lines;
using kavelotest::Slurp;

constexpr uint32_t kSeed = 41;
constexpr size_t kYuyvBytes = 640 * 480 * 2;  // 614,400

// The keys of capture --json's document of several cameras.
const std::set<std::string> kSeveralKeys = {"cameras", "interrupted"};
// What each camera's summary holds besides those of one camera's capture.
const std::set<std::string> kSeveralCameraKeys = {"error"};

const std::string kUvcHeader = "camera 0 Simulated UVC Camera (/dev/video0)";
const std::string kMakerHeader = "camera 1 DRO Simulated (/dev/video1)";

class KaveloCameras : public kavelotest::KaveloTestbed {
protected:
    KaveloCameras() : KaveloTestbed(Machine::TwoCameras)
    {
        environment.push_back("KVFAKE_DEFAULTS=v4l2src, seed=(uint)" + std::to_string(kSeed));
    }

    kavelotest::RunResult capture(std::vector<std::string> arguments, kavelotest::RunOptions options = {})
    {
        arguments.insert(arguments.begin(), "capture");
        if (options.timeout == std::chrono::seconds(60))
            options.timeout = std::chrono::seconds(40);
        return kavelo(arguments, options);
    }
};

// Calls `act` once, when standard error shows a status line with frames for each of cameras 0 and 1:
// a test that ends the capture then finds a frame of each camera on disk.
std::function<void(int, const std::string&)> OnceBothCamerasHaveFrames(std::function<void(int pid)> act)
{
    return [act = std::move(act), acted = false](int pid, const std::string& err) mutable {
        static const std::regex first("camera 0: frames [1-9]");
        static const std::regex second("camera 1: frames [1-9]");
        if (!acted && std::regex_search(err, first) && std::regex_search(err, second)) {
            acted = true;
            act(pid);
        }
    };
}

// Each whole frame of `bytes` (raw YUY2 frames one after the other) is a frame the camera sent, in
// the order sent; returns how many there are.
size_t ExpectWholeFrames(const std::string& bytes)
{
    EXPECT_EQ(bytes.size() % kYuyvBytes, 0u) << "a cut frame: " << bytes.size() << " bytes";
    int64_t before = -1;
    for (size_t at = 0; at + kYuyvBytes <= bytes.size(); at += kYuyvBytes) {
        const auto* frame = reinterpret_cast<const uint8_t*>(bytes.data()) + at;
        const uint64_t number = kvfake::FrameNumberOf(frame, false);
        EXPECT_TRUE(std::equal(frame, frame + kYuyvBytes, kvfake::ExpectedFrame(kYuyvBytes, number, kSeed, false).begin()))
            << "frame at byte " << at;
        EXPECT_GT(static_cast<int64_t>(number), before);
        before = static_cast<int64_t>(number);
    }
    return bytes.size() / kYuyvBytes;
}

// The summary block of camera `header` in a text answer: its lines up to the next block.
std::vector<std::string> Block(const std::string& out, const std::string& header)
{
    const auto lines = Lines(out);
    auto at = std::find(lines.begin(), lines.end(), header);
    if (at == lines.end())
        return {};
    std::vector<std::string> block;
    for (++at; at != lines.end() && !at->empty(); ++at)
        block.push_back(*at);
    return block;
}

// Each camera writes its own files, named after its index, and counts its own frames: -n, --every
// and --skip apply to each camera.
TEST_F(KaveloCameras, EachCameraWritesItsOwnFilesAndCountsItsOwnFrames)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        std::string countLine;  // of each camera's block
        size_t files;           // of each camera
    };
    const std::vector<Row> rows = {
        {"-n 4", {"-n", "4"}, "frames:  4 (4 kept)", 4},
        {"--every 2", {"-n", "6", "--every", "2"}, "frames:  6 (3 kept)", 3},
        {"--skip 3", {"-n", "2", "--skip", "3"}, "frames:  2 (2 kept)", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"-c", "0", "-c", "1", "-o", "cam{camera}-#.raw"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = capture(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        for (const std::string& camera : {std::string("0"), std::string("1")}) {
            SCOPED_TRACE("camera " + camera);
            const auto names = kavelotest::NamesIn(folder, "cam" + camera + "-");
            ASSERT_EQ(names.size(), row.files) << ::testing::PrintToString(names);
            for (const std::string& name : names) {
                EXPECT_THAT(name, ::testing::MatchesRegex("cam" + camera + "-[0-9]{6}\\.raw"));
                EXPECT_EQ(ExpectWholeFrames(Slurp(file(name))), 1u) << name;
                EXPECT_THAT(result.out, HasSubstr(name + "\n"));  // reported once whole
                std::filesystem::remove(file(name));
            }
            const auto block = Block(result.out, camera == "0" ? kUvcHeader : kMakerHeader);
            ASSERT_FALSE(block.empty()) << result.out;
            EXPECT_EQ(block[0], row.countLine);
            EXPECT_THAT(block, ::testing::Contains("bytes:   " + std::to_string(row.files * kYuyvBytes)));
        }
    }
}

TEST_F(KaveloCameras, JsonIsOneDocumentHoldingEachCamerasSummary)
{
    const auto result = capture({"-c", "1", "-c", "0", "-n", "3", "-o", "c{camera}.raw", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const rapidjson::Document document = kavelotest::Parse(result.out);
    EXPECT_EQ(Keys(document), kSeveralKeys);
    EXPECT_FALSE(document["interrupted"].GetBool());
    ASSERT_TRUE(document["cameras"].IsArray());
    ASSERT_EQ(document["cameras"].Size(), 2u);
    // In the order of -c.
    const std::vector<std::pair<int, std::string>> expected = {{1, "DRO Simulated"}, {0, "Simulated UVC Camera"}};
    for (rapidjson::SizeType i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const auto& one = document["cameras"][i];
        EXPECT_EQ(one["camera"]["index"].GetInt(), expected[i].first);
        EXPECT_EQ(kavelotest::Text(one["camera"]["name"]), expected[i].second);
        EXPECT_EQ(one["frames"].GetInt(), 3);
        EXPECT_EQ(one["bytes"].GetUint64(), 3 * kYuyvBytes);
        EXPECT_FALSE(one["interrupted"].GetBool());
        EXPECT_TRUE(one["error"].IsNull());
        const std::string name = "c" + std::to_string(expected[i].first) + ".raw";
        EXPECT_EQ(kavelotest::Text(one["output"]["pattern"]), name);
        ASSERT_EQ(one["files"].Size(), 1u);
        EXPECT_EQ(kavelotest::Text(one["files"][0]), name);
        EXPECT_EQ(ExpectWholeFrames(Slurp(file(name))), 3u);
    }
}

// {camera} becomes the index of the camera the frame came from, wherever it stands, one camera or
// several.
TEST_F(KaveloCameras, CameraInThePatternIsTheIndexOfEachCamera)
{
    struct Row {
        const char* name;
        std::vector<std::string> cameras;
        std::string pattern;
        std::vector<std::string> files;
    };
    const std::vector<Row> rows = {
        {"one camera", {"-c", "1"}, "one{camera}.raw", {"one1.raw"}},
        {"twice in the name", {"-c", "1", "-c", "0"}, "a{camera}-b{camera}.raw", {"a0-b0.raw", "a1-b1.raw"}},
        {"a selector by name", {"-c", "DRO", "-c", "/dev/video0"}, "n{camera}.raw", {"n0.raw", "n1.raw"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = row.cameras;
        arguments.insert(arguments.end(), {"-n", "2", "-o", row.pattern});
        const auto result = capture(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const auto names = kavelotest::NamesIn(folder);
        EXPECT_EQ(names, row.files);
        for (const std::string& name : names) {
            EXPECT_EQ(ExpectWholeFrames(Slurp(file(name))), 2u) << name;
            std::filesystem::remove(file(name));
        }
    }
}

// --format once is looked up in each camera's own list; once for each -c, in their order.
TEST_F(KaveloCameras, EachCameraHasItsOwnFormat)
{
    struct Row {
        const char* name;
        std::vector<std::string> formats;
        std::vector<std::vector<int>> chosen;  // of camera 0 then 1: index, width, height
    };
    const std::vector<Row> rows = {
        {"none: each camera's first", {}, {{0, 640, 480}, {0, 640, 480}}},
        {"one for both", {"--format", "YUY2:640x480@30"}, {{0, 640, 480}, {0, 640, 480}}},
        {"one each", {"--format", "YUY2:320x240@30", "--format", "0"}, {{2, 320, 240}, {0, 640, 480}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"-c", "0", "-c", "1", "-n", "2", "--json"};
        arguments.insert(arguments.end(), row.formats.begin(), row.formats.end());
        const auto result = capture(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const rapidjson::Document document = kavelotest::Parse(result.out);
        ASSERT_EQ(document["cameras"].Size(), 2u);
        for (rapidjson::SizeType i = 0; i < 2; ++i) {
            const auto& format = document["cameras"][i]["format"];
            EXPECT_EQ(format["index"].GetInt(), row.chosen[i][0]) << "camera " << i;
            EXPECT_EQ(format["width"].GetInt(), row.chosen[i][1]) << "camera " << i;
            EXPECT_EQ(format["height"].GetInt(), row.chosen[i][2]) << "camera " << i;
        }
    }
    // A format one camera lacks is refused naming that camera.
    const auto missing = capture({"-c", "0", "-c", "1", "-n", "1", "--format", "YUY2:320x240@30"});
    EXPECT_NE(missing.status, 0);
    EXPECT_THAT(missing.err, HasSubstr("kavelo: " + kMakerHeader + ": "));
}

TEST_F(KaveloCameras, UsageErrors)
{
    const std::vector<kavelotest::Refusal> rows = {
        {"files without {camera}", {"capture", "-c", "0", "-c", "1", "-o", "f-#.raw"}, 2,
         "kavelo: with several cameras the output pattern needs {camera}"},
        {"one file without {camera}", {"capture", "-c", "0", "-c", "1", "-o", "all.raw"}, 2,
         "kavelo: with several cameras the output pattern needs {camera}"},
        {"standard output", {"capture", "-c", "0", "-c", "1", "-o", "-"}, 2,
         "kavelo: -o - has room for the frames of one camera"},
        {"the same camera twice", {"capture", "-c", "0", "-c", "/dev/video0"}, 2,
         "kavelo: -c 0 and -c /dev/video0 choose the same camera, 0 Simulated UVC Camera (/dev/video0)"},
        {"the same camera by index and name", {"capture", "-c", "1", "-c", "0", "-c", "DRO"}, 2,
         "kavelo: -c 1 and -c DRO choose the same camera"},
        {"--format three times for two cameras",
         {"capture", "-c", "0", "-c", "1", "--format", "0", "--format", "0", "--format", "0"}, 2,
         "kavelo: --format is given 3 times for 2 cameras"},
        {"--format twice for one camera", {"capture", "-c", "0", "--format", "0", "--format", "0"}, 2,
         "kavelo: --format is given 2 times for 1 cameras"},
        {"-c twice for a command of one camera", {"formats", "-c", "0", "-c", "1"}, 2, "camera"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.message);
    }
    EXPECT_TRUE(kavelotest::NamesIn(folder, "f-").empty());
    EXPECT_TRUE(kavelotest::NamesIn(folder, "all").empty());
}

// The maker's camera pulled out while both stream: the capture ends with status 1 naming it, and
// the other camera's file ends with its last whole frame.
class KaveloCamerasPulled : public KaveloCameras, public ::testing::WithParamInterface<bool> {};

TEST_P(KaveloCamerasPulled, APulledCameraEndsTheCaptureNamingItAndTheOtherFilesStayWhole)
{
    const bool json = GetParam();
    {
        kavelotest::RunOptions options;
        // The camera's USB device leaves, and its video node with it.
        options.watchError = OnceBothCamerasHaveFrames([this](int) {
            simulated->world().usb().unplug("1-2");
            std::filesystem::remove(bed.rootDir() + "/dev/video1");
        });
        std::vector<std::string> arguments = {"-c", "0", "-c", "1", "-n", "0", "-o", "cam{camera}.raw", "--stats"};
        if (json)
            arguments.push_back("--json");
        const auto result = capture(arguments, options);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, HasSubstr("kavelo: " + kMakerHeader + ": the camera stopped giving frames"));
        EXPECT_THAT(result.err, Not(HasSubstr(kUvcHeader)));
        if (json) {
            EXPECT_THAT(result.out, HasSubstr("\"exit\": 1"));
        }
        EXPECT_GE(ExpectWholeFrames(Slurp(file("cam0.raw"))), 1u);
        ExpectWholeFrames(Slurp(file("cam1.raw")));
        std::filesystem::remove(file("cam0.raw"));
        std::filesystem::remove(file("cam1.raw"));
    }
}

INSTANTIATE_TEST_SUITE_P(TextAndJson, KaveloCamerasPulled, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Json" : "Text"; });

// The maker's camera stalls after 15 frames: after 10 seconds without a frame the capture ends with
// status 1 naming it, while the other camera's file ends with its last whole frame. Every camera's
// files are named and every camera has its summary, the failed one with its error in its place.
TEST_F(KaveloCameras, ASilentCameraEndsTheCaptureNamingIt)
{
    environment = {"KVFAKE_DEFAULTS=v4l2src, seed=(uint)" + std::to_string(kSeed) +
                   "; v4l2src:/dev/video1, frame-budget=(int)15"};
    const std::string reason = kMakerHeader + ": no frame from the camera for 10 seconds";
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::vector<std::string> arguments = {"-c", "0", "-c", "1", "-n", "0", "--every", "10", "-o", "q{camera}.raw"};
        if (json)
            arguments.push_back("--json");
        const auto result = capture(arguments);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, HasSubstr("kavelo: " + reason + "\n"));
        // Camera 0 kept going all the while: 10 s at 30 fps, one frame in 10 kept; camera 1 kept
        // frames 0 and 10 of its 15.
        const size_t kept0 = ExpectWholeFrames(Slurp(file("q0.raw")));
        EXPECT_GE(kept0, 25u);
        EXPECT_EQ(ExpectWholeFrames(Slurp(file("q1.raw"))), 2u);
        if (json) {
            const rapidjson::Document document = kavelotest::Parse(result.out);
            ASSERT_TRUE(document.IsObject() && document.HasMember("cameras")) << result.out;
            EXPECT_EQ(Keys(document), kSeveralKeys);
            ASSERT_EQ(document["cameras"].Size(), 2u);
            const auto& first = document["cameras"][0];
            const auto& second = document["cameras"][1];
            EXPECT_TRUE(first["error"].IsNull());
            EXPECT_EQ(first["kept_frames"].GetUint64(), kept0);
            EXPECT_EQ(kavelotest::Text(first["files"][0]), "q0.raw");
            ASSERT_TRUE(second["error"].IsObject());
            EXPECT_EQ(second["error"]["exit"].GetInt(), 1);
            EXPECT_EQ(kavelotest::Text(second["error"]["message"]), reason);
            EXPECT_EQ(second["kept_frames"].GetUint64(), 2u);
            EXPECT_EQ(second["bytes"].GetUint64(), 2 * kYuyvBytes);
            ASSERT_EQ(second["files"].Size(), 1u);
            EXPECT_EQ(kavelotest::Text(second["files"][0]), "q1.raw");
        } else {
            const auto lines = Lines(result.out);
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "q0.raw"), 1) << result.out;
            EXPECT_EQ(std::count(lines.begin(), lines.end(), "q1.raw"), 1) << result.out;
            EXPECT_THAT(Block(result.out, kUvcHeader), ::testing::Contains(HasSubstr("fps:")));
            EXPECT_THAT(Block(result.out, kUvcHeader), Not(::testing::Contains(HasSubstr("error:"))));
            const auto failed = Block(result.out, kMakerHeader);
            // Its 15 frames, each fetched or counted lost (a busy machine may lose one).
            const auto number = [&failed](const std::string& key) {
                for (const std::string& line : failed)
                    if (line.rfind(key, 0) == 0)
                        return std::atoi(line.c_str() + key.size());
                ADD_FAILURE() << "no " << key << " line";
                return -1;
            };
            EXPECT_EQ(number("frames:") + number("dropped:"), 15);
            EXPECT_THAT(failed, ::testing::Contains(::testing::EndsWith(" (2 kept)")));
            EXPECT_THAT(failed, ::testing::Contains("error:   no frame from the camera for 10 seconds"));
        }
        std::filesystem::remove(file("q0.raw"));
        std::filesystem::remove(file("q1.raw"));
    }
}

// SIGINT ends every camera's capture; the summary names each camera's files, all whole.
TEST_F(KaveloCameras, ASignalEndsEveryCameraWithTheSummary)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        kavelotest::RunOptions options;
        options.watchError = OnceBothCamerasHaveFrames([](int pid) { ::kill(pid, SIGINT); });
        std::vector<std::string> arguments = {"-c", "0", "-c", "1", "-n", "0", "-o", "s{camera}-#.raw", "--stats"};
        if (json)
            arguments.push_back("--json");
        const auto result = capture(arguments, options);
        EXPECT_EQ(result.status, 130) << result.err;
        std::map<int, size_t> files;
        if (json) {
            const rapidjson::Document document = kavelotest::Parse(result.out);
            EXPECT_TRUE(document["interrupted"].GetBool());
            ASSERT_EQ(document["cameras"].Size(), 2u);
            for (const auto& one : document["cameras"].GetArray()) {
                const int index = one["camera"]["index"].GetInt();
                files[index] = one["files"].Size();
                EXPECT_EQ(static_cast<uint64_t>(one["kept_frames"].GetInt()), files[index]);
            }
        } else {
            for (const std::string& header : {kUvcHeader, kMakerHeader})
                EXPECT_FALSE(Block(result.out, header).empty()) << header << "\n" << result.out;
        }
        for (const int camera : {0, 1}) {
            SCOPED_TRACE(camera);
            const auto names = kavelotest::NamesIn(folder, "s" + std::to_string(camera) + "-");
            EXPECT_GE(names.size(), 1u);
            if (json) {
                EXPECT_EQ(names.size(), files[camera]);
            }
            for (const std::string& name : names) {
                EXPECT_EQ(ExpectWholeFrames(Slurp(file(name))), 1u) << name;
                std::filesystem::remove(file(name));
            }
        }
    }
}

// The rate of each camera once a second: a line of its own for each with --stats, one line
// redrawn in place for all of them on a terminal.
TEST_F(KaveloCameras, TheStatusLineGivesTheRateOfEachCamera)
{
    const std::string figures = "frames [0-9]+  fps [0-9]+\\.[0-9]  dropped [0-9]+  [0-9]+\\.[0-9] MB/s";
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        bool terminal;
        std::string pattern;  // of each status text
        size_t least;         // status texts seen at least
    };
    const std::vector<Row> rows = {
        {"--stats", {"--stats"}, false, "\n?camera [01]: " + figures + "\n", 4},
        {"a terminal", {}, true, "\rcamera 0: " + figures + "  \\|  camera 1: " + figures + " *", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> arguments = {"-c", "0", "-c", "1", "--duration", "2.6"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        kavelotest::RunOptions options;
        options.terminal = row.terminal;
        options.errorToTerminal = row.terminal;
        const auto result = capture(arguments, options);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::regex status(row.pattern);
        std::map<std::string, size_t> seen;
        for (auto it = std::sregex_iterator(result.err.begin(), result.err.end(), status);
             it != std::sregex_iterator(); ++it)
            ++seen[it->str().substr(it->str().find("camera"), 8)];
        size_t total = 0;
        for (const auto& [camera, count] : seen)
            total += count;
        EXPECT_GE(total, row.least) << result.err;
        EXPECT_GE(seen["camera 0"], 1u) << result.err;
        if (!row.terminal) {
            EXPECT_GE(seen["camera 1"], 1u) << result.err;
        }
        EXPECT_THAT(result.out, Not(HasSubstr("MB/s")));
    }
}

// Camera 0 writes into a FIFO nobody reads for two seconds, so its writes stand still; camera 1
// keeps its 30 frames a second and loses none all the while.
TEST_F(KaveloCameras, ACameraWhoseOutputIsStuckNeverHoldsBackTheOther)
{
    const std::string fifo = file("cam0.raw");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string drained;
    std::thread drain([reader, &drained] {
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        char buffer[65536];
        while (std::chrono::steady_clock::now() < end) {
            pollfd ready{reader, POLLIN, 0};
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            if (got == 0)
                break;  // the writer closed it
            if (got > 0)
                drained.append(buffer, static_cast<size_t>(got));
        }
    });
    const auto began = std::chrono::steady_clock::now();
    const auto result = capture({"-c", "0", "-c", "1", "--duration", "3", "-o", "cam{camera}.raw", "--json"});
    const auto took = std::chrono::steady_clock::now() - began;
    drain.join();
    ::close(reader);
    ASSERT_EQ(result.status, 0) << result.err;
    const rapidjson::Document document = kavelotest::Parse(result.out);
    ASSERT_EQ(document["cameras"].Size(), 2u);
    const auto& stuck = document["cameras"][0];
    const auto& free = document["cameras"][1];
    EXPECT_EQ(free["camera"]["index"].GetInt(), 1);
    // 3 s at 30 fps: about 90 frames. Held back by the stuck camera for its 2 s it would keep
    // about 30 and lose about 60, at some 10 fps; a busy machine costs it a few frames of its own,
    // so the bounds lie halfway.
    EXPECT_GE(free["frames"].GetInt(), 60);
    EXPECT_LT(free["dropped_frames"].GetInt(), 30);
    EXPECT_NEAR(free["fps"].GetDouble(), 30.0, 10.0);
    EXPECT_EQ(ExpectWholeFrames(Slurp(file("cam1.raw"))), static_cast<size_t>(free["frames"].GetInt()));
    // Both streamed at once: one after the other takes 6 s and more.
    EXPECT_LT(took, std::chrono::milliseconds(5500));
    // The stuck camera's frames all came out whole once read.
    EXPECT_EQ(ExpectWholeFrames(drained), static_cast<size_t>(stuck["kept_frames"].GetInt()));
    std::filesystem::remove(fifo);
    std::filesystem::remove(file("cam1.raw"));
}

// A second signal ends a capture at once: the frame each camera's thread is writing is taken back,
// not only the last one begun.
TEST(FrameInProgressThreads, UndoTakesBackTheFrameOfEveryThread)
{
    struct Frame {
        off_t keep;       // where the frame began in its file of 3000 bytes
        bool ended;       // whole before the signal
        long long after;  // the file's size after Undo, -1 when removed
    };
    struct Row {
        const char* name;
        std::vector<Frame> frames;  // one thread each
    };
    const std::vector<Row> rows = {
        {"two own files", {{0, false, -1}, {0, false, -1}}},
        {"an own file and one file of frames", {{0, false, -1}, {2000, false, 2000}}},
        {"one whole, one being written", {{0, true, 3000}, {0, false, -1}}},
        {"the first being written, then one whole", {{0, false, -1}, {0, true, 3000}}},
        {"three cameras", {{1000, false, 1000}, {0, false, -1}, {2000, false, 2000}}},
    };
    char pattern[] = "/tmp/kavelo-test-frames-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::vector<std::thread> threads;
        std::vector<std::string> paths;
        for (size_t i = 0; i < row.frames.size(); ++i) {
            const std::string path = folder + "/frame" + std::to_string(i);
            paths.push_back(path);
            const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            EXPECT_GE(fd, 0);
            const std::string bytes(3000, 'x');
            EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), 3000);
            std::promise<void> begun;
            std::future<void> ready = begun.get_future();
            threads.emplace_back([&, path, fd, frame = row.frames[i], begun = std::move(begun)]() mutable {
                kavelo::FrameInProgress::Begin(path, fd, frame.keep);
                if (frame.ended)
                    kavelo::FrameInProgress::End();
                begun.set_value();
                released.wait();
                kavelo::FrameInProgress::End();
                ::close(fd);
            });
            EXPECT_EQ(ready.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        }
        kavelo::FrameInProgress::Undo();
        release.set_value();
        for (std::thread& thread : threads)
            thread.join();
        for (size_t i = 0; i < paths.size(); ++i) {
            if (row.frames[i].after < 0)
                EXPECT_FALSE(std::filesystem::exists(paths[i])) << "frame " << i;
            else
                EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(paths[i])), row.frames[i].after)
                    << "frame " << i;
            std::filesystem::remove(paths[i]);
        }
    }
    std::filesystem::remove_all(folder);
}

TEST(KaveloCamerasDocs, EveryJsonKeyIsDocumented)
{
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kSeveralKeys, &kSeveralCameraKeys}), ::testing::IsEmpty());
}

}  // namespace kavelo_cameras
}  // namespace
