// kavelo capture as a user runs it on the simulated machine: the summary in text and JSON, each
// kind of file (the pictures checked pixel by pixel against the frame the camera sent), raw frames
// on standard output, the format string, outputs that cannot be written, and the signals.
//
// The fake camera writes each frame's sequence number into the frame, so every file shows which
// frame it holds.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "gstplugin/FakeFrame.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_capture {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using kavelotest::Keys;
using kavelotest::Lines;
using kavelotest::Slurp;

// Seed given to the fake camera through KVFAKE_DEFAULTS in the fixture and to
// kvfake::ExpectedFrame in every check, so the two must stay the same value or no frame compares
// equal.
constexpr uint32_t kSeed = 41;
// Size of one 640x480 YUY2 frame at two bytes per pixel, 614400 bytes; every raw, standard-output
// and conversion check uses it as the frame stride.
constexpr size_t kYuyvBytes = 640 * 480 * 2;
constexpr size_t kJpegBytes = 1280 * 720 / 4;  // the fake camera's MJPG payload

// The keys docs/kavelo.md documents for capture --json.
const std::set<std::string> kCaptureKeys = {"camera", "format",           "output",           "files",
                                            "frames", "kept_frames",      "corrupted_frames", "seconds",
                                            "fps",    "dropped_frames",   "bytes",
                                            "skipped_frames", "interrupted", "frame_interval_ms",
                                            "dropped_by_kavelo", "reconnections"};
// Keys of the nested interval object, checked only against the documentation by the last test.
const std::set<std::string> kCaptureIntervalKeys = {"min", "median", "max"};
const std::set<std::string> kCaptureCameraKeys = {"index", "name", "device_node"};
const std::set<std::string> kCaptureFormatKeys = {"index", "fourcc", "width", "height", "frame_rate"};
const std::set<std::string> kCaptureOutputKeys = {"kind", "pattern"};

// The sequence number in a file name made from "...-#...".
uint64_t NumberInName(const std::string& path)
{
    // Holds the captured digits; stays empty when the search fails, which the return below turns
    // into 0.
    std::smatch match;
    const std::string name = std::filesystem::path(path).filename().string();
    // Any run of six or more digits counts, so "f-000012.ppm" gives 12; a name without one fails
    // this expectation but lets the caller go on with 0.
    EXPECT_TRUE(std::regex_search(name, match, std::regex("([0-9]{6,})"))) << path;
    return match.empty() ? 0 : std::stoull(match[1].str());
}

// RGB of a YUY2 frame by the BT.601 (limited range) formulas, in floating point.
std::vector<uint8_t> ReferenceRgb(const std::vector<uint8_t>& yuyv, int width, int height)
{
    // Three bytes per pixel, laid out row by row like the decoded PPM and PNG pictures they are
    // compared with.
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    auto clamp = [](double v) { return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, v)))); };
    for (size_t pixel = 0; pixel < static_cast<size_t>(width) * height; ++pixel) {
        // Each pair of pixels shares four bytes Y0 U Y1 V, so pixel 5 reads the pair at byte 8 and
        // takes its second luma, pair[2], with that pair's U and V.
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

// Every channel within 2 of the reference: the conversion's integer rounding.
void ExpectPictureOfFrame(const std::vector<uint8_t>& rgb, uint64_t number)
{
    // The last argument false asks for the YUY2 payload; the MJPG checks pass true.
    const auto expected = ReferenceRgb(kvfake::ExpectedFrame(kYuyvBytes, number, kSeed, false), 640, 480);
    ASSERT_EQ(rgb.size(), expected.size());
    size_t off = 0;
    // Counts every channel, not just the first, so one stray pixel anywhere fails the frame.
    for (size_t i = 0; i < rgb.size(); ++i)
        off += std::abs(int(rgb[i]) - int(expected[i])) > 2 ? 1 : 0;
    EXPECT_EQ(off, 0u) << "channels off the reference in frame " << number;
}

// Decodes a PNG held in memory to packed RGB; on any libpng failure it returns an empty vector and
// leaves width and height untouched, so the callers' size assertions catch it.
std::vector<uint8_t> DecodePng(const std::string& bytes, int& width, int& height)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return {};
    // The format is set before PNG_IMAGE_SIZE so the buffer is sized for three channels whatever
    // the file stores.
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(image));
    // A row stride of 0 lets libpng use the packed row width, matching the layout ReferenceRgb
    // builds.
    if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr))
        return {};
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return rgb;
}

// Every test here runs kavelo on a simulated machine that offers only the UVC camera.
class KaveloCapture : public kavelotest::KaveloTestbed {
protected:
    KaveloCapture() : KaveloTestbed(Machine::UvcOnly)
    {
        // Makes the fake camera's v4l2src use kSeed, so the frames it sends are the ones
        // ExpectedFrame rebuilds.
        environment.push_back("KVFAKE_DEFAULTS=v4l2src, seed=(uint)" + std::to_string(kSeed));
    }
};

TEST_F(KaveloCapture, JsonHoldsTheDocumentedKeysAndEveryFileHoldsItsFrame)
{
    const auto result = kavelo({"capture", "-n", "3", "-o", "frame-#.raw", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    rapidjson::Document document;
    document.Parse(result.out.c_str());
    ASSERT_FALSE(document.HasParseError()) << result.out;
    EXPECT_EQ(Keys(document), kCaptureKeys);
    EXPECT_EQ(Keys(document["camera"]), kCaptureCameraKeys);
    EXPECT_EQ(Keys(document["format"]), kCaptureFormatKeys);
    EXPECT_EQ(Keys(document["output"]), kCaptureOutputKeys);
    EXPECT_STREQ(document["camera"]["name"].GetString(), "Simulated UVC Camera");
    EXPECT_STREQ(document["format"]["fourcc"].GetString(), "YUY2");
    EXPECT_EQ(document["format"]["width"].GetInt(), 640);
    EXPECT_STREQ(document["output"]["kind"].GetString(), "raw");
    EXPECT_STREQ(document["output"]["pattern"].GetString(), "frame-#.raw");
    EXPECT_EQ(document["frames"].GetInt(), 3);
    EXPECT_EQ(document["kept_frames"].GetInt(), 3);
    EXPECT_EQ(document["corrupted_frames"].GetInt(), 0);
    // Raw output stores each frame unchanged, so the byte count is exactly three frames.
    EXPECT_EQ(document["bytes"].GetUint64(), 3 * kYuyvBytes);
    ASSERT_TRUE(document["dropped_frames"].IsInt());
    EXPECT_GE(document["fps"].GetDouble(), 0.0);
    ASSERT_TRUE(document["files"].IsArray());
    ASSERT_EQ(document["files"].Size(), 3u);

    // The frames' own numbers: consecutive but for the dropped ones, and named after them.
    uint64_t first = 0;
    uint64_t last = 0;
    for (rapidjson::SizeType i = 0; i < 3; ++i) {
        const std::string name = document["files"][i].GetString();
        const std::string bytes = Slurp(file(name));
        ASSERT_EQ(bytes.size(), kYuyvBytes) << name;
        // The frame carries its own sequence number; it is checked against the number in the file
        // name and then used to rebuild the whole expected frame.
        const uint64_t number = kvfake::FrameNumberOf(reinterpret_cast<const uint8_t*>(bytes.data()), false);
        EXPECT_EQ(NumberInName(name), number);
        // A single # still expands to six digits, as the pattern requires.
        EXPECT_THAT(name, ::testing::MatchesRegex("frame-[0-9]{6}\\.raw"));
        EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) ==
                    kvfake::ExpectedFrame(kYuyvBytes, number, kSeed, false));
        (i == 0 ? first : last) = number;
    }
    // Three consecutive frames span two numbers, so any further gap is frames dropped: first 10
    // and last 14 mean 2 dropped. The loop above stores the first file's number in first and
    // leaves the third's in last.
    EXPECT_EQ(static_cast<int64_t>(last - first - 2), document["dropped_frames"].GetInt64());
}

TEST_F(KaveloCapture, TextNamesEachFileThenTheSummary)
{
    // Four frames with every second one kept give two PPM files; three # marks still expand to six
    // digits.
    const auto result = kavelo({"capture", "-c", "0", "-n", "4", "--every", "2", "-o", "f-###.ppm"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto lines = Lines(result.out);
    // Two file lines followed by six summary lines.
    ASSERT_EQ(lines.size(), 8u) << result.out;
    for (int i = 0; i < 2; ++i) {
        EXPECT_THAT(lines[i], ::testing::MatchesRegex("f-[0-9]{6}\\.ppm"));
        EXPECT_TRUE(std::filesystem::exists(file(lines[i])));
    }
    // The count shows frames received and, in parentheses, frames kept after --every.
    EXPECT_EQ(lines[2], "frames:  4 (2 kept)");
    EXPECT_THAT(lines[3], StartsWith("seconds: "));
    EXPECT_THAT(lines[4], StartsWith("fps:     "));
    EXPECT_THAT(lines[5], ::testing::MatchesRegex("dropped: [0-9]+"));
    // Each 640x480 PPM is its 15-byte header "P6\n640 480\n255\n" plus three bytes per pixel: 2 *
    // 921615 = 1843230.
    EXPECT_EQ(lines[6], "bytes:   " + std::to_string(2 * (640 * 480 * 3 + 15)));
    EXPECT_THAT(lines[7], ::testing::MatchesRegex("interval: min [0-9.]+ ms, median [0-9.]+ ms, max [0-9.]+ ms"));
    // A normal run writes no "kavelo:" message to standard error.
    EXPECT_THAT(result.err, Not(HasSubstr("kavelo:")));
}

TEST_F(KaveloCapture, EachExtensionGivesItsFile)
{
    {
        SCOPED_TRACE(".ppm: YUY2 converted to RGB");
        // Without -n a single frame is taken, as the one-entry files array below confirms.
        const auto result = kavelo({"capture", "-o", "shot.ppm", "--json"});
        ASSERT_EQ(result.status, 0) << result.err;
        const std::string bytes = Slurp(file("shot.ppm"));
        const std::string header = "P6\n640 480\n255\n";
        ASSERT_EQ(bytes.size(), header.size() + 640 * 480 * 3);
        ASSERT_EQ(bytes.substr(0, header.size()), header);
        const std::vector<uint8_t> rgb(bytes.begin() + header.size(), bytes.end());
        rapidjson::Document document;
        document.Parse(result.out.c_str());
        ASSERT_TRUE(document.IsObject());
        EXPECT_EQ(document["files"].Size(), 1u);
        // Which frame it holds is not in its name: find it among the first frames.
        const std::string raw = Slurp(file("shot.ppm"));
        bool matched = false;
        // Only the first 64 channels, about 21 pixels, are tried against each of the first 200
        // frames to find the candidate cheaply; the match is then checked over the whole picture.
        for (uint64_t n = 0; n < 200 && !matched; ++n) {
            const auto expected = ReferenceRgb(kvfake::ExpectedFrame(kYuyvBytes, n, kSeed, false), 640, 480);
            matched = std::equal(expected.begin(), expected.begin() + 64, rgb.begin(),
                                 [](uint8_t a, uint8_t b) { return std::abs(int(a) - int(b)) <= 2; });
            if (matched)
                ExpectPictureOfFrame(rgb, n);
        }
        EXPECT_TRUE(matched);
    }
    {
        SCOPED_TRACE(".png: YUY2 converted to RGB");
        const auto result = kavelo({"capture", "-n", "2", "-o", "p-#.png", "--json"});
        ASSERT_EQ(result.status, 0) << result.err;
        rapidjson::Document document;
        document.Parse(result.out.c_str());
        ASSERT_TRUE(document.IsObject());
        ASSERT_EQ(document["files"].Size(), 2u);
        for (const auto& name : document["files"].GetArray()) {
            int width = 0;
            int height = 0;
            // A failed decode leaves width at 0, so the next assertion stops the check before
            // comparing an empty picture.
            const auto rgb = DecodePng(Slurp(file(name.GetString())), width, height);
            ASSERT_EQ(width, 640);
            ASSERT_EQ(height, 480);
            // A converted picture keeps its frame's number only in its file name, which picks the
            // reference frame.
            ExpectPictureOfFrame(rgb, NumberInName(name.GetString()));
        }
    }
    {
        SCOPED_TRACE(".jpg: MJPG as delivered");
        // MJPG frames are written to .jpg files as the camera delivered them, so each must equal
        // the expected compressed payload byte for byte.
        const auto result = kavelo({"capture", "--format", "MJPG:1280x720", "-n", "2", "-o", "j-#.jpg"});
        ASSERT_EQ(result.status, 0) << result.err;
        const auto lines = Lines(result.out);
        // The file names come first in the text output, before the summary lines.
        ASSERT_GE(lines.size(), 2u);
        for (int i = 0; i < 2; ++i) {
            const std::string bytes = Slurp(file(lines[i]));
            ASSERT_EQ(bytes.size(), kJpegBytes) << lines[i];
            const uint64_t number = kvfake::FrameNumberOf(reinterpret_cast<const uint8_t*>(bytes.data()), true);
            EXPECT_EQ(NumberInName(lines[i]), number);
            EXPECT_TRUE(std::vector<uint8_t>(bytes.begin(), bytes.end()) ==
                        kvfake::ExpectedFrame(kJpegBytes, number, kSeed, true));
        }
    }
    {
        SCOPED_TRACE(".raw without #: the frames one after the other in one file");
        const auto result = kavelo({"capture", "-n", "3", "-o", "all.raw"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(Lines(result.out).front(), "all.raw");
        const std::string bytes = Slurp(file("all.raw"));
        // Without # every frame is appended to the one file, three frames end to end.
        ASSERT_EQ(bytes.size(), 3 * kYuyvBytes);
        const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
        // The first frame's number is below the third's, so the frames were appended in the order
        // received.
        EXPECT_LT(kvfake::FrameNumberOf(data, false), kvfake::FrameNumberOf(data + 2 * kYuyvBytes, false));
    }
}

// Frames without a picture conversion are saved raw, under the pattern's name ending in .raw.
TEST_F(KaveloCapture, FormatsWithoutAConversionAreSavedRawWithALineSayingSo)
{
    struct Row {
        std::vector<std::string> arguments;
        std::string file;
        std::string line;
        size_t size;
    };
    // Index 3 selects the MJPG mode in the camera's list, so both rows end as raw MJPG saved under
    // the pattern with .raw in place of the extension.
    const std::vector<Row> rows = {
        {{"--format", "MJPG:1280x720@30", "-o", "m.png"}, "m.raw",
         "kavelo: MJPG frames have no conversion to png: saved raw as m.raw\n", kJpegBytes},
        {{"--format", "3", "-o", "m.ppm"}, "m.raw", "kavelo: MJPG frames have no conversion to ppm: saved raw as m.raw\n",
         kJpegBytes},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::vector<std::string> arguments = {"capture"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.line));
        // The first output line names the file actually written, not the one requested.
        EXPECT_EQ(Lines(result.out).front(), row.file);
        EXPECT_EQ(Slurp(file(row.file)).size(), row.size);
    }
}

TEST_F(KaveloCapture, DashWritesTheRawFramesToStandardOutputAndNothingElse)
{
    const auto result = kavelo({"capture", "-n", "3", "-o", "-"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Standard output carries exactly the frame bytes; any text line there would change this size.
    ASSERT_EQ(result.out.size(), 3 * kYuyvBytes);
    const auto* data = reinterpret_cast<const uint8_t*>(result.out.data());
    for (size_t i = 0; i < 3; ++i) {
        // Each frame is checked at its own offset against the frame rebuilt from the number it
        // carries.
        const uint64_t number = kvfake::FrameNumberOf(data + i * kYuyvBytes, false);
        EXPECT_TRUE(std::equal(data + i * kYuyvBytes, data + (i + 1) * kYuyvBytes,
                               kvfake::ExpectedFrame(kYuyvBytes, number, kSeed, false).begin()));
    }
    // With standard output taken by the frames, the summary goes to standard error.
    EXPECT_THAT(result.err, HasSubstr("frames:  3 (3 kept)"));

    const auto both = kavelo({"capture", "-o", "-", "--json"});
    // JSON and raw frames would share standard output, so the pair is refused with the usage
    // status.
    EXPECT_EQ(both.status, 2);
    EXPECT_THAT(both.err, HasSubstr("kavelo: -o - writes the frames to standard output"));
}

TEST_F(KaveloCapture, UsageAndRefusals)
{
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string line;
    };
    // Status 2 marks text kavelo refuses to read or a combination it does not allow; status 4
    // marks a well-formed format the camera does not offer.
    const std::vector<Row> rows = {
        {{"--format", "YUY2"}, 2, "kavelo: malformed format \"YUY2\""},
        {{"--format", "YUY2:640"}, 2, "kavelo: malformed format \"YUY2:640\""},
        {{"--format", "XXXXX:640x480"}, 2, "kavelo: malformed format \"XXXXX:640x480\""},
        // Any four characters name a fourcc: one the camera lacks is no malformed text.
        {{"--format", "XXXX:640x480"}, 4, "kavelo: the camera has no format \"XXXX:640x480\""},
        {{"--format", "YUY2:640x480@"}, 2, "kavelo: malformed format"},
        {{"--format", "YUY2:0x480"}, 2, "kavelo: malformed format"},
        {{"--format", "YUY2:-640x480"}, 2, "kavelo: malformed format"},
        {{"--format", "YUY2:640x480@30x"}, 2, "kavelo: malformed format"},
        {{"--format", "-1"}, 2, "kavelo: "},
        {{"-n", "-1"}, 2, "kavelo: "},
        {{"-n", "two"}, 2, "kavelo: "},
        {{"--every", "0"}, 2, "kavelo: "},
        {{"--duration", "0"}, 2, "kavelo: "},
        {{"--png-level", "10"}, 2, "kavelo: "},
        {{"-n", "2", "-o", "same.png"}, 2, "kavelo: a png file holds one frame: put # in \"same.png\""},
        {{"--duration", "1", "-o", "same.ppm"}, 2, "kavelo: a ppm file holds one frame"},
        {{"--format", "YUY2:1920x1080"}, 4, "kavelo: the camera has no format \"YUY2:1920x1080\"; it offers: 0 "
                                            "YUY2:640x480@30, 1 YUY2:640x480@15, 2 YUY2:320x240@30, 3 MJPG:1280x720@30"},
        {{"--format", "YUY2:320x240@15"}, 4, "kavelo: the camera has no format"},
        {{"--format", "9"}, 4, "kavelo: the camera has no format \"9\""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        std::vector<std::string> arguments = {"capture"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.line));
        // A refused run writes nothing to standard output in text mode.
        EXPECT_EQ(result.out, "");
        // The same arguments are run again with --json, which must report the same status as an
        // error object on standard output.
        arguments.push_back("--json");
        const auto json = kavelo(arguments);
        EXPECT_EQ(json.status, row.status);
        EXPECT_THAT(json.out, StartsWith("{\n  \"error\": {\n    \"exit\": " + std::to_string(row.status)));
    }
    // None of the refused runs, text or JSON, created a file in the test folder.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

// An output that cannot be written fails with status 1 and names the file, without waiting on a
// FIFO that has no reader.
TEST_F(KaveloCapture, OutputsThatCannotBeWrittenFailNamingTheFile)
{
    // A FIFO with no process reading it: kavelo must fail on it rather than block waiting for a
    // reader.
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(file("folder"));
    struct Row {
        std::string output;
        std::string line;
    };
    // The first row matches only up to the expanded #, since the number in the name is not known
    // beforehand.
    const std::vector<Row> rows = {
        {file("no/such/folder/f-#.raw"), "kavelo: cannot write " + file("no/such/folder/f-") },
        {file("folder"), "kavelo: cannot write " + file("folder") + ": Is a directory"},
        {file("fifo"), "kavelo: cannot write " + file("fifo") + ": No such device or address"},
        {"/dev/full", "kavelo: cannot write /dev/full: No space left on device"},
    };
    // The simulated machine's /dev is the test bed's: the real full device is made there.
    const bool fullDevice =
        ::mknod((bed.rootDir() + "/dev/full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        // mknod fails without the right to create device nodes, and then the /dev/full row is
        // skipped.
        if (row.output == "/dev/full" && !fullDevice)
            continue;  // needs root
        const auto start = std::chrono::steady_clock::now();
        kavelotest::RunOptions options;
        // The run's own limit is 30 seconds; the 20-second check below fails a run that waited
        // long before failing.
        options.timeout = std::chrono::seconds(30);
        const auto result = kavelo({"capture", "-n", "2", "-o", row.output}, options);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.line));
        EXPECT_EQ(result.out, "");
        // Well under the timeout, so a run that blocked on the FIFO and was cut off by the timeout
        // still fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    }
}

// Ctrl-C (and SIGTERM) while frames are being written: the stream stops, the camera closes,
// every file reported is whole, and the status is 130.
TEST_F(KaveloCapture, AnInterruptionLeavesEveryReportedFileWhole)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        kavelotest::RunOptions options;
        options.signalToSend = signal;
        // The signal goes only after three lines of output, so at least three file names have been
        // reported by then.
        options.signalAfterLines = 3;
        options.timeout = std::chrono::seconds(30);
        const std::string prefix = signal == SIGINT ? "sigint" : "sigterm";
        // Small frames and a bound: a signal that never comes leaves no flood of files behind.
        const auto result = kavelo({"capture", "--format", "YUY2:320x240", "-n", "300", "-o", prefix + "-#.ppm"},
                                   options);
        // 130 is 128 plus SIGINT's number; kavelo exits with it for SIGTERM too.
        EXPECT_EQ(result.status, 130) << result.err;
        // A signal of 0 means kavelo exited by itself rather than being killed by the signal.
        EXPECT_EQ(result.signal, 0);
        EXPECT_THAT(result.err, HasSubstr("kavelo: interrupted\n"));
        const auto lines = Lines(result.out);
        size_t files = 0;
        for (const std::string& line : lines) {
            // Only output lines that start with the prefix are file names; the summary lines are
            // skipped.
            if (line.rfind(prefix, 0) != 0)
                continue;
            ++files;
            // Each 320x240 PPM is its 15-byte header plus three bytes per pixel; a file cut short
            // by the signal would be smaller.
            EXPECT_EQ(Slurp(file(line)).size(), 320 * 240 * 3 + 15u) << line;
        }
        EXPECT_GE(files, 3u);
        // Nothing else was left: each file in the folder was reported.
        size_t present = 0;
        // Counts files in the folder with this signal's prefix, so a half-written file left
        // unreported makes the counts differ.
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            present += entry.path().filename().string().rfind(prefix, 0) == 0 ? 1 : 0;
        EXPECT_EQ(present, files);
        // The summary is still printed after the interruption.
        EXPECT_THAT(result.out, HasSubstr("frames:  "));
    }
}

// The reader of `capture -o -` goes away: the capture ends quietly, as a program ended by SIGPIPE.
TEST_F(KaveloCapture, AClosedStandardOutputEndsTheRawStreamQuietly)
{
    kavelotest::RunOptions options;
    // The run starts with its standard output already closed, so the first frame written meets a
    // reader that is gone.
    options.closedOutput = true;
    const auto result = kavelo({"capture", "-n", "0", "-o", "-"}, options);
    // 141 is 128 plus SIGPIPE's number, the status the shell shows for a program SIGPIPE ended,
    // yet signal 0 below shows kavelo exited itself.
    EXPECT_EQ(result.status, 141);
    EXPECT_EQ(result.signal, 0);
    // The quiet end means no "kavelo:" message on standard error.
    EXPECT_THAT(result.err, Not(HasSubstr("kavelo:")));
}

TEST(KaveloCaptureDocs, EveryJsonKeyIsDocumented)
{
    // Gathers every key of the capture JSON and its nested objects that the documentation lacks,
    // and the list must come back empty.
    const auto undocumented =
        kavelotest::UndocumentedKeys({&kCaptureKeys, &kCaptureCameraKeys, &kCaptureFormatKeys, &kCaptureOutputKeys,
                                      &kCaptureIntervalKeys});
    EXPECT_THAT(undocumented, ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    // The documentation must also keep the section heading for capture's JSON output.
    EXPECT_THAT(docs, HasSubstr("### `kavelo capture --json`"));
}

}  // namespace kavelo_capture
}  // namespace
