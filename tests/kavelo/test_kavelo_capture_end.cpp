// How a kavelo capture ends, as a user runs it on the simulated machine: a frame that does not fit
// on the disk is taken back (no picture or raw file is left cut), a signal (SIGINT, SIGTERM, SIGHUP)
// ends it with its summary and status 130, and --skip drops the first frames.
//
// A full disk is a file-size limit in the program (writes beyond it fail with EFBIG). The fake
// camera writes each frame's sequence number into the frame, so every file shows which frame it
// holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "gstplugin/FakeFrame.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_capture_end {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Lines;
using kavelotest::Slurp;

constexpr uint32_t kSeed = 41;
constexpr size_t kYuyvBytes = 640 * 480 * 2;        // 614,400
constexpr size_t kPpmBytes = 640 * 480 * 3 + 15;     // 921,615 with its header
constexpr size_t kSmallPpmBytes = 320 * 240 * 3 + 15;

// The keys this file's cases add to capture --json's summary.
const std::set<std::string> kEndKeys = {"skipped_frames", "interrupted"};

class KaveloCaptureEnd : public kavelotest::KaveloTestbed {
protected:
    KaveloCaptureEnd() : KaveloTestbed(Machine::UvcOnly)
    {
        environment.push_back("KVFAKE_DEFAULTS=v4l2src, seed=(uint)" + std::to_string(kSeed));
    }

    // kavelo with its standard output going into the file `name` of the working folder (as a shell's
    // `> name` does), under a file-size limit.
    kavelotest::RunResult kaveloInto(const std::string& name, std::vector<std::string> arguments,
                                     long long fileSizeLimit)
    {
        kavelotest::RunOptions options;
        options.workingFolder = folder;
        options.fileSizeLimit = fileSizeLimit;
        options.environment = simulated->environment();
        options.environment.insert(options.environment.end(), environment.begin(), environment.end());
        arguments.insert(arguments.begin(), {"-c", "exec \"$0\" \"$@\" > " + name, KAVELO_PROGRAM});
        return kavelotest::RunProgram("/bin/sh", arguments, options);
    }
};

// Every whole frame of a file of raw YUY2 frames one after the other is a frame the camera sent.
void ExpectWholeFrames(const std::string& bytes, size_t frames)
{
    ASSERT_EQ(bytes.size(), frames * kYuyvBytes);
    for (size_t i = 0; i < frames; ++i) {
        const auto* frame = reinterpret_cast<const uint8_t*>(bytes.data()) + i * kYuyvBytes;
        const uint64_t number = kvfake::FrameNumberOf(frame, false);
        EXPECT_TRUE(std::equal(frame, frame + kYuyvBytes,
                               kvfake::ExpectedFrame(kYuyvBytes, number, kSeed, false).begin()))
            << "frame " << i;
    }
}

// A disk too small for the next frame: the capture fails (status 1) naming the file and what became
// of it, and no cut frame stays behind, whatever the kind of output.
TEST_F(KaveloCaptureEnd, AFrameThatDoesNotFitIsTakenBack)
{
    struct Row {
        const char* name;
        std::vector<std::string> arguments;
        long long limit;
        std::string prefix;        // of the files it writes
        std::string line;          // on standard error
        std::vector<size_t> left;  // sizes of the files left, in name order
    };
    const std::vector<Row> rows = {
        {".ppm per frame", {"-n", "3", "-o", "f-#.ppm"}, 500000, "f-",
         "kavelo: cannot write f-", {}},
        {".png per frame", {"-n", "2", "-o", "p-#.png"}, 2000, "p-", "kavelo: cannot write p-", {}},
        {".bin per frame", {"-n", "2", "-o", "b-#.bin"}, 500000, "b-", "kavelo: cannot write b-", {}},
        // Pictures are written by encoding workers: the one that meets the full disk ends the
        // capture, however many there are.
        {".png per frame, one worker", {"--jobs", "1", "-n", "5", "-o", "w-#.png"}, 2000, "w-",
         "kavelo: cannot write w-", {}},
        {".jpg per frame, three workers", {"--jobs", "3", "-n", "30", "-o", "j-#.jpg"}, 1000, "j-",
         "kavelo: cannot write j-", {}},
        {".ppm per frame, two workers", {"--jobs", "2", "-n", "30", "-o", "v-#.ppm"}, 500000, "v-",
         "kavelo: cannot write v-", {}},
        {"one .ppm", {"-o", "one.ppm"}, 500000, "one", "kavelo: cannot write one.ppm: File too large; the cut "
                                                       "file is removed\n", {}},
        {"one .raw, the first frame cut", {"-n", "3", "-o", "first.raw"}, 500000, "first",
         "kavelo: cannot write first.raw: File too large; the cut file is removed\n", {}},
        {"one .raw, the third frame cut", {"-n", "5", "-o", "all.raw"}, 1500000, "all",
         "kavelo: cannot write all.raw: File too large; it ends with its last whole frame\n",
         {2 * kYuyvBytes}},
    };
    for (const Row& row : rows) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (json ? " --json" : ""));
            std::vector<std::string> arguments = {"capture"};
            arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
            if (json)
                arguments.push_back("--json");
            kavelotest::RunOptions options;
            options.fileSizeLimit = row.limit;
            options.timeout = std::chrono::seconds(30);
            const auto result = kavelo(arguments, options);
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_THAT(result.err, HasSubstr(row.line));
            EXPECT_THAT(result.err, HasSubstr("File too large; "));
            if (json)
                EXPECT_THAT(result.out, HasSubstr("\"exit\": 1"));
            else
                EXPECT_THAT(result.out, Not(HasSubstr(row.prefix)));  // no file was reported
            auto names = present(row.prefix);
            std::sort(names.begin(), names.end());
            ASSERT_EQ(names.size(), row.left.size()) << ::testing::PrintToString(names);
            for (size_t i = 0; i < names.size(); ++i)
                ExpectWholeFrames(Slurp(file(names[i])), row.left[i] / kYuyvBytes);
            for (const std::string& name : names)
                std::filesystem::remove(file(name));
        }
    }
}

// `-o -` into a file (`> out.raw`) on a disk that fills: the file is cut back to its last whole
// frame and the capture fails saying so.
TEST_F(KaveloCaptureEnd, RawFramesOnStandardOutputIntoAFullFileEndWithAWholeFrame)
{
    const auto result = kaveloInto("out.raw", {"capture", "-n", "5", "-o", "-"}, 1500000);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err,
                HasSubstr("kavelo: cannot write standard output: File too large; it ends with its last whole frame\n"));
    ExpectWholeFrames(Slurp(file("out.raw")), 2);
}

// A signal while pictures are written: with --json the summary document still comes, saying it was
// interrupted and naming every file written whole; status 130. SIGHUP (a closed terminal) ends the
// capture as SIGINT and SIGTERM do, in text too.
TEST_F(KaveloCaptureEnd, ASignalEndsTheCaptureWithItsSummary)
{
    struct Row {
        int signal;
        bool json;
    };
    const std::vector<Row> rows = {{SIGINT, true}, {SIGTERM, true}, {SIGHUP, true}, {SIGHUP, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(strsignal(row.signal)) + (row.json ? " --json" : ""));
        const std::string prefix = "s" + std::to_string(row.signal) + (row.json ? "j-" : "t-");
        kavelotest::RunOptions options;
        options.signalToSend = row.signal;
        options.timeout = std::chrono::seconds(30);
        // Text mode names each file as it is written; --json says nothing until the end, so the
        // signal goes a second after the library's first lines (the camera being opened).
        std::vector<std::string> arguments = {"capture", "--format", "YUY2:320x240", "-n", "300",
                                              "-o", prefix + "#.ppm"};
        if (row.json) {
            arguments.insert(arguments.begin(), "-vv");
            arguments.push_back("--json");
            options.signalWhenErrorShows = "libcamerasrc is available";
            options.actWhenErrorShows = options.signalWhenErrorShows;
            options.action = [] { std::this_thread::sleep_for(std::chrono::seconds(1)); };
        } else {
            options.signalAfterLines = 3;
        }
        const auto result = kavelo(arguments, options);
        EXPECT_EQ(result.status, 130) << result.err;
        EXPECT_THAT(result.err, HasSubstr("kavelo: interrupted\n"));
        std::vector<std::string> reported;
        SCOPED_TRACE(result.out);
        if (row.json) {
            rapidjson::Document document;
            document.Parse(result.out.c_str());
            ASSERT_TRUE(document.IsObject()) << result.out;
            EXPECT_FALSE(document.HasMember("error"));
            EXPECT_TRUE(document["interrupted"].IsTrue());
            ASSERT_TRUE(document["files"].IsArray());
            for (const auto& name : document["files"].GetArray())
                reported.push_back(name.GetString());
            EXPECT_EQ(document["kept_frames"].GetUint64(), reported.size());
            EXPECT_LT(document["frames"].GetUint64(), 300u);
        } else {
            for (const std::string& line : Lines(result.out))
                if (line.rfind(prefix, 0) == 0)
                    reported.push_back(line);
            EXPECT_GE(reported.size(), 3u);
            EXPECT_THAT(result.out, HasSubstr("frames:  "));
        }
        for (const std::string& name : reported)
            EXPECT_EQ(Slurp(file(name)).size(), kSmallPpmBytes) << name;
        auto present = this->present(prefix);
        std::sort(present.begin(), present.end());
        std::sort(reported.begin(), reported.end());
        EXPECT_EQ(present, reported);  // nothing cut or unreported left behind
    }
}

// --skip N: the first N frames are neither saved nor counted among the frames; the summary counts
// them apart.
TEST_F(KaveloCaptureEnd, SkipDropsTheFirstFramesAndCountsThemApart)
{
    const auto json = kavelo({"capture", "-n", "3", "--skip", "5", "-o", "k-#.raw", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    rapidjson::Document document;
    document.Parse(json.out.c_str());
    ASSERT_TRUE(document.IsObject()) << json.out;
    EXPECT_EQ(document["frames"].GetInt(), 3);
    EXPECT_EQ(document["kept_frames"].GetInt(), 3);
    EXPECT_EQ(document["skipped_frames"].GetInt(), 5);
    EXPECT_TRUE(document["interrupted"].IsFalse());
    ASSERT_EQ(document["files"].Size(), 3u);
    EXPECT_EQ(present("k-").size(), 3u);
    EXPECT_EQ(document["bytes"].GetUint64(), 3 * kYuyvBytes);

    const auto text = kavelo({"capture", "-n", "4", "--every", "2", "--skip", "3", "-o", "t-#.ppm"});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto lines = Lines(text.out);
    ASSERT_EQ(lines.size(), 9u) << text.out;
    EXPECT_EQ(lines[2], "frames:  4 (2 kept)");
    EXPECT_EQ(lines[3], "skipped: 3 at the start");
    EXPECT_EQ(lines[7], "bytes:   " + std::to_string(2 * kPpmBytes));
    EXPECT_THAT(lines[8], ::testing::StartsWith("interval: min "));
    EXPECT_EQ(present("t-").size(), 2u);

    // One picture after the skip is still one frame: no # needed.
    const auto one = kavelo({"capture", "--skip", "2", "-o", "one.ppm", "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(Slurp(file("one.ppm")).size(), kPpmBytes);
    EXPECT_THAT(one.out, HasSubstr("\"skipped_frames\": 2"));

    const auto refused = kavelo({"capture", "--skip", "-1"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
}

TEST(KaveloCaptureEndDocs, EveryJsonKeyIsDocumented)
{
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kEndKeys}), ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("--skip"));
    EXPECT_THAT(docs, HasSubstr("SIGHUP"));
}

}  // namespace kavelo_capture_end
}  // namespace
