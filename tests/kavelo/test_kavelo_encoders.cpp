// Pictures encoded by worker threads in kavelo capture: .jpg made from each raw format (decoded
// here and held against the .ppm of the same frame), --quality, a queue kept full (frames dropped
// by kavelo, counted, every file reported whole and in frame order) and a signal that lets the
// queued frames finish. A full disk met by a worker is a row of test_kavelo_capture_end.cpp. The
// queue itself (EncoderPool) and the status line's figures are tested on their own too.
//
// The camera is one of this file's own: the raw formats at 320 x 240 and YUY2 at 1920 x 1080, its
// packed 4:2:2 frames showing colour bars. A full queue is no race between the worker and the
// camera: the test holds the one worker still (QueueOverflow) while the camera's frames come.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/videodev2.h>
#include <png.h>
#include <signal.h>
#include <sys/types.h>
#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "ThreadHold.h"
#include "capture/CaptureStatusLine.h"
#include "capture/EncoderPool.h"
#include "common/CommandError.h"
#include "discovery/CameraWorld.h"

namespace {
namespace kavelo_encoders {

using ::testing::HasSubstr;
using kavelotest::Lines;
using kavelotest::Slurp;

const std::set<std::string> kEncoderKeys = {"dropped_by_kavelo"};

struct Rgb {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
};

// Decoded with each chroma sample repeated over the pixels it covers (no interpolation), as
// kavelo's .ppm conversion does.
Rgb DecodeJpeg(const std::string& bytes)
{
    Rgb picture;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colours = 0;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (tjDecompressHeader3(handle, data, bytes.size(), &picture.width, &picture.height, &subsampling, &colours) ==
        0) {
        picture.pixels.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        if (tjDecompress2(handle, data, bytes.size(), picture.pixels.data(), picture.width, 0, picture.height,
                          TJPF_RGB, TJFLAG_FASTUPSAMPLE) != 0)
            picture.pixels.clear();
    }
    tjDestroy(handle);
    return picture;
}

// A binary P6 file of kavelo's: "P6\n<w> <h>\n255\n" then the pixels.
Rgb ReadPpm(const std::string& bytes)
{
    Rgb picture;
    std::smatch header;
    if (!std::regex_search(bytes, header, std::regex("^P6\n([0-9]+) ([0-9]+)\n255\n")))
        return picture;
    picture.width = std::stoi(header[1].str());
    picture.height = std::stoi(header[2].str());
    picture.pixels.assign(bytes.begin() + header.length(0), bytes.end());
    return picture;
}

bool PngIsWhole(const std::string& bytes, int width, int height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return false;
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr) != 0;
    return read && static_cast<int>(image.width) == width && static_cast<int>(image.height) == height;
}

double MeanDifference(const Rgb& a, const Rgb& b)
{
    if (a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return 255;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(int(a.pixels[i]) - int(b.pixels[i]));
    return sum / static_cast<double>(a.pixels.size());
}

// The sequence number in a file name made from "...-#...".
uint64_t NumberInName(const std::string& path)
{
    std::smatch match;
    const std::string name = std::filesystem::path(path).filename().string();
    return std::regex_search(name, match, std::regex("([0-9]{6,})")) ? std::stoull(match[1].str()) : 0;
}

// The figures of a --stats line with the encoders' part:
// "frames F  fps X  dropped D  M MB/s  dropped by kavelo K  behind B".
struct StatusFigures {
    uint64_t frames = 0;
    uint64_t dropped = 0;  // by the camera: gaps in its frame numbers
    uint64_t droppedByKavelo = 0;
    uint64_t behind = 0;
};

std::optional<StatusFigures> ReadStatusLine(const std::string& line)
{
    static const std::regex form("frames ([0-9]+)  fps [0-9.]+  dropped ([0-9]+)  [0-9.]+ MB/s  "
                                 "dropped by kavelo ([0-9]+)  behind ([0-9]+)");
    std::smatch match;
    if (!std::regex_match(line, match, form))
        return std::nullopt;
    return StatusFigures{std::stoull(match[1].str()), std::stoull(match[2].str()), std::stoull(match[3].str()),
                         std::stoull(match[4].str())};
}

// Fills the queue of a capture's one encoder worker (--jobs 1 --stats) until it overflows, at any
// machine's speed. The camera (its budget file) lets one frame go, which starts the stream and
// which the worker writes; once a status line shows it written and nothing behind, the worker,
// idle, is held still asleep waiting for work (ThreadHold). Then the camera lets four more frames
// go each time a status line has counted every frame let go (received, or lost to the library's
// one-frame slot between two received) while kavelo has dropped none yet. The worker held, the
// queue keeps 3 frames and drops the 4th. At the first line that shows drops and counts every
// frame let go, the driver either lets the camera go on without limit or interrupts the capture
// (SIGINT, no frame coming any more), then lets the worker go, and does nothing more.
class QueueOverflow {
public:
    enum class Then { GoOn, Interrupt };

    QueueOverflow(std::string budgetFile, Then then) : budgetFile_(std::move(budgetFile)), then_(then) { allow(1); }

    // The options of the run to drive.
    kavelotest::RunOptions options()
    {
        kavelotest::RunOptions options;
        options.watchError = [this](int pid, const std::string& err) { watch(pid, err); };
        return options;
    }

    // The status line that showed the queue overflowed.
    const std::optional<StatusFigures>& overflow() const { return overflow_; }

private:
    // Frames let go without an overflow before the driver gives up.
    static constexpr long kMostFrames = 24;

    void watch(pid_t pid, const std::string& err)
    {
        for (size_t end = err.find('\n', seen_); !done_ && end != std::string::npos; end = err.find('\n', seen_)) {
            const std::string line = err.substr(seen_, end - seen_);
            seen_ = end + 1;
            if (const auto figures = ReadStatusLine(line))
                step(pid, *figures);
        }
    }

    void step(pid_t pid, const StatusFigures& figures)
    {
        if (figures.frames + figures.dropped < static_cast<uint64_t>(allowed_))
            return;  // frames on their way
        if (!held_) {
            if (figures.behind != 0)
                return;  // the first frame still being written
            held_ = worker_.hold(pid, "kv-encode");
            if (held_)
                return allow(allowed_ + 4);
            ADD_FAILURE() << "the encoder worker was not held: " << worker_.why();
            return finish(pid);
        }
        if (figures.droppedByKavelo == 0 && allowed_ < kMostFrames)
            return allow(allowed_ + 4);
        if (figures.droppedByKavelo == 0)
            ADD_FAILURE() << "kavelo dropped no frame of " << allowed_ << " with its worker held";
        else
            overflow_ = figures;
        finish(pid);
        EXPECT_EQ(worker_.why(), "");  // held until now
    }

    // The run goes on to its end: the camera without limit, or interrupted; the worker let go.
    void finish(pid_t pid)
    {
        done_ = true;
        if (then_ == Then::Interrupt)
            ::kill(pid, SIGINT);
        else
            allow(-1);
        worker_.release();
    }

    // The camera may make `frames` frames since its start, all when -1.
    void allow(long frames)
    {
        allowed_ = frames;
        const std::string next = budgetFile_ + ".next";
        std::ofstream(next) << frames << "\n";
        std::filesystem::rename(next, budgetFile_);
    }

    const std::string budgetFile_;
    const Then then_;
    kavelotest::ThreadHold worker_;
    size_t seen_ = 0;  // standard error read up to here
    long allowed_ = 0;
    bool held_ = false;
    bool done_ = false;
    std::optional<StatusFigures> overflow_;
};

class KaveloEncoders : public kavelotest::KaveloTestbed {
protected:
    KaveloEncoders() : KaveloTestbed(Machine::Empty) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto node = addOwnUvcCamera("Encoder Camera");
        const std::pair<uint32_t, const char*> small[] = {
            {V4L2_PIX_FMT_YUYV, "YUYV"},   {V4L2_PIX_FMT_UYVY, "UYVY"},     {V4L2_PIX_FMT_NV12, "NV12"},
            {V4L2_PIX_FMT_RGB24, "RGB3"},  {V4L2_PIX_FMT_BGR24, "BGR3"},    {V4L2_PIX_FMT_XBGR32, "BGRX"},
            {V4L2_PIX_FMT_RGB565, "RGBP"},
        };
        for (const auto& [fourcc, description] : small) {
            kvtest::V4L2NodeModel::Format format;
            format.pixelformat = fourcc;
            format.description = description;
            format.sizes = {{320, 240, {{1, 30}}}};
            if (fourcc == V4L2_PIX_FMT_YUYV)
                format.sizes.push_back({1920, 1080, {{1, 30}}});
            node->addFormat(format);
        }
        environment.push_back("KVFAKE_DEFAULTS=v4l2src, picture=(boolean)true");
    }

    // A camera that makes one frame only: every run keeps that one, frame 0, however late its first
    // fetch comes (a later frame would have taken its place in the library's one-frame slot).
    void oneFrame() { environment.back() = "KVFAKE_DEFAULTS=v4l2src, picture=(boolean)true, frame-budget=(int)1"; }

    // The camera as a fast one (frames as quickly as the fake can make them, not paced), held back
    // by a budget file `name` in the working folder: the path of the file.
    std::string heldBack(const std::string& name)
    {
        const std::string budget = file(name);
        environment.back() = "KVFAKE_DEFAULTS=v4l2src, picture=(boolean)true, pace=(boolean)false, "
                             "budget-file=(string)\"" + budget + "\"";
        return budget;
    }
};

// A .jpg of each raw format shows what the .ppm of the same frame shows: the colour bars of YUY2
// and UYVY, the test pattern of the others. A mix-up of the chroma planes, of the sample range or
// of the byte order moves the mean difference far beyond the compression's.
TEST_F(KaveloEncoders, AJpgOfEachRawFormatShowsWhatItsPpmShows)
{
    oneFrame();
    struct Row {
        const char* format;
        double tolerance;  // mean absolute difference per channel
    };
    // The test pattern's sharp steps (every 251 bytes) cost the JPEG more than the bars do.
    const std::vector<Row> rows = {
        {"YUY2:320x240", 1.0}, {"UYVY:320x240", 1.0}, {"NV12:320x240", 4.0},
        {"RGB:320x240", 6.0},  {"BGR:320x240", 6.0},  {"BGRX:320x240", 6.0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        const auto jpg = kavelo({"capture", "--format", row.format, "-o", "j-#.jpg", "--json"});
        ASSERT_EQ(jpg.status, 0) << jpg.err;
        const auto ppm = kavelo({"capture", "--format", row.format, "-o", "p-#.ppm", "--json"});
        ASSERT_EQ(ppm.status, 0) << ppm.err;
        const auto jpgFiles = present("j-");
        const auto ppmFiles = present("p-");
        ASSERT_EQ(jpgFiles.size(), 1u);
        ASSERT_EQ(ppmFiles.size(), 1u);
        ASSERT_EQ(NumberInName(jpgFiles[0]), NumberInName(ppmFiles[0]));  // the same frame
        EXPECT_THAT(jpg.out, HasSubstr("\"kind\": \"jpg\""));
        const Rgb decoded = DecodeJpeg(Slurp(file(jpgFiles[0])));
        const Rgb reference = ReadPpm(Slurp(file(ppmFiles[0])));
        ASSERT_EQ(decoded.width, 320);
        ASSERT_EQ(decoded.height, 240);
        ASSERT_EQ(reference.width, 320);
        const double difference = MeanDifference(decoded, reference);
        EXPECT_LE(difference, row.tolerance);
        std::filesystem::remove(file(jpgFiles[0]));
        std::filesystem::remove(file(ppmFiles[0]));
    }
    // A format the encoder has no way for is saved raw, saying so.
    const auto raw = kavelo({"capture", "--format", "RGB16:320x240", "-o", "r.jpg"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    EXPECT_THAT(raw.err, HasSubstr("kavelo: RGB16 frames have no conversion to jpg: saved raw as r.raw\n"));
    EXPECT_EQ(Slurp(file("r.raw")).size(), 320u * 240 * 2);
}

// A higher --quality makes a bigger file of the same frame; outside 1-100 it is refused.
TEST_F(KaveloEncoders, QualityChangesTheSizeOfTheJpg)
{
    oneFrame();
    size_t previous = 0;
    for (const char* quality : {"10", "50", "90", "100"}) {
        SCOPED_TRACE(quality);
        const std::string name = std::string("q") + quality + ".jpg";
        const auto result = kavelo({"capture", "--format", "YUY2:320x240", "--quality", quality, "-o", name});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string bytes = Slurp(file(name));
        EXPECT_EQ(DecodeJpeg(bytes).width, 320);
        EXPECT_GT(bytes.size(), previous);
        previous = bytes.size();
    }
    const std::vector<kavelotest::Refusal> refusals = {
        {"quality 0", {"capture", "--quality", "0", "-o", "r.jpg"}, 2, "kavelo: --quality"},
        {"quality 101", {"capture", "--quality", "101", "-o", "r.jpg"}, 2, "kavelo: --quality"},
        {"no workers", {"capture", "--jobs", "0", "-o", "r-#.png"}, 2, "kavelo: --jobs"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        kavelotest::ExpectRefused(kavelo(refusal.arguments), refusal.status, refusal.message);
    }
    EXPECT_TRUE(present("r").empty());
}

// More workers than the machine has cores are cut to the cores, with a line saying so; the
// capture goes on.
TEST_F(KaveloEncoders, MoreJobsThanCoresAreCutToTheCores)
{
    const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
    const auto result = kavelo({"capture", "--format", "YUY2:320x240", "--jobs", "1024", "-n", "2", "-o", "c-#.png"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("kavelo: --jobs 1024 is more than the machine's " + cores +
                                      " cores: pictures are encoded by " + cores + " workers\n"));
    EXPECT_EQ(present("c-").size(), 2u);
}

// One worker held behind a 1080p camera: frames that find the queue full are dropped and counted
// (frames = kept + dropped by kavelo), in the JSON summary, the text summary and the --stats lines;
// every file reported is whole, reported once, in frame order, and none other is left.
TEST_F(KaveloEncoders, AFullQueueDropsFramesAndCountsThem)
{
    const std::vector<std::string> slow = {"--format", "YUY2:1920x1080", "--jobs", "1", "--png-level", "9", "--stats"};
    QueueOverflow jsonRun(heldBack("budget-json"), QueueOverflow::Then::GoOn);
    std::vector<std::string> arguments = {"capture", "-n", "40", "-o", "d-#.png", "--json", "--metadata", "d.jsonl"};
    arguments.insert(arguments.begin() + 1, slow.begin(), slow.end());
    const auto json = kavelo(arguments, jsonRun.options());
    ASSERT_EQ(json.status, 0) << json.err;
    ASSERT_TRUE(jsonRun.overflow()) << json.err;
    // Held, the worker took no frame after the first: 3 queued, every other dropped.
    EXPECT_EQ(jsonRun.overflow()->behind, 3u);
    EXPECT_EQ(jsonRun.overflow()->droppedByKavelo, jsonRun.overflow()->frames - 4);
    rapidjson::Document document;
    document.Parse(json.out.c_str());
    ASSERT_TRUE(document.IsObject()) << json.out;
    const uint64_t dropped = document["dropped_by_kavelo"].GetUint64();
    const uint64_t kept = document["kept_frames"].GetUint64();
    EXPECT_GT(dropped, 0u);
    EXPECT_GE(dropped, jsonRun.overflow()->droppedByKavelo);
    EXPECT_EQ(document["frames"].GetUint64(), 40u);
    EXPECT_EQ(kept + dropped, 40u);
    ASSERT_EQ(document["files"].Size(), kept);
    std::vector<std::string> reported;
    for (const auto& name : document["files"].GetArray())
        reported.push_back(name.GetString());
    for (size_t i = 1; i < reported.size(); ++i)
        EXPECT_LT(NumberInName(reported[i - 1]), NumberInName(reported[i])) << reported[i];
    for (const std::string& name : reported)
        EXPECT_TRUE(PngIsWhole(Slurp(file(name)), 1920, 1080)) << name;
    EXPECT_EQ(present("d-"), reported);
    // The record holds the frames kept, each naming its file; a frame the queue dropped has none.
    std::vector<std::string> recorded;
    for (const std::string& line : Lines(Slurp(file("d.jsonl"))))
        recorded.push_back(kavelotest::Parse(line)["file"].GetString());
    EXPECT_EQ(recorded, reported);

    QueueOverflow textRun(heldBack("budget-text"), QueueOverflow::Then::GoOn);
    std::vector<std::string> text = {"capture", "-n", "40", "-o", "t-#.png"};
    text.insert(text.begin() + 1, slow.begin(), slow.end());
    const auto lines = kavelo(text, textRun.options());
    ASSERT_EQ(lines.status, 0) << lines.err;
    ASSERT_TRUE(textRun.overflow()) << lines.err;
    EXPECT_THAT(lines.out, HasSubstr("\ndropped by kavelo: "));
    EXPECT_THAT(lines.err, ::testing::ContainsRegex("dropped by kavelo [1-9][0-9]*  behind [0-9]+\n"));
}

// Four workers: the files come out in frame order in text and in JSON, each once. On a loaded
// machine the workers may fall behind and kavelo drop a frame, as it says: then the files are those
// of the frames kept, still in order.
TEST_F(KaveloEncoders, FilesAreReportedInFrameOrder)
{
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        const std::string prefix = json ? "oj-" : "ot-";
        std::vector<std::string> arguments = {"capture", "--format", "YUY2:320x240", "--jobs", "4", "-n", "24",
                                              "-o", prefix + "#.png"};
        if (json)
            arguments.push_back("--json");
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        std::vector<std::string> reported;
        uint64_t kept = 0;
        uint64_t dropped = 0;
        if (json) {
            const rapidjson::Document document = kavelotest::Parse(result.out);
            for (const auto& name : document["files"].GetArray())
                reported.push_back(name.GetString());
            kept = document["kept_frames"].GetUint64();
            dropped = document["dropped_by_kavelo"].GetUint64();
        } else {
            std::smatch found;
            for (const std::string& line : Lines(result.out)) {
                if (line.rfind(prefix, 0) == 0)
                    reported.push_back(line);
                else if (std::regex_match(line, found, std::regex(R"(frames: +24 \(([0-9]+) kept\))")))
                    kept = std::stoull(found[1]);
                else if (std::regex_search(line, found, std::regex(R"(^dropped by kavelo: ([0-9]+) )")))
                    dropped = std::stoull(found[1]);
            }
        }
        EXPECT_EQ(kept + dropped, 24u) << result.out;
        ASSERT_GE(kept, 12u) << result.out;
        ASSERT_EQ(reported.size(), kept) << result.out;
        for (size_t i = 1; i < reported.size(); ++i)
            EXPECT_LT(NumberInName(reported[i - 1]), NumberInName(reported[i])) << reported[i];
        EXPECT_EQ(present(prefix), reported);
    }
}

// SIGINT while the one worker is behind (held still, its queue full): the frames already queued are
// written before the summary, so every kept frame has its file, each whole.
TEST_F(KaveloEncoders, ASignalLetsTheQueuedFramesFinish)
{
    QueueOverflow driver(heldBack("budget"), QueueOverflow::Then::Interrupt);
    kavelotest::RunOptions options = driver.options();
    options.timeout = std::chrono::seconds(60);
    const auto result = kavelo({"capture", "--format", "YUY2:1920x1080", "--jobs", "1", "--png-level", "9", "-n", "0",
                                "--stats", "-o", "s-#.png", "--json"},
                               options);
    EXPECT_EQ(result.status, 130) << result.err;
    ASSERT_TRUE(driver.overflow()) << result.err;
    const rapidjson::Document document = kavelotest::Parse(result.out);
    ASSERT_TRUE(document.IsObject());
    EXPECT_TRUE(document["interrupted"].IsTrue());
    std::vector<std::string> reported;
    for (const auto& name : document["files"].GetArray())
        reported.push_back(name.GetString());
    // No frame came after the signal: the first and the 3 queued are kept, the others were dropped.
    EXPECT_EQ(document["frames"].GetUint64(), driver.overflow()->frames);
    EXPECT_EQ(document["kept_frames"].GetUint64(), 4u);
    EXPECT_EQ(document["dropped_by_kavelo"].GetUint64(), driver.overflow()->frames - 4);
    EXPECT_EQ(reported.size(), 4u);
    for (const std::string& name : reported)
        EXPECT_TRUE(PngIsWhole(Slurp(file(name)), 1920, 1080)) << name;
    EXPECT_EQ(present("s-"), reported);
}

// A camera that falls silent while one slow worker is behind: the capture fails (status 1) and
// ends, its workers with it; the pictures left are whole, none cut.
TEST_F(KaveloEncoders, ACameraFailureEndsTheWorkersWithTheCapture)
{
    environment.back() = "KVFAKE_DEFAULTS=v4l2src, picture=(boolean)true, pace=(boolean)false, frame-budget=(int)30";
    kavelotest::RunOptions options;
    // The camera's ten silent seconds, and the pictures being encoded then ended: however long a
    // loaded machine (or a sanitizer's build) takes to encode one.
    options.timeout = std::chrono::seconds(300);
    const auto result = kavelo({"capture", "--format", "YUY2:1920x1080", "--jobs", "1", "--png-level", "9", "-n", "0",
                                "-o", "e-#.png"},
                               options);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("kavelo: no frame from the camera for 10 seconds\n"));
    const auto left = present("e-");
    EXPECT_FALSE(left.empty());
    for (const std::string& name : left)
        EXPECT_TRUE(PngIsWhole(Slurp(file(name)), 1920, 1080)) << name;
}

// The queue on its own: a bound of kFramesPerWorker a worker, results in the order the frames
// came whatever order the workers finish in, a worker's error in its turn after the files before
// it, and the frames queued behind the error dropped.
TEST(EncoderPool, KeepsItsBoundAndItsOrder)
{
    std::atomic<bool> hold{true};
    std::atomic<int> started{0};
    kavelo::EncoderPool pool(2, [&](const kavelo::EncoderPool::Frame& frame, uint64_t number, size_t) {
        ++started;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (hold && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Later frames finish first.
        std::this_thread::sleep_for(std::chrono::milliseconds(5 * (8 - static_cast<int>(number))));
        if (frame[0] == 0xEE)
            throw kavelo::CommandError(1, "cannot write frame " + std::to_string(number));
        return "frame " + std::to_string(number);
    });
    const uint8_t good = 0x01;
    const uint8_t bad = 0xEE;
    int queued = 0;
    for (uint64_t number = 0; number < 2; ++number)
        queued += pool.submit(&good, 1, number) ? 1 : 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started < 2 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(started, 2) << "both workers hold a frame";
    for (uint64_t number = 2; number < 12; ++number)
        queued += pool.submit(number == 5 ? &bad : &good, 1, number) ? 1 : 0;
    // Two workers hold a frame each and the queue its bound of 6: frames 8 to 11 are dropped.
    EXPECT_EQ(queued, 8);
    EXPECT_EQ(pool.dropped(), 4u);
    EXPECT_EQ(pool.behind(), 8u);
    hold = false;
    const std::vector<std::string> first = pool.drain();
    EXPECT_EQ(first, (std::vector<std::string>{"frame 0", "frame 1", "frame 2", "frame 3", "frame 4"}));
    try {
        pool.collect();
        ADD_FAILURE() << "the error of frame 5 did not come";
    } catch (const kavelo::CommandError& error) {
        EXPECT_STREQ(error.what(), "cannot write frame 5");
    }
    EXPECT_FALSE(pool.submit(&good, 1, 12));  // a failed pool takes no more
    EXPECT_EQ(pool.behind(), 0u);
}

// A worker's error drops the frames queued behind it: none of them is encoded, whatever the
// workers were doing when it came, and the files before it still come out first.
TEST(EncoderPool, FramesQueuedBehindAnErrorAreNeverEncoded)
{
    const struct {
        const char* name;
        unsigned workers;
        uint64_t failing;                 // the frame whose encoding fails
        std::vector<uint64_t> encoded;    // the frames the workers took, in frame order
        std::vector<std::string> before;  // the files reported before the error
    } rows[] = {
        {"one worker, the first frame fails", 1, 0, {0}, {}},
        {"one worker, the second frame fails", 1, 1, {0, 1}, {"frame 0"}},
        // The first frame ends only once the error has dropped the queue (1 frame behind).
        {"two workers, the second frame fails while the first is encoded", 2, 1, {0, 1}, {"frame 0"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::mutex mutex;
        std::vector<uint64_t> encoded;
        std::atomic<bool> hold{true};
        std::atomic<unsigned> started{0};
        std::atomic<kavelo::EncoderPool*> self{nullptr};
        {
            kavelo::EncoderPool pool(row.workers, [&](const kavelo::EncoderPool::Frame&, uint64_t number, size_t) {
                {
                    const std::lock_guard<std::mutex> lock(mutex);
                    encoded.push_back(number);
                }
                ++started;
                // Frames before the failing one wait until the frames behind are queued, and
                // with a second worker, until that one's error has dropped them.
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                const auto waits = [&] { return hold || (row.workers > 1 && self.load()->behind() != 1); };
                while (number < row.failing && waits() && std::chrono::steady_clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (number == row.failing) {
                    while (hold && std::chrono::steady_clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    throw kavelo::CommandError(1, "cannot write frame " + std::to_string(number));
                }
                return "frame " + std::to_string(number);
            });
            self = &pool;
            const uint8_t byte = 0;
            for (uint64_t number = 0; number < row.workers; ++number)
                ASSERT_TRUE(pool.submit(&byte, 1, number));
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (started < row.workers && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            for (uint64_t number = row.workers; number < row.workers + 3; ++number)
                ASSERT_TRUE(pool.submit(&byte, 1, number));
            hold = false;

            // The files before the error, then the error, then nothing more.
            std::vector<std::string> files;
            bool failed = false;
            for (int call = 0; call < 3 && !failed; ++call) {
                try {
                    for (std::string& file : pool.drain())
                        files.push_back(std::move(file));
                } catch (const kavelo::CommandError&) {
                    failed = true;
                }
            }
            EXPECT_EQ(files, row.before);
            EXPECT_TRUE(failed);
            EXPECT_EQ(pool.drain(), std::vector<std::string>{});
            EXPECT_EQ(pool.behind(), 0u);
        }
        // Two workers take their first frames at once, and either can be the first to start.
        std::sort(encoded.begin(), encoded.end());
        EXPECT_EQ(encoded, row.encoded);
    }
}

// Destroyed with frames queued and a worker busy: the queued ones are dropped, the busy one ends,
// every worker is joined (the test ends at all). The busy frame ends only once the destructor has
// dropped the queued ones (the pool, still whole while it joins its workers, has 1 frame behind).
TEST(EncoderPool, EndsWithFramesStillQueued)
{
    std::vector<uint64_t> written;  // by the one worker, read once it is joined
    std::atomic<bool> busy{false};
    std::atomic<bool> queued{false};
    std::atomic<kavelo::EncoderPool*> self{nullptr};
    {
        kavelo::EncoderPool pool(1, [&](const kavelo::EncoderPool::Frame&, uint64_t number, size_t) {
            busy = true;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!(queued && self.load()->behind() == 1) && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            written.push_back(number);
            return std::string("x");
        });
        self = &pool;
        const uint8_t byte = 0;
        for (uint64_t number = 0; number < 3; ++number)
            EXPECT_TRUE(pool.submit(&byte, 1, number));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!busy && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(pool.behind(), 3u);
        queued = true;
    }
    EXPECT_EQ(written, std::vector<uint64_t>{0});
}

// The workers carry the name top -H, ps -L and gdb show for them.
TEST(EncoderPool, NamesItsWorkers)
{
    std::atomic<int> busy{0};
    std::atomic<bool> hold{true};
    std::vector<std::string> names;
    {
        kavelo::EncoderPool pool(2, [&](const kavelo::EncoderPool::Frame&, uint64_t, size_t) {
            ++busy;
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (hold && std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::string();
        });
        const uint8_t byte = 0;
        EXPECT_TRUE(pool.submit(&byte, 1, 0));
        EXPECT_TRUE(pool.submit(&byte, 1, 1));
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (busy < 2 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            const std::string name = Slurp(task.path().string() + "/comm");
            if (name.rfind("kv-", 0) == 0)
                names.push_back(name);
        }
        hold = false;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"kv-encode\n", "kv-encode\n"}));
}

TEST(CaptureStatusLine, ShowsTheEncodersFigures)
{
    using kavelo::CaptureStatusLine;
    struct Case {
        std::optional<CaptureStatusLine::Encoder> encoder;
        const char* text;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "frames 90  fps 30.0  dropped 0  18.4 MB/s"},
        {CaptureStatusLine::Encoder{0, 2}, "frames 90  fps 30.0  dropped 0  18.4 MB/s  dropped by kavelo 0  behind 2"},
        {CaptureStatusLine::Encoder{17, 12},
         "frames 90  fps 30.0  dropped 0  18.4 MB/s  dropped by kavelo 17  behind 12"},
    };
    for (const Case& row : cases)
        EXPECT_EQ(CaptureStatusLine::Text({90, 29.97, 18.41}, uint64_t{0}, row.encoder), row.text);
}

TEST(KaveloEncodersDocs, EveryJsonKeyIsDocumented)
{
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kEncoderKeys}), ::testing::IsEmpty());
}

}  // namespace kavelo_encoders
}  // namespace
