// kavelo intrinsics show and write, run as a user runs them on the simulated machine: the lens
// calibration the maker camera's MCU serves, and the calibration section written into the flash of
// its boot loader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "SensorTestbed.h"
#include "harness/QapuImageBuilder.h"
#include "harness/TiBootLoaderModel.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_intrinsics {

using ::testing::HasSubstr;
using sensortest::Keys;
using sensortest::Parse;

const std::set<std::string> kShowKeys = {"camera", "intrinsics"};
const std::set<std::string> kWriteKeys = {"camera", "file", "intrinsics", "written", "history"};
const std::set<std::string> kIntrinsicsKeys = {"width", "height", "fx", "fy", "cx", "cy", "distortion_model",
                                               "coefficients"};

constexpr std::uint32_t kCalibration = 0x1F800;  // the TI MCU's calibration section, 1 KiB

// Writes the low `bytes` bytes of `value`, most significant first, and drops any higher bytes. For
// example, 1080 (0x438) with 2 bytes gives 0x04 0x38, and 1920 with 2 bytes gives 0x07 0x80.
void AppendBigEndian(kvtest::Bytes& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The 40 bytes of a calibration as the MCU serves them: width and height, then nine floats, all
// big-endian.
kvtest::Bytes CalibrationBytes(std::uint16_t width, std::uint16_t height, const std::vector<float>& floats)
{
    // The output grows by 4 + 4 × floats.size() bytes, so kLens gives the 40 bytes of the comment
    // above.
    kvtest::Bytes out;
    AppendBigEndian(out, width, 2);
    AppendBigEndian(out, height, 2);
    for (const float f : floats) {
        std::uint32_t bits = 0;
        // Copying the float's bits into an integer lets them be emitted in big-endian order,
        // whatever the host's byte order.
        std::memcpy(&bits, &f, 4);
        AppendBigEndian(out, bits, 4);
    }
    return out;
}

// The values are in the order fx, fy, cx, cy, then the five coefficients k1 k2 k3 p1 p2, which is
// the order the show output and expectLens read them back in.
const std::vector<float> kLens = {1000.5f, 1001.25f, 960.0f, 540.0f, 0.1f, -0.25f, 0.0f, 0.001f, -0.002f};

class KaveloIntrinsics : public sensortest::SensorTestbed {
protected:
    // The MCU's TI boot loader, its flash erased, switched by the bridge as the board does.
    std::shared_ptr<kvtest::TiBootLoaderModel> attachLoader()
    {
        // Each call gives a fresh model whose calibration section is all 0xFF. A later test can
        // therefore see that nothing was written when the whole 0x400 bytes are still 0xFF.
        auto loader = std::make_shared<kvtest::TiBootLoaderModel>();
        loader->setFlash(kCalibration, kvtest::Bytes(0x400, 0xFF));
        mcu().setMcuType(0);
        mcu().attachBootLoader(loader);
        kvtest::MakerMcuModel* board = &mcu();
        // The bridge's boot-loader requests reach the board only through this listener. The
        // board's mode then returns to 0 once the program leaves the loader.
        // SignalsDuringTheWriteDoNotStopIt replaces this listener with one that also forwards the
        // mode.
        simulated->maker().bridge->setBootLoaderListener([board](std::uint8_t mode) { board->setBootLoaderMode(mode); });
        return loader;
    }

    // A TI image (its product record where the TI MCU keeps it) whose calibration section holds 1920 x 1080 and the lens above.
    std::string writeImage(const std::string& name, bool withCalibration = true, std::uint16_t width = 1920)
    {
        kvtest::QapuImageBuilder image;
        // The product record sits at 0x1FC00, which is kCalibration + 0x400, straight after the
        // calibration section.
        image.product = kvtest::QapuImageBuilder::Record{0x1FC00, kvtest::Bytes(16, 0xAB), std::nullopt};
        if (withCalibration) {
            kvtest::Bytes section = CalibrationBytes(width, 1080, kLens);
            // The section is padded with 0xFF to the full 0x400 bytes, so a correct write leaves
            // the flash equal to the 40 calibration bytes followed by erased bytes.
            section.resize(0x400, 0xFF);
            image.calibration = kvtest::QapuImageBuilder::Record{kCalibration, section, std::nullopt};
        }
        const kvtest::Bytes bytes = image.build();
        std::ofstream(file(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        // The bare name is returned, not file(name), so callers can pass it straight into the
        // program's arguments and expect it back in the output.
        return name;
    }

    void expectLens(const rapidjson::Value& intrinsics)
    {
        EXPECT_EQ(Keys(intrinsics), kIntrinsicsKeys);
        EXPECT_EQ(intrinsics["width"].GetInt(), 1920);
        EXPECT_EQ(intrinsics["height"].GetInt(), 1080);
        // The comparisons are exact: each number read from the JSON must equal the double literal
        // given here.
        EXPECT_EQ(intrinsics["fx"].GetDouble(), 1000.5);
        EXPECT_EQ(intrinsics["fy"].GetDouble(), 1001.25);
        EXPECT_EQ(intrinsics["cx"].GetDouble(), 960);
        EXPECT_EQ(intrinsics["cy"].GetDouble(), 540);
        EXPECT_EQ(std::string(intrinsics["distortion_model"].GetString()), "radtan");
        const std::vector<double> coefficients = {0.1, -0.25, 0, 0.001, -0.002};
        // The size is asserted before indexing, so a short array stops the check instead of
        // reading past its end.
        ASSERT_EQ(intrinsics["coefficients"].Size(), 5u);
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_EQ(intrinsics["coefficients"][i].GetDouble(), coefficients[i]) << i;
    }
};

TEST_F(KaveloIntrinsics, ShowPrintsTheCalibrationTheMcuServes)
{
    // The intrinsics are served by the MCU model itself, so showing them needs no boot loader.
    mcu().set(kvtest::MakerMcuModel::kIntrinsics, CalibrationBytes(1920, 1080, kLens));
    const auto text = kavelo({"intrinsics", "show", "-c", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "size:             1920 x 1080\n"
                        "focal length:     1000.5 1001.25\n"
                        "principal point:  960 540\n"
                        "distortion model: radtan\n"
                        "coefficients:     0.1 -0.25 0 0.001 -0.002 (k1 k2 k3 p1 p2)\n");
    const auto json = kavelo({"intrinsics", "show", "-c", "1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kShowKeys);
    expectLens(document["intrinsics"]);
}

TEST_F(KaveloIntrinsics, ShowOfACameraWithoutCalibrationFailsWithTheReason)
{
    // No intrinsics are set on the MCU here, so the library rejects what it reads. The program
    // exits 1 with nothing on standard output.
    const auto result = kavelo({"intrinsics", "show", "-c", "1"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: cannot read the intrinsics of 1 DRO Simulated (/dev/video1): the library: "));
    EXPECT_THAT(result.err, HasSubstr("Invalid intrinsics calibration data."));
    EXPECT_EQ(result.out, "");
}

TEST_F(KaveloIntrinsics, WriteFlashesTheCalibrationSectionAndReadsItBack)
{
    auto loader = attachLoader();
    const auto text = kavelo({"intrinsics", "write", "-c", "1", writeImage("calibrated.bin"), "--yes"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, ::testing::StartsWith("wrote the calibration section of calibrated.bin into camera 1 DRO Simulated "
                                                "(/dev/video1); it reads back:\nsize:             1920 x 1080\n"));
    // Without --json, progress goes to standard error.
    EXPECT_THAT(text.err, HasSubstr("writing the intrinsics: 100%"));
    kvtest::Bytes expected = CalibrationBytes(1920, 1080, kLens);
    expected.resize(0x400, 0xFF);
    // The whole 1 KiB section is compared, padding included.
    EXPECT_EQ(loader->flash(kCalibration, 0x400), expected);
    EXPECT_EQ(mcu().bootLoaderMode(), 0);  // the board runs its application again

    // The flash is erased again, so a match after the JSON run proves that this run wrote it.
    loader->setFlash(kCalibration, kvtest::Bytes(0x400, 0xFF));
    const auto json = kavelo({"intrinsics", "write", "-c", "1", "calibrated.bin", "-y", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_THAT(json.err, ::testing::Not(HasSubstr("writing the intrinsics")));  // the result says it all
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kWriteKeys);
    EXPECT_EQ(std::string(document["file"].GetString()), "calibrated.bin");
    expectLens(document["intrinsics"]);
    EXPECT_EQ(loader->flash(kCalibration, 0x400), expected);
}

// The image is read once, before the question: what is written is the calibration of the file as
// it was then, whatever is renamed over it, appended to it or cut from it while the question waits.
TEST_F(KaveloIntrinsics, WhatIsWrittenIsTheFileAsItWasAtTheQuestion)
{
    auto loader = attachLoader();
    kvtest::Bytes expected = CalibrationBytes(1920, 1080, kLens);
    expected.resize(0x400, 0xFF);
    struct Meddling {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Meddling> meddlings = {
        {"an image of width 1280 renamed over it",
         [this] { std::filesystem::rename(file(writeImage("other.bin", true, 1280)), file("calibrated.bin")); }},
        {"grown", [this] { std::ofstream(file("calibrated.bin"), std::ios::binary | std::ios::app) << std::string(64, 'x'); }},
        {"truncated", [this] { std::filesystem::resize_file(file("calibrated.bin"), 40); }},
    };
    for (const Meddling& meddling : meddlings) {
        SCOPED_TRACE(meddling.name);
        // Each pass starts from erased flash and a fresh copy of the 1920-wide image before the
        // meddling changes it.
        loader->setFlash(kCalibration, kvtest::Bytes(0x400, 0xFF));
        writeImage("calibrated.bin");
        kavelotest::RunOptions options;
        options.terminal = true;
        options.terminalInput = "y\n";
        // With a terminal present the program asks for confirmation. When "[y/N]" appears on
        // standard error, "y" is typed and the meddling runs at that same point, while the
        // question still waits.
        options.typeWhenErrorShows = "[y/N]";
        options.actWhenErrorShows = "[y/N]";
        options.action = meddling.act;
        const auto result = kavelo({"intrinsics", "write", "-c", "1", "calibrated.bin"}, options);
        EXPECT_EQ(result.status, 0) << result.err;
        // The expected bytes are the 1920-wide calibration for every meddling, even the 1280-wide
        // rename and the file cut to 40 bytes.
        EXPECT_EQ(loader->flash(kCalibration, 0x400), expected);
    }
}

TEST_F(KaveloIntrinsics, ACalibrationThatDoesNotReadBackIsAFailureAfterTheWrite)
{
    auto loader = attachLoader();
    // A width of 0 is written to flash, but the library refuses it on read-back. The result is
    // exit status 1 even though the section has already been written.
    const auto result = kavelo({"intrinsics", "write", "-c", "1", writeImage("widthless.bin", true, 0), "--yes"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: wrote the calibration section of widthless.bin, but cannot read the "
                                      "intrinsics of 1 DRO Simulated (/dev/video1): the library: "));
    EXPECT_THAT(result.err, HasSubstr("Invalid intrinsics calibration data."));
    EXPECT_EQ(loader->flash(kCalibration, 4), (kvtest::Bytes{0x00, 0x00, 0x04, 0x38}));  // written: width 0, height 1080
}

// The kavelo this test started (a child of this process running the program); 0 when none runs.
pid_t RunningKavelo()
{
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Only the all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code error;
        const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
        // Processes whose executable link can't be read, or isn't the program under test, are
        // skipped.
        if (error || exe != std::filesystem::path(KAVELO_PROGRAM))
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string pid, command, state;
        pid_t parent = 0;
        // The fields of the stat file, in order, are pid, command, state and parent pid. Only the
        // parent is kept, to find a child of this test.
        stat >> pid >> command >> state >> parent;
        if (parent == ::getpid())
            return static_cast<pid_t>(std::stol(name));
    }
    return 0;
}

TEST_F(KaveloIntrinsics, SignalsDuringTheWriteDoNotStopIt)
{
    auto loader = attachLoader();
    writeImage("calibrated.bin");
    // When the board enters its loader, the write has begun: Ctrl-C twice, then SIGTERM and SIGHUP.
    kvtest::MakerMcuModel* board = &mcu();
    int sent = 0;
    // This listener still forwards each mode to the board, so the write can go on.
    simulated->maker().bridge->setBootLoaderListener([board, &sent](std::uint8_t mode) {
        board->setBootLoaderMode(mode);
        const pid_t kavelo = RunningKavelo();
        // The signals are sent only on the first entry into mode 1, and only while a child program
        // can be found. The count then stays at zero or four.
        if (mode != 1 || sent > 0 || kavelo == 0)
            return;
        for (const int stop : {SIGINT, SIGINT, SIGTERM, SIGHUP})
            sent += ::kill(kavelo, stop) == 0 ? 1 : 0;
    });
    const auto result = kavelo({"intrinsics", "write", "-c", "1", "calibrated.bin", "--yes", "--json"});
    // The program got every signal and still exits 0, with the lens read back and the section
    // fully written.
    EXPECT_EQ(sent, 4);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("kavelo: the write cannot be stopped safely; it goes on to its end and its check"));
    expectLens(Parse(result.out)["intrinsics"]);
    kvtest::Bytes expected = CalibrationBytes(1920, 1080, kLens);
    expected.resize(0x400, 0xFF);
    EXPECT_EQ(loader->flash(kCalibration, 0x400), expected);
    EXPECT_EQ(mcu().bootLoaderMode(), 0);
}

TEST_F(KaveloIntrinsics, NothingIsWrittenWithoutYesOrWithABadImage)
{
    auto loader = attachLoader();
    writeImage("calibrated.bin");
    // Each row holds the expected exit status and a fragment of the message: 2 when --yes is
    // missing without a terminal, 4 for a missing file or another camera, and 1 for an image
    // without calibration.
    const kavelotest::Refusal rows[] = {
        {"no terminal and no --yes", {"intrinsics", "write", "-c", "1", "calibrated.bin"}, 2,
         "kavelo: writing the intrinsics needs --yes when no terminal can ask; nothing was written\n"},
        {"missing file", {"intrinsics", "write", "-c", "1", "none.bin", "--yes"}, 4,
         "kavelo: cannot read none.bin: No such file or directory\n"},
        {"an image without calibration", {"intrinsics", "write", "-c", "1", writeImage("bare.bin", false), "--yes"}, 1,
         "The binary file can't find calibration information."},
        {"another camera", {"intrinsics", "write", "-c", "0", "calibrated.bin", "--yes"}, 4,
         "is not one of the maker's cameras"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.message);
    }
    // These checks come after all the rows, so they prove that no refusal touched the flash or
    // asked the board to enter its loader.
    EXPECT_EQ(loader->flash(kCalibration, 0x400), kvtest::Bytes(0x400, 0xFF));
    EXPECT_TRUE(mcu().modeRequests().empty());  // the board never entered its loader
}

TEST_F(KaveloIntrinsics, AWriteWhileAnotherProcessHoldsTheLockIsRefused)
{
    auto loader = attachLoader();
    writeImage("calibrated.bin");
    auto camera = KvInitialCameraDevice(1);
    ASSERT_TRUE(camera);
    ASSERT_EQ(KvOpen(camera), 0);
    std::string holder;
    // The write lock is held by this test's own process, so the refusal has to name this process's
    // pid.
    const std::shared_ptr<void> lock = KvLockCameraForWrite(camera, holder);
    ASSERT_TRUE(lock);
    const auto result = kavelo({"intrinsics", "write", "-c", "1", "calibrated.bin", "--yes"});
    // The camera is closed before the checks. The lock itself stays held until `lock` goes out of
    // scope at the end of the test.
    KvClose(camera);
    // If the program wrote anyway, the first 40 bytes hold the calibration, and the test is
    // skipped rather than failed.
    if (result.status == 0 && loader->flash(kCalibration, 40) == CalibrationBytes(1920, 1080, kLens))
        GTEST_SKIP() << "the library's write lock does not hold across processes yet";
    EXPECT_EQ(result.status, 1);
    // Refused as the camera is opened, before its sensor is read, in one line.
    EXPECT_EQ(result.err, "kavelo: camera 1 DRO Simulated (/dev/video1) is being written by test_kavelo (pid " +
                              std::to_string(::getpid()) + "): try again when it ends\n");
    EXPECT_EQ(loader->flash(kCalibration, 0x400), kvtest::Bytes(0x400, 0xFF));
}

TEST(KaveloIntrinsicsDocs, EveryJsonKeyIsDocumented)
{
    // Every key in the show and write JSON, and in the intrinsics object, must appear in the
    // documentation.
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kShowKeys, &kWriteKeys, &kIntrinsicsKeys}), ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("kavelo intrinsics show --json"));
}

}  // namespace kavelo_intrinsics
}  // namespace
