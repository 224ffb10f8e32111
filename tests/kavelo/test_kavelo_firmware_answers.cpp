// The answers of the firmware writes with --json, on every road: once the plan is made the answer
// is one document of the same keys whatever becomes of the write (done, failed, skipped as already
// there, refused), the history's result in it, `error` when the status is not 0 and `skipped` when
// nothing was written on a status of 0; a refusal before the plan is {"error": ...} alone. The
// plan's change line says when an image of the device's own version is not written.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "FirmwareMachineTestbed.h"
#include "KaveloRun.h"
#include "KaveloTestbed.h"
#include "demo/FirmwareImages.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "harness/BuildTree.h"
#include "harness/QapuImageBuilder.h"
#include "harness/TiBootLoaderModel.h"

namespace {
namespace kavelo_firmware_answers {

using ::testing::HasSubstr;
using kavelotest::Keys;
using kvtest::Bytes;
using kvtest::FirmwareImages;
using kvtest::FirmwareSamples;
using Device = kvtest::SimulatedFirmwareMachine::Device;
using Machine = kvtest::SimulatedFirmwareMachine;

// The keys of every firmware write's document once its plan is made; `error` beside them when the
// status is not 0.
const std::set<std::string> kPlannedKeys = {"camera",  "device",   "what",   "road",    "road_description",
                                            "locked",  "target",   "version_before", "change", "image",
                                            "version_after", "verified", "estimate_seconds", "seconds",
                                            "dry_run", "written",  "history", "skipped"};

std::set<std::string> WithError()
{
    std::set<std::string> keys = kPlannedKeys;
    keys.insert("error");
    return keys;
}

std::string SamplePath(const std::string& road)
{
    return std::string(KAVELO_SAMPLES) + "/" + FirmwareSamples::find(road).file;
}

std::string Text(const rapidjson::Value& value)
{
    return value.IsString() ? value.GetString() : "<not a string>";
}

// Exactly one document on standard output, and nothing after it.
rapidjson::Document OneDocument(const std::string& out)
{
    rapidjson::StringStream stream(out.c_str());
    rapidjson::Document document;
    document.ParseStream<rapidjson::kParseStopWhenDoneFlag>(stream);
    EXPECT_FALSE(document.HasParseError()) << out;
    EXPECT_TRUE(document.IsObject()) << out;
    EXPECT_EQ(out.find_first_not_of(" \n", stream.Tell()), std::string::npos) << "one document: " << out;
    return document;
}

class KaveloFirmwareAnswers : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloFirmwareAnswers() : FirmwareMachineTestbed("kavelo-firmware-answers") {}

    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments, kavelotest::RunOptions options = {})
    {
        auto result = runOnMachine(arguments, std::move(options));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    std::string write(const std::string& name, const Bytes& bytes)
    {
        const std::string path = folder + "/" + name;
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }
};

// A write that fails part way: the document has the keys of a done write, says nothing was
// written or checked, gives the history's "failed" and the error, whose message is the line on
// standard error; the status is 1.
TEST_F(KaveloFirmwareAnswers, AFailedWriteAnswersWithTheKeysOfADoneOneAndTheError)
{
    struct Row {
        const char* road;
        Device device;
        std::size_t bytes;  // the device leaves after these bytes of write data
        std::vector<std::string> arguments;
        const char* says;   // the start of the error's message
    };
    const std::string mcu = SamplePath("mcu-ti");
    const std::vector<Row> rows = {
        {"mcu-usb", Device::TiCamera, 2048, {"firmware", "upgrade", mcu, "-c", "1"},
         "the write of MCU firmware to camera 1 DRO Simulated (/dev/video1) failed: "},
        {"mcu-i2c", Device::MipiBoard, 2048, {"firmware", "upgrade", mcu, "--i2c", "4", "--subdev", Machine::kMipiSubdev},
         "the write of MCU firmware to the board on I2C bus 4 (/dev/v4l-subdev0) failed: "},
        {"qapo-boot-data", Device::QapoCamera, 4096, {"firmware", "upgrade", SamplePath("qapo-bootdata"), "-c", "3"},
         "the write of boot data to camera 3 DRA Simulated (/dev/video3) failed: "},
        {"bridge", Device::Fx20, 40000, {"firmware", "upgrade", SamplePath("fx20"), "--bridge", Machine::kFx20Port},
         "the bridge firmware write failed: "},
        {"mcu-usb", Device::TiCamera, 16, {"firmware", "product-info", SamplePath("product-info-ti"), "-c", "1"},
         "the write of product information to camera 1 DRO Simulated (/dev/video1) failed: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.road);
        machine->vanishMidWrite(row.device, row.bytes);
        std::vector<std::string> command = row.arguments;
        command.insert(command.end(), {"--yes", "--json"});
        const auto result = kavelo(command);
        EXPECT_EQ(result.status, 1) << result.err;
        const rapidjson::Document document = OneDocument(result.out);
        ASSERT_TRUE(document.IsObject());
        EXPECT_EQ(Keys(document), WithError());
        EXPECT_EQ(Text(document["road"]), row.road);
        EXPECT_FALSE(document["written"].GetBool());
        EXPECT_TRUE(document["verified"].IsNull());
        EXPECT_TRUE(document["version_after"].IsNull());
        EXPECT_TRUE(document["skipped"].IsNull());
        EXPECT_EQ(Text(document["history"]), "failed");
        EXPECT_EQ(document["error"]["exit"].GetInt(), 1);
        const std::string message = Text(document["error"]["message"]);
        EXPECT_EQ(message.rfind(row.says, 0), 0u) << message;
        // The line on standard error is the message, once.
        EXPECT_THAT(result.err, HasSubstr("\nkavelo: " + message + "\n"));
        EXPECT_EQ(result.err.find("kavelo: " + message), result.err.rfind("kavelo: " + message));
        machine->reconnect(row.device);
        machine->powerCycle(row.device);
    }
}

// The image of the device's own version: not written, status 0, and the answer says why; the
// plan's change line says so before. With --allow-reinstall the line and the answer are a write's.
TEST_F(KaveloFirmwareAnswers, TheSameVersionSaysWhyNothingWasWritten)
{
    struct Row {
        const char* road;
        std::vector<std::string> arguments;  // after the image
        Bytes image;
        const char* version;
    };
    const std::vector<Row> rows = {
        {"mcu-usb", {"-c", "1"},
         FirmwareImages::mcuImage(kvtest::McuKind::Ti, Machine::mcuVersion(), FirmwareSamples::kTiProduct),
         "24.07.01.01"},
        {"mcu-usb", {"-c", "2"},
         FirmwareImages::mcuImage(kvtest::McuKind::Nxp, Machine::mcuVersion(), FirmwareSamples::kNxpProduct),
         "24.07.01.01"},
        {"mcu-i2c", {"--i2c", "4", "--subdev", Machine::kMipiSubdev},
         FirmwareImages::mcuImage(kvtest::McuKind::Ti, Machine::mcuVersion(), FirmwareSamples::kTiProduct),
         "24.07.01.01"},
        {"qapo-boot-data", {"-c", "3"},
         FirmwareImages::qapoBootData(Machine::bootDataVersion(), FirmwareSamples::kQapoProduct), "24.07.01.00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.road) + " " + row.arguments[1]);
        std::vector<std::string> command = {"firmware", "upgrade", write("same.bin", row.image)};
        command.insert(command.end(), row.arguments.begin(), row.arguments.end());
        command.insert(command.end(), {"--yes", "--json"});
        const auto result = kavelo(command);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.err, HasSubstr("change:   same version: not written (--allow-reinstall writes it)\n"));
        const rapidjson::Document document = OneDocument(result.out);
        ASSERT_TRUE(document.IsObject());
        EXPECT_EQ(Keys(document), kPlannedKeys);
        EXPECT_EQ(Text(document["skipped"]), std::string("already at ") + row.version);
        EXPECT_FALSE(document["written"].GetBool());
        EXPECT_TRUE(document["history"].IsNull()) << "nothing recorded";
        EXPECT_EQ(Text(document["change"]), "reinstall");

        command.push_back("--allow-reinstall");
        const auto again = kavelo(command);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_THAT(again.err, HasSubstr("change:   same version: reinstall\n"));
        const rapidjson::Document written = OneDocument(again.out);
        ASSERT_TRUE(written.IsObject());
        EXPECT_EQ(Keys(written), kPlannedKeys);
        EXPECT_TRUE(written["written"].GetBool());
        EXPECT_TRUE(written["skipped"].IsNull());
        EXPECT_EQ(Text(written["history"]), "written");
        EXPECT_EQ(Text(written["version_after"]), row.version);
    }
}

// Every other end once the plan is made: a dry run (status 0, skipped), an older image (status 4),
// no terminal and no --yes (status 2): one document with the plan, nothing written, nothing in the
// history. Refusals before any device is read have no plan: {"error": ...} alone.
TEST_F(KaveloFirmwareAnswers, EveryEndOfAPlannedWriteIsOneDocumentOfTheSameKeys)
{
    const std::string newer = SamplePath("mcu-ti");
    const std::string older = write("older.bin", FirmwareImages::mcuImage(kvtest::McuKind::Ti, {24, 7, 1, 0},
                                                                         FirmwareSamples::kTiProduct));
    struct Row {
        const char* end;
        std::vector<std::string> arguments;
        int status;
        const char* skipped;  // null: an error instead
        const char* says;     // in the error's message
    };
    const std::vector<Row> rows = {
        {"a dry run", {"firmware", "upgrade", newer, "-c", "1", "--dry-run"}, 0, "dry run", nullptr},
        {"a dry run of the erase", {"firmware", "erase-all-unsecure", "-c", "2", "--yes-erase-everything", "--dry-run"},
         0, "dry run", nullptr},
        {"an older image", {"firmware", "upgrade", older, "-c", "1", "--yes"}, 4, nullptr,
         "older: downgrade from 24.07.01.01 to 24.07.01.00; nothing was written (--allow-older writes it)"},
        {"an older image over I2C", {"firmware", "upgrade", older, "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"},
         4, nullptr, "older: downgrade from 24.07.01.01 to 24.07.01.00"},
        {"no terminal and no --yes", {"firmware", "upgrade", newer, "-c", "1"}, 2, nullptr, "the write needs --yes"},
    };
    const Bytes before = machine->tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.end);
        std::vector<std::string> command = row.arguments;
        command.push_back("--json");
        const auto result = kavelo(command);
        EXPECT_EQ(result.status, row.status) << result.err;
        const rapidjson::Document document = OneDocument(result.out);
        ASSERT_TRUE(document.IsObject());
        EXPECT_FALSE(document["written"].GetBool());
        EXPECT_TRUE(document["history"].IsNull());
        EXPECT_TRUE(document["verified"].IsNull());
        if (row.skipped) {
            EXPECT_EQ(Keys(document), kPlannedKeys);
            EXPECT_EQ(Text(document["skipped"]), row.skipped);
            continue;
        }
        EXPECT_EQ(Keys(document), WithError());
        EXPECT_TRUE(document["skipped"].IsNull());
        EXPECT_EQ(document["error"]["exit"].GetInt(), row.status);
        EXPECT_THAT(Text(document["error"]["message"]), HasSubstr(row.says));
        EXPECT_THAT(result.err, HasSubstr("kavelo: " + Text(document["error"]["message"]) + "\n"));
    }
    EXPECT_EQ(machine->tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize), before);

    // Before the plan: the image refused, no camera.
    const std::vector<std::vector<std::string>> unplanned = {
        {"firmware", "upgrade", SamplePath("mcu-nxp"), "-c", "1", "--yes", "--json"},
        {"firmware", "upgrade", newer, "-c", "9", "--yes", "--json"},
    };
    for (const auto& command : unplanned) {
        const auto result = kavelo(command);
        EXPECT_NE(result.status, 0);
        const rapidjson::Document document = OneDocument(result.out);
        ASSERT_TRUE(document.IsObject());
        EXPECT_EQ(Keys(document), std::set<std::string>{"error"});
    }
}

// A signal at the question ends the command with 130 before anything is written: one document all
// the same, its error the interruption's.
TEST_F(KaveloFirmwareAnswers, ASignalAtTheQuestionAnswersWithThePlanAndTheInterruption)
{
    kavelotest::RunOptions options;
    options.terminal = true;
    options.signalToSend = SIGTERM;
    options.signalWhenErrorShows = "[y/N]";
    const auto result = kavelo({"firmware", "erase-all-unsecure", "-c", "2", "--yes-erase-everything", "--json"}, options);
    EXPECT_EQ(result.status, 130) << result.err;
    const rapidjson::Document document = OneDocument(result.out);
    ASSERT_TRUE(document.IsObject());
    EXPECT_EQ(Keys(document), WithError());
    EXPECT_FALSE(document["written"].GetBool());
    EXPECT_EQ(document["error"]["exit"].GetInt(), 130);
    EXPECT_THAT(Text(document["error"]["message"]), HasSubstr("nothing was written"));
    EXPECT_TRUE(document["history"].IsNull()) << "the write never started: nothing recorded";
    EXPECT_TRUE(machine->nxpCamera().camera.mcu->modeRequests().empty());
}

// kavelo intrinsics write: a write that fails has the keys of one that is done, with the error.
// Cut part way (the camera leaves during the section's write), or refused by the library before
// anything reached the board (an image without a calibration section): the keys of a done write,
// with the history's "failed" or "not_written".
TEST_F(KaveloFirmwareAnswers, AFailedIntrinsicsWriteAnswersWithTheKeysOfADoneOne)
{
    kvtest::QapuImageBuilder image;
    image.product = kvtest::QapuImageBuilder::Record{0x1FC00, Bytes(16, 0xAB), std::nullopt};
    image.calibration = kvtest::QapuImageBuilder::Record{0x1F800, Bytes(0x400, 0x11), std::nullopt};
    struct Row {
        const char* name;
        std::string file;
        bool cut;
        const char* history;
    };
    const Row rows[] = {
        {"no calibration section", SamplePath("mcu-ti"), false, "not_written"},
        {"cut part way", write("calibrated.bin", image.build()), true, "failed"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.cut)
            machine->vanishMidWrite(Device::TiCamera, 16);
        const auto result = kavelo({"intrinsics", "write", "-c", "SIM0000001", row.file, "--yes", "--json"});
        EXPECT_EQ(result.status, 1) << result.err;
        const rapidjson::Document document = OneDocument(result.out);
        ASSERT_TRUE(document.IsObject());
        EXPECT_EQ(Keys(document),
                  (std::set<std::string>{"camera", "file", "intrinsics", "written", "history", "error"}));
        EXPECT_FALSE(document["written"].GetBool());
        EXPECT_TRUE(document["intrinsics"].IsNull());
        EXPECT_EQ(Text(document["history"]), row.history);
        EXPECT_EQ(document["error"]["exit"].GetInt(), 1);
        EXPECT_THAT(Text(document["error"]["message"]),
                    HasSubstr("cannot write the calibration section of " + row.file +
                              " into camera 1 DRO Simulated (/dev/video1)"));
    }
}

}  // namespace kavelo_firmware_answers
}  // namespace
