// kavelo firmware, run as a user runs it on the simulated firmware machine of ./dev kavelo (1 "DRO
// Simulated" with a TI MCU, 2 "DRU Simulated" with an NXP MCU, 3 "DRA Simulated" with its boot-data
// EEPROM, an FX3 at USB 1-5 and an FX20 at 1-6 in program mode) and its sample files: the memory
// written is read back from the models after every command, and the bad files are refused before
// anything is erased.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloRun.h"
#include "OpenToEveryone.h"
#include "FirmwareMachineTestbed.h"
#include "KaveloTestbed.h"
#include "KaveloSDK.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/QapuImageBuilder.h"
#include "harness/TestbedTest.h"
#include "harness/BoardBuilder.h"
#include "harness/NxpBootLoaderModel.h"
#include "harness/TiBootLoaderModel.h"
#include "harness/LogCapture.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_firmware {

using ::testing::HasSubstr;
using ::testing::Not;
using kvtest::Bytes;
using kvtest::FirmwareImages;
using kvtest::FirmwareSample;
using kvtest::FirmwareSamples;
using Device = kvtest::SimulatedFirmwareMachine::Device;
using Machine = kvtest::SimulatedFirmwareMachine;


// The keys docs/kavelo.md documents for these commands.
const std::set<std::string> kCheckKeys = {"file",       "kind",       "kind_name",      "mcu",         "fpga_part",
                                          "version",    "product",    "file_size",      "write_size",  "sha256",  "checksums_hold",
                                          "destination", "accepted",  "problem",        "for_camera"};
const std::set<std::string> kWriteKeys = {"camera",  "device",          "what",   "road",          "road_description",
                                          "locked",  "target",          "version_before", "image",   "version_after",
                                          "estimate_seconds", "seconds", "dry_run", "written", "change",
                                          "verified", "history", "skipped"};
// Only when signals came once the write had started.
const std::set<std::string> kWriteSignalKeys = {"signals"};
// Only when the command fails once the plan is made.
const std::set<std::string> kWriteErrorKeys = {"error"};
const std::set<std::string> kBridgeKeys = {"index",    "kind",      "kind_name",     "name",      "location",
                                           "usb_node", "serial_number", "vendor_id", "product_id", "state",
                                           "needs"};

using kavelotest::Keys;
using kavelotest::Parse;

std::string SamplePath(const std::string& file)
{
    return std::string(KAVELO_SAMPLES) + "/" + file;
}

class KaveloFirmware : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloFirmware() : FirmwareMachineTestbed("kavelo-firmware") {}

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

    Bytes tiFlash() const { return machine->tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize); }
    Bytes nxpFlash() const { return machine->nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize); }
};

kavelotest::RunOptions AtTerminal(const std::string& typed)
{
    kavelotest::RunOptions options;
    options.terminal = true;
    options.terminalInput = typed;
    options.typeWhenErrorShows = "[y/N]";
    return options;
}

// ---- what needs no write ----

TEST_F(KaveloFirmware, BadInputIsRefusedBeforeAnyDeviceIsTouched)
{
    struct Row {
        std::vector<std::string> arguments;
        int status;
        std::string says;
    };
    const std::string good = SamplePath(FirmwareSamples::find("mcu-ti").file);
    // A FIFO no one writes: judged at once, never waited on.
    ASSERT_EQ(::mkfifo((folder + "/waiting.fifo").c_str(), 0600), 0);
    const std::vector<Row> rows = {
        {{"firmware", "check", "missing.bin"}, 4, "cannot open missing.bin"},
        {{"firmware", "upgrade", "waiting.fifo", "-c", "1", "--yes"}, 4, "waiting.fifo is a FIFO, not an image file"},
        {{"firmware", "product-info", "waiting.fifo", "-c", "1", "--yes"}, 4, "waiting.fifo is a FIFO"},
        {{"firmware", "upgrade", "missing.bin", "-c", "1", "--yes"}, 4, "cannot open missing.bin"},
        {{"firmware", "product-info", "missing.bin", "-c", "1", "--yes"}, 4, "cannot open missing.bin"},
        {{"firmware", "upgrade", good, "--i2c", "4", "--yes"}, 2, "--i2c BUS and --subdev PATH go together"},
        {{"firmware", "upgrade", good, "--i2c", "four", "--subdev", "/dev/null", "--yes"}, 2, "not a bus number"},
        {{"firmware", "upgrade", good, "--i2c", "256", "--subdev", "/dev/null", "--yes"}, 4, "out of range"},
        {{"firmware", "upgrade", good, "--i2c", "4", "--subdev", "/dev/null", "--bridge", "1-5"}, 2, "two different roads"},
        {{"firmware", "upgrade", good, "-c", "1", "--bridge", "1-5"}, 2, "give one of them"},
        {{"firmware", "upgrade", good, "-c", "1", "--target", "flash"}, 2, "--target"},
        {{"firmware", "upgrade", good, "-c", "1", "--target", "spi", "--yes"}, 2, "--target is for FX3 images only"},
        {{"firmware", "upgrade", SamplePath(FirmwareSamples::find("fx3").file), "--bridge", "1-5", "--yes"}, 2,
         "--target ram|eeprom|spi"},
        {{"firmware", "upgrade", SamplePath(FirmwareSamples::find("fx20").file), "--bridge", "9-9", "--yes"}, 3,
         "no bridge in program mode at 9-9"},
        {{"firmware", "upgrade", good, "-c", "7", "--yes"}, 3, "no camera matches"},
        {{"firmware", "upgrade", SamplePath(FirmwareSamples::find("product-info-ti").file), "-c", "1", "--yes"}, 2,
         "write it with kavelo firmware product-info"},
        {{"firmware", "erase-all-unsecure", "-c", "2", "--yes"}, 2, "needs --yes-erase-everything"},
        {{"firmware"}, 2, "kavelo --help"},
    };
    const Bytes ti = tiFlash(), nxp = nxpFlash();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.says);
        auto result = kavelo(row.arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.says));
        EXPECT_EQ(result.out, "");
        std::vector<std::string> json = row.arguments;
        json.push_back("--json");
        result = kavelo(json);
        EXPECT_EQ(result.status, row.status);
        const rapidjson::Document document = Parse(result.out);
        ASSERT_TRUE(document.IsObject() && document.HasMember("error")) << result.out;
        EXPECT_EQ(document["error"]["exit"].GetInt(), row.status);
    }
    // check answers what it found, and refuses; a file that was opened is judged however its name
    // reads in the reason's text.
    ASSERT_EQ(::mkfifo((folder + "/cannot open waiting.fifo").c_str(), 0600), 0);
    for (const std::string image : {"waiting.fifo", ".", "cannot open waiting.fifo"}) {
        const auto checked = kavelo({"firmware", "check", image});
        EXPECT_EQ(checked.status, 4) << checked.err;
        EXPECT_THAT(checked.out, HasSubstr("accepted: no: " + image + (image == "." ? " is a directory" : " is a FIFO")));
    }
    EXPECT_EQ(tiFlash(), ti);
    EXPECT_EQ(nxpFlash(), nxp);
    EXPECT_TRUE(machine->tiCamera().camera.mcu->modeRequests().empty());
    EXPECT_TRUE(machine->nxpCamera().camera.mcu->modeRequests().empty());
}

TEST_F(KaveloFirmware, BridgesListsTheFx3AndTheFx20InProgramMode)
{
    auto result = kavelo({"firmware", "bridges"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("FX3 BootLoader"));
    EXPECT_THAT(result.out, HasSubstr("/dev/bus/usb/001/006"));
    EXPECT_THAT(result.out, HasSubstr("04b4:00e1"));
    result = kavelo({"firmware", "bridges", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    const rapidjson::Document document = Parse(result.out);
    ASSERT_TRUE(document.HasMember("bridges") && document["bridges"].IsArray());
    ASSERT_EQ(document["bridges"].Size(), 2u) << result.out;
    std::set<std::string> kinds;
    for (const auto& bridge : document["bridges"].GetArray()) {
        EXPECT_EQ(Keys(bridge), kBridgeKeys);
        EXPECT_EQ(bridge["vendor_id"].GetInt(), 0x04b4);
        kinds.insert(bridge["kind"].GetString());
        const std::string location = bridge["location"].GetString();
        const std::string port = location.substr(location.rfind('/') + 1);
        EXPECT_EQ(bridge["usb_node"].GetString(), machine->usbNode(port));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"fx3_boot_loader", "fx20_programmer"}));
    // The shells offer their ports after --bridge.
    const auto offered = kavelo({"__complete", "bridges"});
    const std::vector<std::string> ports = kavelotest::Lines(offered.out);
    EXPECT_EQ(std::set<std::string>(ports.begin(), ports.end()),
              (std::set<std::string>{Machine::kFx3Port, Machine::kFx20Port}));
    EXPECT_EQ(ports.size(), 2u) << offered.out;
}

// ---- the question, on the erase of the NXP board ----

TEST_F(KaveloFirmware, AWriteIsDoneOnlyWhenAnsweredYesOrGivenYes)
{
    const Bytes before = nxpFlash();
    ASSERT_NE(before, Bytes(before.size(), 0xFF));
    const std::vector<std::string> erase = {"firmware", "erase-all-unsecure", "-c", "2", "--yes-erase-everything"};

    // Without a terminal and without --yes: status 2, the board untouched.
    auto result = kavelo(erase);
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_THAT(result.err, HasSubstr("needs --yes"));
    EXPECT_EQ(nxpFlash(), before);
    EXPECT_TRUE(machine->nxpCamera().camera.mcu->modeRequests().empty());

    // On a terminal: what will change, then the question; no (or nothing) writes nothing.
    for (const char* answer : {"n\n", "\n", "maybe\n"}) {
        result = kavelo(erase, AtTerminal(answer));
        EXPECT_EQ(result.status, 4) << answer << result.err;
        EXPECT_THAT(result.err, HasSubstr("device:   camera 2 DRU Simulated (/dev/video2)"));
        EXPECT_THAT(result.err, HasSubstr("now:      MCU firmware 24.07.01.01, its calibration and product information"));
        EXPECT_THAT(result.err, HasSubstr("locked:   the camera"));
        EXPECT_THAT(result.err, HasSubstr("nothing was written (the answer was no)"));
        // The question on the terminal itself, where the answer is read.
        EXPECT_THAT(result.terminal, HasSubstr("Write the whole MCU flash (erased) to camera 2 DRU Simulated "
                                               "(/dev/video2)? [y/N] "));
        EXPECT_THAT(result.err, Not(HasSubstr("[y/N]")));
        EXPECT_EQ(nxpFlash(), before);
    }

    // --dry-run: everything but the write, no question.
    result = kavelo({"firmware", "erase-all-unsecure", "-c", "2", "--yes-erase-everything", "--dry-run", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    rapidjson::Document document = Parse(result.out);
    EXPECT_EQ(Keys(document), kWriteKeys);
    EXPECT_FALSE(document["written"].GetBool());
    EXPECT_TRUE(document["dry_run"].GetBool());
    EXPECT_EQ(nxpFlash(), before);

    // Yes on the terminal: erased.
    result = kavelo(erase, AtTerminal("Y\n"));
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "erased the whole MCU flash of camera 2 DRU Simulated (/dev/video2); the board stays in its "
                          "boot loader until an MCU firmware is written (kavelo firmware upgrade IMAGE -c SIM0000002); "
                          "the device reports nothing to compare\n");
    EXPECT_EQ(nxpFlash(), Bytes(before.size(), 0xFF));
}

TEST_F(KaveloFirmware, ASignalAtTheQuestionEndsItWithNothingWritten)
{
    const Bytes before = nxpFlash();
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        kavelotest::RunOptions options;
        options.terminal = true;
        options.signalToSend = signal;
        options.signalWhenErrorShows = "[y/N]";
        const auto result = kavelo({"firmware", "erase-all-unsecure", "-c", "2", "--yes-erase-everything"}, options);
        EXPECT_EQ(result.status, 130) << result.err;
        EXPECT_THAT(result.err, HasSubstr("nothing was written"));
        EXPECT_EQ(nxpFlash(), before);
        EXPECT_TRUE(machine->nxpCamera().camera.mcu->modeRequests().empty());
    }
}

// The library's offline check tells boot data, whose header begins with its version 2 or 3, from
// product information, whose head has no sections either.
TEST(KaveloFirmwareImageCheck, BootDataAreNotTakenForProductInformation)
{
    KvFirmwareImageInfo info;
    EXPECT_EQ(KvCheckFirmwareImage(SamplePath(FirmwareSamples::find("qapo-bootdata").file), info), 0) << info.problem;
    EXPECT_EQ(info.kind, KvFirmwareImageKind::QAPOBootData);
    EXPECT_EQ(info.version, "24.08.01.00");
    EXPECT_EQ(info.product, "QAPO-AR0234");
    EXPECT_TRUE(info.checksumsHold);
    info = KvFirmwareImageInfo();
    EXPECT_EQ(KvCheckFirmwareImage(SamplePath(FirmwareSamples::find("product-info-ti").file), info), 0) << info.problem;
    EXPECT_EQ(info.kind, KvFirmwareImageKind::ProductInfo);
}

TEST(KaveloFirmwareDocs, EveryJsonKeyIsDocumented)
{
    EXPECT_EQ(kavelotest::UndocumentedKeys({&kCheckKeys, &kWriteKeys, &kWriteSignalKeys, &kWriteErrorKeys, &kBridgeKeys}),
              std::vector<std::string>());
    const std::string text = kavelotest::Slurp(KAVELO_DOCS);
    for (const char* heading : {"### `kavelo firmware check --json`", "### `kavelo firmware upgrade --json`",
                                "### `kavelo firmware bridges --json`"})
        EXPECT_THAT(text, HasSubstr(heading));
}

// ---- every road ----

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}


struct Road {
    const char* sample;                // the road of FirmwareSamples
    std::vector<std::string> options;  // after IMAGE
    const char* key;                   // "road" of the answer
    std::function<Bytes(const Machine&)> memory;                      // all the road may write
    std::function<bool(const Machine&, const Bytes& image)> holds;    // the good image is written
    const char* versionAfter;          // empty: the road reads none back
    const char* verified;              // what the answer says was compared after the write
    // The refusal of another product's file (the bridges': the other bridge's image).
    const char* otherProductSays = "nothing was written";
};

std::vector<Road> Roads()
{
    const auto mcuHolds = [](kvtest::McuKind kind, bool mipi = false) {
        return [kind, mipi](const Machine& machine, const Bytes& image) {
            const std::shared_ptr<kvtest::BootLoaderChip> loader =
                mipi ? machine.mipiLoader()
                     : kind == kvtest::McuKind::Ti ? machine.tiCamera().loader : machine.nxpCamera().loader;
            const std::size_t length = 125 + 1024;
            return loader->flash(kvtest::FirmwareImages::kBootDataAddress, length) ==
                   Slice(image, kvtest::FirmwareImages::mcuBootDataOffset(kind), length);
        };
    };
    return {
        {"mcu-ti", {"-c", "1"}, "mcu-usb",
         [](const Machine& m) { return m.tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize); },
         mcuHolds(kvtest::McuKind::Ti), "24.08.01.00", "contents"},
        // Without discovery the board is judged as a camera's is: another product's image is
        // refused before the boot loader, and the version is read before and after.
        {"mcu-ti", {"--i2c", "4", "--subdev", Machine::kMipiSubdev}, "mcu-i2c",
         [](const Machine& m) { return m.mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize); },
         mcuHolds(kvtest::McuKind::Ti, true), "24.08.01.00", "contents"},
        {"mcu-nxp", {"-c", "2"}, "mcu-usb",
         [](const Machine& m) { return m.nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize); },
         mcuHolds(kvtest::McuKind::Nxp), "24.08.01.00", "contents"},
        {"qapo-bootdata", {"-c", "3"}, "qapo-boot-data",
         [](const Machine& m) { return m.qapoCamera().eeprom->memory(0, kvtest::BootDataEepromModel::kSize); },
         [](const Machine& m, const Bytes& image) {
             // Past the header (whose fuse ID and sums the upgrade stamps) the EEPROM holds the file.
             return m.qapoCamera().eeprom->memory(125, image.size() - 125) == Slice(image, 125, image.size() - 125);
         },
         "24.08.01.00", "contents"},
        {"fx20", {"--bridge", Machine::kFx20Port}, "bridge",
         [](const Machine& m) {
             Bytes all = m.fx20()->flash(0, 4 << 20);
             const Bytes firmware = m.fx20()->firmware(65536);
             all.insert(all.end(), firmware.begin(), firmware.end());
             return all;
         },
         [](const Machine& m, const Bytes& image) {
             const auto [bitstream, firmware] = FirmwareImages::fx20Sections(image);
             return m.fx20()->flash(0, bitstream.size()) == bitstream && m.fx20()->firmware(firmware.size()) == firmware;
         },
         "", "nothing the device reports", "it is an FX3 image, and 1-6 is FX20"},
        {"fx3", {"--bridge", Machine::kFx3Port, "--target", "ram"}, "bridge",
         [](const Machine& m) { return m.fx3BootLoader()->ramAt(0x40000000, 512 * 1024); },
         [](const Machine& m, const Bytes& image) {
             const Bytes firmware = FirmwareImages::fx3FirmwareSection(image);
             return m.fx3BootLoader()->ramAt(0x40008000, firmware.size()) == firmware;
         },
         "", "nothing the device reports", "it is an FX20 image, and 1-5 is FX3 BootLoader; nothing was written"},
    };
}

TEST_F(KaveloFirmware, EveryRoadRefusesBadFilesWritesTheGoodOneAndReadsItBack)
{
    for (const Road& road : Roads()) {
        SCOPED_TRACE(std::string(road.sample) + " " + road.key);
        const Bytes before = road.memory(*machine);
        const auto upgrade = [&road](const std::string& file, std::vector<std::string> more) {
            std::vector<std::string> arguments = {"firmware", "upgrade", SamplePath(file)};
            arguments.insert(arguments.end(), road.options.begin(), road.options.end());
            arguments.insert(arguments.end(), more.begin(), more.end());
            return arguments;
        };
        // Another product's, a truncated and a broken file: refused before anything is erased.
        for (const std::string flaw : {"other-product", "truncated", "bad-checksum"}) {
            SCOPED_TRACE(flaw);
            const FirmwareSample bad = FirmwareSamples::find(road.sample, flaw);
            const auto result = kavelo(upgrade(bad.file, {"--yes"}));
            EXPECT_EQ(result.status, 4) << result.err;
            EXPECT_THAT(result.err, HasSubstr(flaw == "other-product" ? road.otherProductSays : "nothing was written"));
            EXPECT_EQ(result.out, "");
            EXPECT_TRUE(road.memory(*machine) == before);
        }
        const FirmwareSample good = FirmwareSamples::find(road.sample);
        ASSERT_FALSE(road.holds(*machine, good.bytes));

        // --dry-run: the plan and the answer, nothing written.
        auto result = kavelo(upgrade(good.file, {"--dry-run", "--json"}));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_FALSE(Parse(result.out)["written"].GetBool());
        EXPECT_TRUE(road.memory(*machine) == before);

        // The good file: written, and the version read back is the file's.
        result = kavelo(upgrade(good.file, {"--yes", "--json"}));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(road.holds(*machine, good.bytes));
        const rapidjson::Document document = Parse(result.out);
        ASSERT_TRUE(document.IsObject() && document.HasMember("road")) << result.out;
        EXPECT_EQ(Keys(document), kWriteKeys);
        EXPECT_STREQ(document["road"].GetString(), road.key);
        EXPECT_TRUE(document["written"].GetBool());
        std::set<std::string> imageKeys = kCheckKeys;
        imageKeys.erase("for_camera");
        EXPECT_EQ(Keys(document["image"]), imageKeys);
        EXPECT_EQ(document["image"]["file_size"].GetInt64(), static_cast<int64_t>(good.bytes.size()));
        if (*road.versionAfter != '\0')
            EXPECT_STREQ(document["version_after"].GetString(), road.versionAfter);
        else
            EXPECT_TRUE(document["version_after"].IsNull());
        EXPECT_STREQ(document["verified"].GetString(), road.verified);
        // The bridges' images carry no version: nothing to compare; the others are newer.
        if (std::string(road.key) == "bridge") {
            EXPECT_TRUE(document["change"].IsNull());
        } else {
            EXPECT_STREQ(document["change"].GetString(), "upgrade");
        }
    }
}

// Through the flash programmer into the FX3's I2C EEPROM, which the write reads back and compares:
// the answer says the contents were compared.
TEST_F(KaveloFirmware, TheFx3EepromIsReadBackAndTheAnswerSaysSo)
{
    realTimePauses = true;
    const FirmwareSample good = FirmwareSamples::find("fx3");
    const std::vector<std::string> upgrade = {"firmware", "upgrade", SamplePath(good.file), "--bridge",
                                              Machine::kFx3Port, "--target", "eeprom", "--yes"};
    auto result = kavelo(upgrade);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("; the EEPROM holds what was written\n"));
    ASSERT_NE(machine->fx3Programmer(), nullptr);
    EXPECT_EQ(Slice(machine->fx3Programmer()->eeprom(0), 0, good.bytes.size()), good.bytes);
    std::vector<std::string> json = upgrade;
    json.push_back("--json");
    result = kavelo(json);
    EXPECT_EQ(result.status, 0) << result.err;
    const rapidjson::Document document = Parse(result.out);
    ASSERT_TRUE(document.IsObject() && document.HasMember("verified")) << result.out;
    EXPECT_STREQ(document["verified"].GetString(), "contents");
}

// A camera's own bridge: the image is judged against the camera before the camera is switched
// into program mode; a good one is written where the camera comes back as an FX3 boot loader, and
// the camera's bridge then answers the new version.
TEST_F(KaveloFirmware, ACamerasBridgeIsJudgedThenSwitchedIntoProgramModeWrittenAndReadBack)
{
    struct Row {
        std::string file;
        std::vector<std::string> more;
        std::string says;
    };
    const std::vector<Row> rows = {
        {FirmwareSamples::find("fx20").file, {}, "DRO Simulated runs on an FX3 bridge, not an FX20"},
        {FirmwareSamples::find("fx3", "bad-checksum").file, {"--target", "ram"}, "nothing was written"},
        {FirmwareSamples::find("fx3", "truncated").file, {"--target", "spi"}, "nothing was written"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        std::vector<std::string> arguments = {"firmware", "upgrade", SamplePath(row.file), "-c", "1", "--yes"};
        arguments.insert(arguments.end(), row.more.begin(), row.more.end());
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, 4) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.says));
    }
    EXPECT_EQ(machine->droBootLoader(), nullptr);  // never switched
    EXPECT_TRUE(machine->droPresent());

    const FirmwareSample good = FirmwareSamples::find("fx3");
    const auto result =
        kavelo({"firmware", "upgrade", SamplePath(good.file), "-c", "1", "--target", "ram", "--yes", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("road:     the FX3 bridge, switched into program mode\ntarget:   ram\n"
                                      "now:      bridge firmware 24.07.03.01\n"));
    EXPECT_THAT(result.err, HasSubstr("locked:   the camera and every FX3 bridge of this machine\n"));
    auto loader = machine->droBootLoader();
    ASSERT_NE(loader, nullptr);
    const Bytes firmware = FirmwareImages::fx3FirmwareSection(good.bytes);
    EXPECT_EQ(loader->ramAt(0x40008000, firmware.size()), firmware);
    const rapidjson::Document document = Parse(result.out);
    ASSERT_TRUE(document.IsObject() && document.HasMember("road")) << result.out;
    EXPECT_STREQ(document["road"].GetString(), "bridge-program-mode");
    EXPECT_STREQ(document["version_before"].GetString(), "24.07.03.01");
    EXPECT_STREQ(document["version_after"].GetString(), "24.08.03.01");
    // The version read back is shown, but an FX3 image carries none to compare it with.
    EXPECT_STREQ(document["verified"].GetString(), "nothing the device reports");
    EXPECT_STREQ(document["target"].GetString(), "ram");
    machine->settle();
    EXPECT_TRUE(machine->droPresent());
}

TEST_F(KaveloFirmware, TheTextAnswerShowsThePlanTheProgressAndTheVersionReadBack)
{
    const FirmwareSample good = FirmwareSamples::find("mcu-ti");
    const auto result = kavelo({"firmware", "upgrade", SamplePath(good.file), "-c", "1", "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "wrote MCU firmware to camera 1 DRO Simulated (/dev/video1); it reads back 24.08.01.00\n");
    EXPECT_THAT(result.err, HasSubstr("device:   camera 1 DRO Simulated (/dev/video1)\n"
                                      "road:     the sensor MCU over USB, through its boot loader\n"
                                      "now:      MCU firmware 24.07.01.01\n"
                                      "image:    " + SamplePath(good.file) + ", MCU firmware 24.08.01.00, "));
    EXPECT_THAT(result.err, HasSubstr("time:     about "));
    // Without a terminal: a line each 10 %, in order, up to 100.
    size_t at = 0;
    for (int percent = 0; percent <= 100; percent += 10) {
        const size_t found = result.err.find("writing MCU firmware: " + std::to_string(percent) + "% (", at);
        if (percent == 0 || percent == 50 || percent == 100) {
            EXPECT_NE(found, std::string::npos) << percent;
        }
        if (found != std::string::npos)
            at = found;
    }
}

TEST_F(KaveloFirmware, OnATerminalTheProgressIsOneBarRedrawnInPlace)
{
    const FirmwareSample good = FirmwareSamples::find("mcu-ti");
    kavelotest::RunOptions options = AtTerminal("y\n");
    options.errorToTerminal = true;
    const auto result = kavelo({"firmware", "upgrade", SamplePath(good.file), "-c", "1"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
    // No line per 10 %: the bar, redrawn after a carriage return, with the percentage, the bytes,
    // the time gone and the time left.
    EXPECT_THAT(result.err, Not(HasSubstr("writing MCU firmware: 50%")));
    EXPECT_THAT(result.err, HasSubstr("\rwriting MCU firmware [##############################] 100%  5.1 KiB / 5.1 KiB  "));
    EXPECT_THAT(result.err, HasSubstr(" gone, 0:00 left"));
    size_t bars = 0;
    for (size_t at = result.err.find("\rwriting MCU firmware ["); at != std::string::npos;
         at = result.err.find("\rwriting MCU firmware [", at + 1))
        ++bars;
    EXPECT_GT(bars, 2u);
}

TEST_F(KaveloFirmware, CheckJudgesEverySampleAsTheUpgradeDoes)
{
    for (const FirmwareSample& sample : FirmwareSamples::all()) {
        SCOPED_TRACE(sample.file);
        const int expected = sample.flaw.empty() ? 0 : 4;
        auto result = kavelo({"firmware", "check", SamplePath(sample.file)});
        // Another product's file is only refused for a camera: alone it is a sound image.
        if (sample.flaw != "other-product") {
            EXPECT_EQ(result.status, expected) << result.err;
            EXPECT_THAT(result.out, HasSubstr(expected == 0 ? "accepted: yes\n" : "accepted: no: "));
        }
        EXPECT_THAT(result.out, HasSubstr("file size: " + std::to_string(sample.bytes.size()) + " bytes\n"));
        result = kavelo({"firmware", "check", SamplePath(sample.file), "--json"});
        const rapidjson::Document document = Parse(result.out);
        // A refused image fails the command, and its report carries the error as every failing
        // document does.
        std::set<std::string> keys = kCheckKeys;
        if (result.status != 0)
            keys.insert("error");
        EXPECT_EQ(Keys(document), keys);
        EXPECT_EQ(document["accepted"].GetBool(), result.status == 0);
        EXPECT_EQ(document["problem"].IsNull(), result.status == 0);
        if (result.status != 0) {
            EXPECT_EQ(document["error"]["exit"].GetInt(), 4);
            EXPECT_EQ(std::string(document["error"]["message"].GetString()),
                      SamplePath(sample.file) + " would be refused: " + document["problem"].GetString());
        }
    }
    // For a camera: the other product's MCU image is refused for the board it does not fit.
    const FirmwareSample other = FirmwareSamples::find("mcu-ti", "other-product");
    auto result = kavelo({"firmware", "check", SamplePath(other.file), "--for", "1", "--json"});
    EXPECT_EQ(result.status, 4) << result.err;
    rapidjson::Document document = Parse(result.out);
    EXPECT_FALSE(document["accepted"].GetBool());
    EXPECT_EQ(document["for_camera"]["index"].GetInt(), 1);
    EXPECT_EQ(document["error"]["exit"].GetInt(), 4);
    const FirmwareSample good = FirmwareSamples::find("mcu-ti");
    result = kavelo({"firmware", "check", SamplePath(good.file), "--for", "DRO Simulated"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("kind: MCU\nmcu: TI\nversion: 24.08.01.00\nproduct: QAPU-AR0234\n"));
    EXPECT_THAT(result.out, HasSubstr("for camera: 1 DRO Simulated (/dev/video1)\naccepted: yes\n"));
    EXPECT_TRUE(machine->tiCamera().camera.mcu->modeRequests().empty());
}

TEST_F(KaveloFirmware, ProductInformationLandsInTheProductSection)
{
    const FirmwareSample sample = FirmwareSamples::find("product-info-ti");
    const Bytes before = machine->tiLoader()->flash(0, 0x1FC00);
    const auto result = kavelo({"firmware", "product-info", SamplePath(sample.file), "-c", "1", "--yes", "--json"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(machine->tiLoader()->flash(0x1FC00, 128), Slice(sample.bytes, 28, 128));
    EXPECT_EQ(machine->tiLoader()->flash(0, 0x1FC00), before);
    const rapidjson::Document document = Parse(result.out);
    EXPECT_STREQ(document["what"].GetString(), "product information");
    EXPECT_TRUE(document["written"].GetBool());
    EXPECT_STREQ(document["verified"].GetString(), "contents");
    EXPECT_STREQ(document["version_after"].GetString(), "QAPU-AR0234");
}

TEST_F(KaveloFirmware, SignalsAtHalfWayDoNotStopTheWrite)
{
    const FirmwareSample good = FirmwareSamples::find("mcu-ti");
    struct Row {
        int signal;
        int times;
    };
    for (const Row row : {Row{SIGINT, 1}, Row{SIGTERM, 1}, Row{SIGHUP, 1}, Row{SIGINT, 2}}) {
        SCOPED_TRACE(std::to_string(row.signal) + " x" + std::to_string(row.times));
        machine->tiLoader()->setFlash(kvtest::FirmwareImages::kBootDataAddress, Bytes(2048, 0xFF));
        kavelotest::RunOptions options;
        options.signalToSend = row.signal;
        options.signalTimes = row.times;
        options.signalWhenErrorShows = "writing MCU firmware: 50%";
        const auto result = kavelo({"firmware", "upgrade", SamplePath(good.file), "-c", "1", "--yes"}, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.err, HasSubstr("kavelo: the write cannot be stopped safely; it goes on to its end and its "
                                          "check (about "));
        EXPECT_THAT(result.err, HasSubstr("writing MCU firmware: 100%"));
        EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
        EXPECT_TRUE(Roads()[0].holds(*machine, good.bytes));
    }
}

// A signal as the write ends, while it is read back, or once its answer is out: the write's
// status stands, and --json gives one document that counts the signals. The camera's bridge
// comes back from program mode before its version is read, a wait in which a signal surely falls.
TEST_F(KaveloFirmware, ASignalAtTheEndOfAWriteLeavesTheWritesStatusAndOneAnswer)
{
    const FirmwareSample mcu = FirmwareSamples::find("mcu-ti");
    const FirmwareSample fx3 = FirmwareSamples::find("fx3");
    const std::vector<std::string> mcuRoad = {SamplePath(mcu.file), "-c", "1", "--yes"};
    const std::vector<std::string> bridgeRoad = {SamplePath(fx3.file), "-c", "1", "--target", "ram", "--yes"};
    struct Row {
        const std::vector<std::string>* road;
        bool json;
        const char* errorShows;  // the signal once standard error shows it ...
        size_t afterLines;       // ... or once standard output holds these lines
        bool counted;            // it surely comes before the answer, which counts it
        const char* says;        // the text answer
    };
    const char* mcuSays = "wrote MCU firmware to camera 1 DRO Simulated (/dev/video1); it reads back 24.08.01.00\n";
    const char* bridgeSays = "wrote bridge firmware to camera 1 DRO Simulated (/dev/video1); it reads back 24.08.03.01\n";
    // --json shows no progress: there the library's own lines (-v) tell where the write is.
    const std::vector<Row> rows = {
        {&mcuRoad, false, "writing MCU firmware: 100%", 0, false, mcuSays},
        {&mcuRoad, true, "Verification bootdata done", 0, false, ""},
        {&mcuRoad, true, "Clean sensor done.", 0, true, ""},
        {&mcuRoad, false, "", 1, false, mcuSays},
        {&mcuRoad, true, "", 1, false, ""},
        {&bridgeRoad, false, "writing bridge firmware: 100%", 0, true, bridgeSays},
        {&bridgeRoad, true, "FX3 firmware programming completed", 0, true, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.road->front() + (row.json ? " --json " : " text ") +
                     (*row.errorShows ? row.errorShows : "after the answer"));
        machine->tiLoader()->setFlash(kvtest::FirmwareImages::kBootDataAddress, Bytes(2048, 0xFF));
        kavelotest::RunOptions options;
        options.signalToSend = SIGTERM;
        options.signalWhenErrorShows = row.errorShows;
        options.signalAfterLines = row.afterLines;
        std::vector<std::string> arguments = {"firmware", "upgrade"};
        arguments.insert(arguments.end(), row.road->begin(), row.road->end());
        if (row.json)
            arguments.insert(arguments.end(), {"--json", "-v"});
        const auto result = kavelo(arguments, options);
        machine->settle();
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.err, Not(HasSubstr("kavelo: interrupted")));
        if (row.road == &mcuRoad) {
            EXPECT_TRUE(Roads()[0].holds(*machine, mcu.bytes));
        }
        if (!row.json) {
            EXPECT_EQ(result.out, row.says);
            continue;
        }
        // One document, and nothing after it.
        rapidjson::StringStream stream(result.out.c_str());
        rapidjson::Document document;
        document.ParseStream<rapidjson::kParseStopWhenDoneFlag>(stream);
        ASSERT_FALSE(document.HasParseError()) << result.out;
        EXPECT_EQ(result.out.find_first_not_of(" \n", stream.Tell()), std::string::npos) << result.out;
        EXPECT_TRUE(document["written"].GetBool());
        // A signal that came after the answer was out is not in it.
        if (row.counted || document.HasMember("signals")) {
            ASSERT_TRUE(document.HasMember("signals")) << result.out;
            EXPECT_EQ(document["signals"].GetInt(), 1) << result.out;
        }
    }
}

// A command that wrote nothing and has printed its one answer (a dry run, a device already at the
// image's version, a check, the bridge listing) and then meets a signal ends as interrupted, or
// with its status when the signal comes too late: never with a second document.
TEST_F(KaveloFirmware, ASignalAfterAnAnswerWithoutAWriteAddsNoSecondDocument)
{
    const std::string good = SamplePath(FirmwareSamples::find("mcu-ti").file);
    const std::string same = write("mcu-same.bin", FirmwareImages::mcuImage(kvtest::McuKind::Ti, Machine::mcuVersion(),
                                                                             FirmwareSamples::kTiProduct));
    const std::vector<std::vector<std::string>> commands = {
        {"firmware", "upgrade", good, "-c", "1", "--dry-run", "--json"},
        {"firmware", "upgrade", same, "-c", "1", "--yes", "--json"},
        {"firmware", "check", good, "--json"},
        {"firmware", "bridges", "--json"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[1] + " " + command[2]);
        const Bytes before = tiFlash();
        kavelotest::RunOptions options;
        options.signalToSend = SIGTERM;
        options.signalAfterLines = 1;
        const auto result = kavelo(command, options);
        EXPECT_TRUE(result.status == 0 || result.status == 130) << result.status << result.err;
        rapidjson::StringStream stream(result.out.c_str());
        rapidjson::Document document;
        document.ParseStream<rapidjson::kParseStopWhenDoneFlag>(stream);
        ASSERT_FALSE(document.HasParseError()) << result.out;
        EXPECT_FALSE(document.HasMember("error")) << result.out;
        EXPECT_EQ(result.out.find_first_not_of(" \n", stream.Tell()), std::string::npos) << result.out;
        EXPECT_EQ(tiFlash(), before);
    }
}

// The image's version against the device's (camera 1 holds 24.07.01.01): the same is not written
// again, an older one is refused, both unless allowed; the plan says which. A board whose version
// cannot be read (its boot data cut by a write) is written whatever the image's version.
TEST_F(KaveloFirmware, TheVersionsDecideWhetherTheImageIsWritten)
{
    const kvtest::FirmwareVersion device = Machine::mcuVersion();
    const Bytes deviceImage = FirmwareImages::mcuImage(kvtest::McuKind::Ti, device, FirmwareSamples::kTiProduct);
    const std::size_t offset = FirmwareImages::mcuBootDataOffset(kvtest::McuKind::Ti);
    const std::size_t length = 125 + 1024;
    // A device in recovery: its boot data erased (its version reads 00.00.00.00), or a version
    // no application reports (an erased register, a boot loader's answer).
    const std::optional<kvtest::FirmwareVersion> erased;
    struct Row {
        kvtest::FirmwareVersion image;
        std::vector<std::string> flags;
        bool recovery;
        std::optional<kvtest::FirmwareVersion> garbled;  // in recovery: what it reads, unless erased
        int status;
        bool written;
        std::string planLine;
        std::string says;  // on standard output (status 0) or standard error
    };
    const std::string sameLine = "change:   same version: reinstall\n";
    const std::string notAgainLine = "change:   same version: not written (--allow-reinstall writes it)\n";
    const std::string olderLine = "change:   older: downgrade\n";
    const std::string newerLine = "change:   newer: upgrade\n";
    const std::vector<Row> rows = {
        {{24, 7, 1, 1}, {}, false, erased, 0, false, notAgainLine,
         "the MCU firmware of camera 1 DRO Simulated (/dev/video1) is already at 24.07.01.01; nothing was written"},
        {{24, 7, 1, 1}, {"--allow-reinstall"}, false, erased, 0, true, sameLine, "it reads back 24.07.01.01"},
        {{24, 7, 1, 0}, {}, false, erased, 4, false, olderLine, "older: downgrade from 24.07.01.01 to 24.07.01.00; nothing was written"},
        {{23, 12, 9, 9}, {"--allow-reinstall"}, false, erased, 4, false, olderLine, "nothing was written (--allow-older"},
        {{24, 7, 1, 0}, {"--allow-older"}, false, erased, 0, true, olderLine, "it reads back 24.07.01.00"},
        {{24, 7, 1, 2}, {}, false, erased, 0, true, newerLine, "it reads back 24.07.01.02"},
        // Numbers, not text: 100 is above 24.
        {{100, 0, 0, 0}, {}, false, erased, 0, true, newerLine, "it reads back 100.00.00.00"},
        // A single 255 is a version like any other: older is older, newer is newer.
        {{24, 6, 255, 0}, {}, false, erased, 4, false, olderLine, "older: downgrade from 24.07.01.01 to 24.06.255.00"},
        {{24, 7, 1, 255}, {}, false, erased, 0, true, newerLine, "it reads back 24.07.01.255"},
        // An image whose version is no version number cannot be placed against the device's.
        {{24, 255, 255, 255}, {}, false, erased, 4, false, "change:   not comparable",
         "nothing was written (--allow-older writes it)"},
        // A version of all 0 or all 255 is no version: the plan names none.
        {{24, 6, 0, 0}, {}, true, erased, 0, true,
         "now:      no MCU firmware to name: the board is without whole firmware: its version reads all 0 or all "
         "255\n",
         "it reads back 24.06.00.00"},
        {{24, 6, 0, 0}, {}, true, kvtest::FirmwareVersion{81, 255, 255, 255}, 0, true,
         "now:      MCU firmware 81.255.255.255\n", "it reads back 24.06.00.00"},
        {{24, 6, 0, 0}, {}, true, kvtest::FirmwareVersion{255, 255, 255, 255}, 0, true,
         "now:      no MCU firmware to name: the board is without whole firmware: its version reads all 0 or all "
         "255\n",
         "it reads back 24.06.00.00"},
    };
    for (const Row& row : rows) {
        const std::string version = FirmwareImages::versionText(row.image);
        SCOPED_TRACE(version + (row.flags.empty() ? "" : " " + row.flags.front()) + (row.recovery ? " recovery" : ""));
        // What the device holds before each run.
        const Bytes held =
            !row.recovery ? Slice(deviceImage, offset, length)
            : row.garbled ? Slice(FirmwareImages::mcuImage(kvtest::McuKind::Ti, *row.garbled, FirmwareSamples::kTiProduct),
                                  offset, length)
                          : Bytes(length, 0xFF);
        machine->tiLoader()->setFlash(kvtest::FirmwareImages::kBootDataAddress, held);
        // Written or not: whether the board was sent into its boot loader (the same version
        // written again leaves the flash as it was).
        const auto mcu = machine->tiCamera().camera.mcu;
        std::size_t requests = mcu->modeRequests().size();
        const Bytes image = FirmwareImages::mcuImage(kvtest::McuKind::Ti, row.image, FirmwareSamples::kTiProduct);
        std::vector<std::string> arguments = {"firmware", "upgrade", write("mcu-" + version + ".bin", image), "-c", "1",
                                              "--yes"};
        arguments.insert(arguments.end(), row.flags.begin(), row.flags.end());
        auto result = kavelo(arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.planLine));
        EXPECT_THAT(row.status == 0 ? result.out : result.err, HasSubstr(row.says));
        if (row.recovery) {
            EXPECT_THAT(result.err, HasSubstr("change:   the version now is not known"));
        }
        EXPECT_EQ(mcu->modeRequests().size() != requests, row.written);
        if (row.written) {
            EXPECT_EQ(machine->tiLoader()->flash(kvtest::FirmwareImages::kBootDataAddress, length),
                      Slice(image, offset, length));
        }
        requests = mcu->modeRequests().size();
        // The same in --json, after the device was set back.
        machine->tiLoader()->setFlash(kvtest::FirmwareImages::kBootDataAddress, held);
        arguments.push_back("--json");
        result = kavelo(arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        const rapidjson::Document document = Parse(result.out);
        ASSERT_TRUE(document.IsObject()) << result.out;
        EXPECT_EQ(mcu->modeRequests().size() != requests, row.written);
        if (row.status != 0)
            continue;
        EXPECT_EQ(document["written"].GetBool(), row.written);
        if (row.recovery) {
            EXPECT_TRUE(document["change"].IsNull());
        } else {
            const bool same = row.planLine.find("same") != std::string::npos;
            const bool older = row.planLine.find("older") != std::string::npos;
            EXPECT_STREQ(document["change"].GetString(), same ? "reinstall" : older ? "downgrade" : "upgrade");
        }
        if (row.written) {
            EXPECT_STREQ(document["verified"].GetString(), "contents");
        } else {
            EXPECT_TRUE(document["verified"].IsNull());
        }
    }
}

// Boot data of an older header layout than the EEPROM's is older, whatever its version says: one
// bit at offset 0 turns the version-3 header into a version-2 one without sums to check.
TEST_F(KaveloFirmware, BootDataOfAnOlderHeaderLayoutIsRefused)
{
    const FirmwareSample good = FirmwareSamples::find("qapo-bootdata");
    Bytes flipped = good.bytes;
    flipped[0] ^= 0x01;
    ASSERT_EQ(flipped[0], 2);
    const std::string path = write("bootdata-flipped.bin", flipped);
    const Bytes before = machine->qapoCamera().eeprom->memory(0, kvtest::BootDataEepromModel::kSize);
    for (const std::vector<std::string>& flags : {std::vector<std::string>{}, {"--allow-reinstall"}, {"--dry-run"}}) {
        std::vector<std::string> arguments = {"firmware", "upgrade", path, "-c", "3", "--yes"};
        arguments.insert(arguments.end(), flags.begin(), flags.end());
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, 4) << result.err;
        EXPECT_THAT(result.err, HasSubstr("change:   older: downgrade (boot-data header layout 2, the device's is 3)\n"));
        EXPECT_THAT(result.err, HasSubstr("nothing was written (--allow-older writes it)"));
        EXPECT_EQ(machine->qapoCamera().eeprom->memory(0, kvtest::BootDataEepromModel::kSize), before);
    }
}

// A byte of the EEPROM that changes after its page was written and read back (here while the
// upgrade takes the sensor's ID and waits before the checksums) is found by the compare of the
// whole image after the write: a failed check, status 1.
TEST_F(KaveloFirmware, TheBootDataEepromIsComparedWithTheImageAfterTheWrite)
{
    const FirmwareSample good = FirmwareSamples::find("qapo-bootdata");
    const auto eeprom = machine->qapoCamera().eeprom;
    const std::uint32_t address = static_cast<std::uint32_t>(good.bytes.size() - 1);
    const Bytes flipped = {static_cast<std::uint8_t>(~good.bytes[address])};
    kavelotest::RunOptions options;
    options.actWhenErrorShows = "writing boot data: 100%";
    options.action = [eeprom, address, flipped] { eeprom->fill(address, flipped); };
    const auto result = kavelo({"firmware", "upgrade", SamplePath(good.file), "-c", "3", "--yes"}, options);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_THAT(result.err, HasSubstr("failed: the check after the write failed (-9)"));
    EXPECT_EQ(result.out, "");
}

// The I2C road judges the board before its boot loader: an NXP image on the TI board is refused
// with nothing written, and the right image then goes through.
TEST_F(KaveloFirmware, TheI2cRoadRefusesAnImageForAnotherMcuBeforeTheBootLoader)
{
    const std::vector<std::string> road = {"--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"};
    const Bytes before = machine->mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
    const FirmwareSample nxp = FirmwareSamples::find("mcu-nxp");
    std::vector<std::string> arguments = {"firmware", "upgrade", SamplePath(nxp.file)};
    arguments.insert(arguments.end(), road.begin(), road.end());
    auto result = kavelo(arguments);
    EXPECT_EQ(result.status, 4) << result.err;
    EXPECT_THAT(result.err, HasSubstr("the image's MCU is NXP"));
    EXPECT_THAT(result.err, HasSubstr("nothing was written"));
    EXPECT_EQ(machine->mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize), before);

    const FirmwareSample good = FirmwareSamples::find("mcu-ti");
    arguments[2] = SamplePath(good.file);
    result = kavelo(arguments);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("now:      MCU firmware 24.07.01.01\n"));
    EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
    EXPECT_TRUE(Roads()[1].holds(*machine, good.bytes));
}

// The erase's plan says what the flash holds now and what it will hold.
TEST_F(KaveloFirmware, TheErasePlanSaysWhatIsThereNowAndWhatWillBe)
{
    const Bytes before = tiFlash();
    const auto result = kavelo({"firmware", "erase-all-unsecure", "-c", "1", "--yes-erase-everything", "--dry-run"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("now:      MCU firmware 24.07.01.01, its calibration and product information\n"
                                      "will be:  the whole MCU flash erased: no firmware, calibration or product "
                                      "information\n"));
    EXPECT_THAT(result.err, Not(HasSubstr("(erased) 24.07.01.01")));
    EXPECT_EQ(tiFlash(), before);
}

TEST_F(KaveloFirmware, ASecondWriterIsRefusedNamingTheFirstUntilTheFirstIsKilled)
{
    const FirmwareSample good = FirmwareSamples::find("mcu-ti");
    const std::vector<std::string> upgrade = {"firmware", "upgrade", SamplePath(good.file), "-c", "1", "--yes"};
    kavelotest::RunResult second;
    kavelotest::RunOptions options;
    options.actWhenErrorShows = "writing MCU firmware: 10%";
    kavelotest::RunResult checkFor;
    options.action = [this, &second, &checkFor, &upgrade, &good] {
        // The first writer waits at its next progress line until it is killed, however slow the
        // others start.
        kavelotest::HoldKaveloRunsAtTheirNextLine();
        second = kavelo(upgrade);
        checkFor = kavelo({"firmware", "check", SamplePath(good.file), "--for", "1"});
    };
    options.signalToSend = SIGKILL;
    options.signalWhenErrorShows = options.actWhenErrorShows;
    const auto first = kavelotest::RunProgram(KAVELO_PROGRAM, upgrade, onMachine(options));
    EXPECT_EQ(first.signal, SIGKILL) << first.err;

    // The second was refused at once, before its plan and its question, naming the first; so was
    // a check for that camera, which reads it.
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_EQ(checkFor.status, 1) << checkFor.err;
    EXPECT_THAT(checkFor.err, HasSubstr("is being written by kavelo (pid " + std::to_string(first.pid) + ")"));
    EXPECT_THAT(second.err, HasSubstr("kavelo: camera 1 DRO Simulated (/dev/video1) is being written by kavelo (pid " +
                                      std::to_string(first.pid) + ")"));
    EXPECT_THAT(second.err, Not(HasSubstr("road:")));

    // The lock went with the killed process. The board it left in its boot loader is powered off
    // and on; then the next upgrade goes and mends the half-written flash. Where the kill came
    // after the boot data (which carry the version) were written, the board already reads the
    // image's version; the reinstall writes it whatever the firmware history says.
    machine->tiCamera().camera.mcu->setBootLoaderMode(0);
    std::vector<std::string> again = upgrade;
    again.push_back("--allow-reinstall");
    const auto third = kavelo(again);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_THAT(third.out, HasSubstr("it reads back 24.08.01.00"));
    EXPECT_TRUE(Roads()[0].holds(*machine, good.bytes));
}

TEST_F(KaveloFirmware, WhileTheMcuIsWrittenEveryOtherUseOfTheCameraIsRefusedAtOnceNamingTheWriter)
{
    const FirmwareSample good = FirmwareSamples::find("mcu-ti");
    const std::vector<std::string> upgrade = {"firmware", "upgrade", SamplePath(good.file), "-c", "1", "--yes"};
    std::vector<std::pair<std::string, kavelotest::RunResult>> others;
    int opened = 0;
    int listed = 0;
    std::string writer;
    kvtest::LogCapture log;
    kavelotest::RunOptions options;
    options.actWhenErrorShows = "writing MCU firmware: 10%";
    std::string stillWriting;
    options.action = [&] {
        std::vector<std::string> found;
        listed = KvDiscoverCameraDevices(found);
        auto camera = KvInitialCameraDevice(1);
        if (!camera || KvGetCameraWriter(camera, writer) != 1)
            return;
        // The writer's standard error is filled up, so that it waits at its next progress line,
        // between two requests to the board, until this test reads on: its write surely outlasts
        // the others' tries (checked below).
        const pid_t writing = static_cast<pid_t>(std::atol(writer.c_str() + writer.find("(pid ") + 5));
        const int progress =
            ::open(("/proc/" + std::to_string(writing) + "/fd/2").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        // Only a pipe fills up; at most 1 MiB goes in whatever it is.
        struct stat pipe {};
        const bool fills = progress >= 0 && ::fstat(progress, &pipe) == 0 && S_ISFIFO(pipe.st_mode);
        const std::string filler(4096, '\n');
        std::size_t sent = 0;
        while (fills && sent < (1u << 20) && ::write(progress, filler.data(), filler.size()) > 0)
            sent += filler.size();
        while (fills && sent < (1u << 20) && ::write(progress, filler.data(), 1) > 0)
            ++sent;
        if (progress >= 0)
            ::close(progress);
        opened = KvOpen(camera);
        KvClose(camera);
        for (const std::vector<std::string>& command :
             std::vector<std::vector<std::string>>{{"info", "-c", "1"}, {"get", "-c", "1", "Exposure_Time"}, {"list"}})
            others.emplace_back(command[0], kavelo(command));
        KvGetCameraWriter(camera, stillWriting);
    };
    const auto first = kavelotest::RunProgram(KAVELO_PROGRAM, upgrade, onMachine(options));

    EXPECT_EQ(first.status, 0) << first.err;
    EXPECT_TRUE(Roads()[0].holds(*machine, good.bytes));
    const std::string named = "kavelo (pid " + std::to_string(first.pid) + ")";
    ASSERT_EQ(writer, named);
    ASSERT_EQ(stillWriting, named) << "the write ended before the others were all refused: they show nothing";
    ASSERT_EQ(others.size(), 3u);
    for (const auto& [command, result] : others) {
        SCOPED_TRACE(command);
        if (command == "list") {
            EXPECT_EQ(result.status, 0) << "listing stays free: " << result.err;
            continue;
        }
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "kavelo: camera 1 DRO Simulated (/dev/video1) is being written by " + named +
                                  ": try again when it ends\n");
    }
    EXPECT_GE(listed, 2) << "listing stays free";
    EXPECT_EQ(opened, -1) << "a program that only opens the camera is refused";
    size_t refusals = 0;
    for (const std::string& message : log.messages())
        refusals += message.find("Camera DRO Simulated (/dev/video1) is being written by " + named +
                                 ": try again when it ends") != std::string::npos;
    EXPECT_EQ(refusals, 1u) << testing::PrintToString(log.messages());
}

// A program using a camera, or a device of a road, through the library or holding its node open.
struct InUse {
    const char* name;
    std::function<std::shared_ptr<void>()> use;
    std::vector<std::string> upgrade;  // after "firmware upgrade IMAGE"
    const char* sample;
    const char* says;                  // after "kavelo: " and before the process
    const char* holding;               // after the process: the node it holds open, if any
};

TEST_F(KaveloFirmware, AWriteIsRefusedAtOnceWhileAnotherProgramUsesWhatItWrites)
{
    const auto openCamera = [](int index) {
        return [index]() -> std::shared_ptr<void> {
            std::vector<std::string> found;
            KvDiscoverCameraDevices(found);
            auto camera = KvInitialCameraDevice(index);
            if (!camera || KvOpen(camera) != 0)
                return nullptr;
            return std::shared_ptr<void>(new int(0), [camera](int* unused) {
                KvClose(camera);
                delete unused;
            });
        };
    };
    const auto openNode = [](const std::string& node) {
        return [node]() -> std::shared_ptr<void> {
            const int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                return nullptr;
            return std::shared_ptr<void>(new int(fd), [](int* held) {
                ::close(*held);
                delete held;
            });
        };
    };
    const std::vector<InUse> rows = {
        {"a library user of the camera", openCamera(1), {"-c", "1"}, "mcu-ti",
         "camera 1 DRO Simulated (/dev/video1) is in use by ", ""},
        {"a program holding its video node open", openNode("/dev/video1"), {"-c", "1"}, "mcu-ti",
         "camera 1 DRO Simulated (/dev/video1) is in use by ", ", holding /dev/video1 open"},
        {"a program holding the board's bus open", openNode("/dev/i2c-4"),
         {"--i2c", "4", "--subdev", Machine::kMipiSubdev}, "mcu-ti",
         "the board on I2C bus 4 (/dev/v4l-subdev0) is in use by ", ", holding /dev/i2c-4 open"},
        {"a library user of a camera on an FX3 bridge", openCamera(1), {"--bridge", Machine::kFx3Port, "--target", "ram"},
         "fx3", "the FX3 bridges of this machine are in use by ", ""},
        {"another writer of the FX3 bridges",
         [] {
             std::string holder;
             return KvLockBridgesForWrite(KvBridgeKind::FX3, holder);
         },
         {"--bridge", Machine::kFx3Port, "--target", "ram"}, "fx3", "the FX3 bridges of this machine are being written by ",
         ""},
    };
    const std::string self = "test_kavelo (pid " + std::to_string(::getpid()) + ")";
    for (const InUse& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes before = tiFlash();
        const Bytes mipiBefore = machine->mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize);
        std::vector<std::string> command = {"firmware", "upgrade", SamplePath(FirmwareSamples::find(row.sample).file)};
        command.insert(command.end(), row.upgrade.begin(), row.upgrade.end());
        command.push_back("--yes");
        {
            const std::shared_ptr<void> use = row.use();
            ASSERT_NE(use, nullptr);
            const auto result = kavelo(command);
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "kavelo: " + std::string(row.says) + self + row.holding +
                                      "; nothing was written: run the command again when it ends\n")
                << "one line";
            EXPECT_EQ(result.out, "");
        }
        EXPECT_EQ(tiFlash(), before);
        EXPECT_EQ(machine->mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize), mipiBefore);
    }
}

TEST_F(KaveloFirmware, ADeviceThatVanishesMidWriteIsAClearFailureNamingWhatToDo)
{
    struct Row {
        Device device;
        std::size_t bytes;
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::string mcu = SamplePath(FirmwareSamples::find("mcu-ti").file);
    const std::string fx20 = SamplePath(FirmwareSamples::find("fx20").file);
    const std::vector<Row> rows = {
        {Device::TiCamera, 2048, {"firmware", "upgrade", mcu, "-c", "1", "--yes"},
         "kavelo: the write of MCU firmware to camera 1 DRO Simulated (/dev/video1) failed: "},
        {Device::Fx20, 40000, {"firmware", "upgrade", fx20, "--bridge", Machine::kFx20Port, "--yes"},
         "kavelo: the bridge firmware write failed: "},
        {Device::MipiBoard, 2048, {"firmware", "upgrade", mcu, "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"},
         "kavelo: the write of MCU firmware to the board on I2C bus 4 (/dev/v4l-subdev0) failed: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.says);
        machine->vanishMidWrite(row.device, row.bytes);
        const auto result = kavelo(row.arguments);
        EXPECT_EQ(result.status, 1) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.says));
        // A board MCU's boot loader keeps the board: the same command finishes the write.
        const std::string again = row.device == Device::Fx20 ? "run the upgrade again (" : "run the same command again (";
        EXPECT_THAT(result.err, HasSubstr(again + "kavelo firmware upgrade "));
        EXPECT_EQ(result.out, "");
    }
}

// ---- the image read once ----

// One road of a write, as the user types it with IMAGE in place of the file, the first image (what
// must be written), another image that takes the first's place while the question waits, and
// whether the devices hold an image.
struct SwapRoad {
    std::string name;
    std::vector<std::string> command;  // "IMAGE" stands for the file
    Bytes first;
    Bytes other;
    std::function<bool(const Machine&, const Bytes& image)> holds;
    // The device takes one write: the FX3 boot loader starts what it was given and takes no more.
    bool oneWrite = false;
};

// The product record of a product-information file: its flash address and its data.
std::pair<uint32_t, Bytes> ProductRecord(const Bytes& file)
{
    const auto word = [&file](std::size_t at) {
        return static_cast<uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 | file[at + 3] << 24);
    };
    const std::size_t record = 20;  // no control or boot-data section: the record follows the head
    return {word(record), Slice(file, record + 8, word(record + 4))};
}

std::vector<SwapRoad> SwapRoads()
{
    std::vector<SwapRoad> roads;
    for (const Road& road : Roads()) {
        std::vector<std::string> command = {"firmware", "upgrade", "IMAGE"};
        command.insert(command.end(), road.options.begin(), road.options.end());
        // Another product's image where the road can tell it, else one whose checksum does not hold.
        const std::string flaw = road.otherProductSays != nullptr ? "other-product" : "bad-checksum";
        roads.push_back({std::string(road.sample) + " " + road.key, command, FirmwareSamples::find(road.sample).bytes,
                         FirmwareSamples::find(road.sample, flaw).bytes, road.holds,
                         std::string(road.sample) == "fx3"});
    }
    const Bytes product = FirmwareSamples::find("product-info-ti").bytes;
    Bytes otherProduct = product;
    otherProduct.back() ^= 0xFF;
    roads.push_back({"product information", {"firmware", "product-info", "IMAGE", "-c", "1"}, product, otherProduct,
                     [](const Machine& m, const Bytes& image) {
                         const auto [address, data] = ProductRecord(image);
                         return m.tiLoader()->flash(address, data.size()) == data;
                     }});
    roads.push_back({"fx3 bridge-program-mode",
                     {"firmware", "upgrade", "IMAGE", "-c", "1", "--target", "ram"},
                     FirmwareSamples::find("fx3").bytes,
                     FirmwareSamples::find("fx3", "bad-checksum").bytes,
                     [](const Machine& m, const Bytes& image) {
                         const auto loader = m.droBootLoader();
                         const Bytes firmware = FirmwareImages::fx3FirmwareSection(image);
                         return loader && loader->ramAt(0x40008000, firmware.size()) == firmware;
                     }});
    return roads;
}

// What happens to the image file while the question waits.
struct Meddling {
    const char* name;
    std::function<void(const std::string& image, const std::string& other)> act;
};

const std::vector<Meddling>& Meddlings()
{
    static const std::vector<Meddling> meddlings = {
        {"another image renamed over it",
         [](const std::string& image, const std::string& other) { std::filesystem::rename(other, image); }},
        {"grown by 4 KiB of 0xA5",
         [](const std::string& image, const std::string&) {
             std::ofstream(image, std::ios::binary | std::ios::app) << std::string(4096, '\xA5');
         }},
        {"truncated to half",
         [](const std::string& image, const std::string&) {
             std::filesystem::resize_file(image, std::filesystem::file_size(image) / 2);
         }},
    };
    return meddlings;
}

TEST_F(KaveloFirmware, WhatIsWrittenIsTheImageJudgedWhateverBecomesOfTheFileAtTheQuestion)
{
    for (const SwapRoad& road : SwapRoads()) {
        SCOPED_TRACE(road.name);
        ASSERT_FALSE(road.holds(*machine, road.first));
        for (const Meddling& meddling : Meddlings()) {
            SCOPED_TRACE(meddling.name);
            const std::string image = write("image.bin", road.first);
            const std::string other = write("other.bin", road.other);
            std::vector<std::string> arguments;
            for (const std::string& word : road.command)
                arguments.push_back(word == "IMAGE" ? image : word);
            kavelotest::RunOptions options = AtTerminal("y\n");
            options.actWhenErrorShows = "[y/N]";
            options.action = [&] { meddling.act(image, other); };
            const auto result = kavelo(arguments, options);
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_TRUE(road.holds(*machine, road.first));
            std::filesystem::remove(image);
            std::filesystem::remove(other);
            if (road.oneWrite)
                break;
        }
    }
}

// The SHA-256 of "abc" (the standard's first example) and of "abd".
constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* kAbdSha256 = "a52d159f262b2c6ddb724a61840befc36eb30c88877a4030b65cbe86298449c9";

TEST_F(KaveloFirmware, CheckAndThePlanShowTheImagesSha256)
{
    write("abc.bin", Bytes{'a', 'b', 'c'});
    auto result = kavelo({"firmware", "check", "abc.bin", "--json"});
    EXPECT_EQ(result.status, 4);
    EXPECT_STREQ(Parse(result.out)["sha256"].GetString(), kAbcSha256);
    result = kavelo({"firmware", "check", "abc.bin"});
    EXPECT_THAT(result.out, HasSubstr(std::string("sha256: ") + kAbcSha256 + "\n"));

    // The plan shows the sum of the bytes it writes: the one firmware check gives for the file.
    const std::string good = SamplePath(FirmwareSamples::find("mcu-ti").file);
    const std::string sum = Parse(kavelo({"firmware", "check", good, "--json"}).out)["sha256"].GetString();
    ASSERT_EQ(sum.size(), 64u);
    result = kavelo({"firmware", "upgrade", good, "-c", "1", "--dry-run"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("\nsha256:   " + sum + "\n"));
    result = kavelo({"firmware", "upgrade", good, "-c", "1", "--dry-run", "--json"});
    EXPECT_EQ(std::string(Parse(result.out)["image"]["sha256"].GetString()), sum);
}

TEST_F(KaveloFirmware, ASha256OtherThanTheOneExpectedIsRefusedBeforeTheDeviceIsTouched)
{
    const Bytes image = FirmwareSamples::find("mcu-ti").bytes;
    const std::string sum = Parse(kavelo({"firmware", "check", write("mcu.bin", image), "--json"}).out)["sha256"].GetString();
    std::string upper = sum;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Row {
        const char* name;
        std::string option;  // --sha256, or empty
        std::string list;    // mcu.bin.sha256, or none when empty
        int status;
        std::string says;    // empty: accepted
    };
    const std::vector<Row> rows = {
        {"--sha256 of another file", kAbcSha256, "", 4,
         "refused mcu.bin: its SHA-256 is " + sum + ", --sha256 gives " + kAbcSha256 + "; nothing was written"},
        {"--sha256 not a sum", "12345", "", 2, "not a SHA-256"},
        {"a list naming another sum", "", std::string(kAbdSha256) + "  mcu.bin\n", 4,
         "its SHA-256 is " + sum + ", mcu.bin.sha256 gives " + kAbdSha256},
        {"a list naming it among others", "", std::string(kAbcSha256) + "  other.bin\n" + sum + " *mcu.bin\n", 0, ""},
        {"a list naming only other files", "", std::string(kAbcSha256) + "  a.bin\n" + kAbdSha256 + "  b.bin\n", 4,
         "mcu.bin.sha256 gives no SHA-256 for it"},
        {"a malformed list", "", "this is not a list\n", 4, "mcu.bin.sha256 gives no SHA-256 for it"},
        {"an empty list", "", "\n", 4, "gives no SHA-256"},
        {"a list of one line naming another file name", "", sum + "  mcu-renamed.bin\n", 0, ""},
        {"--sha256 in capitals, and the list", upper, sum + "  mcu.bin\n", 0, ""},
        {"--sha256 matching, the list not", sum, std::string(kAbdSha256) + "  mcu.bin\n", 4, "mcu.bin.sha256 gives"},
    };
    const Bytes before = tiFlash();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove(folder + "/mcu.bin.sha256");
        if (!row.list.empty() || row.name == std::string("an empty list"))
            std::ofstream(folder + "/mcu.bin.sha256") << row.list;
        std::vector<std::string> arguments = {"firmware", "upgrade", "mcu.bin", "-c", "1", "--dry-run"};
        if (!row.option.empty())
            arguments.insert(arguments.end(), {"--sha256", row.option});
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        if (!row.says.empty()) {
            EXPECT_THAT(result.err, HasSubstr(row.says));
        }
    }
    // product-info holds its file to the same sums.
    const std::string product = write("product.bin", FirmwareSamples::find("product-info-ti").bytes);
    std::ofstream(product + ".sha256") << kAbcSha256 << "  product.bin\n";
    auto refused = kavelo({"firmware", "product-info", "product.bin", "-c", "1", "--yes"});
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(std::string("product.bin.sha256 gives ") + kAbcSha256));
    std::filesystem::remove(product + ".sha256");
    refused = kavelo({"firmware", "product-info", "product.bin", "-c", "1", "--sha256", kAbdSha256, "--yes"});
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(std::string("--sha256 gives ") + kAbdSha256));
    // Nothing reached the board: no boot-loader switch, the flash as it was.
    EXPECT_TRUE(machine->tiCamera().camera.mcu->modeRequests().empty());
    EXPECT_EQ(tiFlash(), before);
    // A matching sum is written.
    std::filesystem::remove(folder + "/mcu.bin.sha256");
    const auto result = kavelo({"firmware", "upgrade", "mcu.bin", "-c", "1", "--sha256", sum, "--yes"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(tiFlash(), before);
}

// Files that are no image at all get their reason and status 4 on every road, whatever the road's
// options would say of an image of another kind.
TEST_F(KaveloFirmware, WhatIsNoImageIsRefusedWithItsReasonOnEveryRoad)
{
    write("empty.bin", {});
    ASSERT_EQ(::mkfifo((folder + "/waiting.fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(folder + "/folder");
    std::filesystem::create_symlink("/dev/zero", folder + "/zero.bin");
    write("huge.bin", Bytes{0x00, 0x01});
    std::filesystem::resize_file(folder + "/huge.bin", 4ull << 30);  // sparse
    struct File {
        const char* name;
        const char* says;
    };
    const std::vector<File> files = {
        {"empty.bin", "refused empty.bin: the file is empty"},
        {"waiting.fifo", "refused waiting.fifo: waiting.fifo is a FIFO, not an image file"},
        {"folder", "refused folder: folder is a directory, not an image file"},
        {"zero.bin", "refused zero.bin: zero.bin is a device, not an image file"},
        {"huge.bin", "refused huge.bin: huge.bin is 4294967296 bytes, more than an image can hold"},
    };
    const std::vector<std::vector<std::string>> roads = {
        {"-c", "1", "--target", "ram"},
        {"--bridge", Machine::kFx3Port},
        {"--bridge", Machine::kFx20Port, "--target", "spi"},
        {"--i2c", "4", "--subdev", Machine::kMipiSubdev},
        {"-c", "1"},
    };
    for (const File& file : files) {
        SCOPED_TRACE(file.name);
        for (const auto& road : roads) {
            SCOPED_TRACE(road[0]);
            std::vector<std::string> arguments = {"firmware", "upgrade", file.name, "--yes"};
            arguments.insert(arguments.end(), road.begin(), road.end());
            const auto result = kavelo(arguments);
            EXPECT_EQ(result.status, 4) << result.err;
            EXPECT_THAT(result.err, HasSubstr(file.says));
        }
    }
    EXPECT_TRUE(machine->tiCamera().camera.mcu->modeRequests().empty());
    EXPECT_TRUE(machine->mipiMcu()->modeRequests().empty());
    std::filesystem::remove(folder + "/huge.bin");
}


// ---- a user of the groups the system gives the devices ----

constexpr unsigned kUser = 65534;
constexpr unsigned kVideoGroup = 44;    // the camera nodes' group, as the system's rules give it

// The package's tmpfiles.d entry of `path`: its mode and group ("" when there is none).
std::pair<unsigned, std::string> TmpfilesEntry(const std::string& path)
{
    for (const std::string& line : kavelotest::Lines(kavelotest::Slurp(kvtest::SourceTreePath("tmpfiles/kavelo.conf")))) {
        std::istringstream fields(line);
        std::string type, named, mode, owner, group;
        fields >> type >> named >> mode >> owner >> group;
        if (type == "d" && named == path)
            return {static_cast<unsigned>(std::stoul(mode, nullptr, 8)), group};
    }
    return {0, ""};
}

// A user of the cameras' and the bridges' groups writes firmware without root where the lock
// folder is made for the bridges' group, as the package's tmpfiles.d entry makes it; anywhere else
// the write is refused with the folder's reason and nothing is written. The run has a /run of its
// own (a mount namespace), the machine's is left alone.
TEST_F(KaveloFirmware, AUserOfTheDeviceGroupsWritesFirmwareWhereTheLockFolderIsTheBridgesGroups)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run kavelo as another user";
    const auto [lockMode, lockGroupName] = TmpfilesEntry("/run/kavelo");
    ASSERT_NE(lockGroupName, "") << "the package makes no lock folder";
    const group* named = ::getgrnam(lockGroupName.c_str());
    if (named == nullptr)
        GTEST_SKIP() << "this machine has no group " << lockGroupName;
    const unsigned bridgeGroup = named->gr_gid;
    kavelotest::OpenToEveryone(bed.rootDir());
    kavelotest::OpenToEveryone(folder);
    const auto giveNode = [this](const std::string& node, unsigned group) {  // as the udev rules do
        const std::string path = std::filesystem::canonical(bed.rootDir() + node).string();
        ASSERT_EQ(::chown(path.c_str(), 0, group), 0) << path;
        ASSERT_EQ(::chmod(path.c_str(), 0660), 0) << path;
    };
    for (const char* node : {"/dev/video0", "/dev/video1", "/dev/video2", "/dev/video3"})
        giveNode(node, kVideoGroup);
    giveNode(machine->usbNode(Machine::kFx20Port), bridgeGroup);

    struct Folder {
        const char* name;
        unsigned mode;   // 0: no folder
        unsigned group;
        const char* refusal;  // empty: written
    };
    const std::vector<Folder> folders = {
        {"no lock folder", 0, 0, "/run/kavelo does not exist (root makes it)"},
        {"the folder root makes for itself", 0755, 0, "/run/kavelo"},
        {"a folder of a group the user is not in", 02775, 4242, "/run/kavelo"},
        {"the package's folder, of the bridges' group", lockMode, bridgeGroup, ""},
    };
    struct Write {
        const char* name;
        std::vector<std::string> arguments;
        std::string wrote;
    };
    const std::vector<Write> writes = {
        {"the camera's MCU", {"firmware", "upgrade", SamplePath(FirmwareSamples::find("mcu-ti").file), "-c", "1", "--yes"},
         "wrote MCU firmware to camera 1 DRO Simulated (/dev/video1)"},
        {"the FX20 bridge",
         {"firmware", "upgrade", SamplePath(FirmwareSamples::find("fx20").file), "--bridge", Machine::kFx20Port, "--yes"},
         "wrote "},
    };
    for (const Write& write : writes) {
        for (const Folder& lockFolder : folders) {
            SCOPED_TRACE(std::string(write.name) + ", " + lockFolder.name);
            const Bytes before = tiFlash();
            kavelotest::RunOptions options;
            options.user = static_cast<int>(kUser);
            options.groups = {kVideoGroup, bridgeGroup};
            options.privateRun = true;
            options.lockFolderMode = lockFolder.mode;
            options.lockFolderGroup = lockFolder.group;
            options.environment = {"HOME=" + folder, "XDG_STATE_HOME=" + folder};
            const auto result = kavelo(write.arguments, options);
            if (std::string(lockFolder.refusal).empty()) {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_THAT(result.out, HasSubstr(write.wrote));
            } else {
                EXPECT_NE(result.status, 0) << result.err;
                EXPECT_THAT(result.err, HasSubstr(lockFolder.refusal));
                EXPECT_EQ(result.out, "");
                EXPECT_EQ(tiFlash(), before);
            }
            machine->settle();
        }
    }
}

}  // namespace kavelo_firmware
}  // namespace

namespace {
namespace kavelo_firmware {

// A failure the library gives no reason for says so, at every verbosity, rather than pointing to a
// reason standard error does not hold.
TEST_F(KaveloFirmware, AFailureTheLibraryGivesNoReasonForSaysSo)
{
    struct Row {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Row> rows = {
        {{"intrinsics", "show", "-c", "3"}, "kavelo: cannot read the intrinsics of 3 DRA Simulated (/dev/video3): "},
        {{"imu", "self-test", "-c", "2"},
         "kavelo: cannot read the IMU's normal self-test values of camera 2 DRU Simulated (/dev/video2): "},
    };
    for (const Row& row : rows) {
        for (const char* verbosity : {"", "-v", "-vv"}) {
            std::vector<std::string> arguments = row.arguments;
            if (*verbosity != '\0')
                arguments.push_back(verbosity);
            SCOPED_TRACE(testing::PrintToString(arguments));
            const auto result = kavelo(arguments);
            EXPECT_EQ(result.status, 1) << result.err;
            EXPECT_THAT(result.err, HasSubstr(row.says + "the library gave no reason\n"));
            EXPECT_THAT(result.err, Not(HasSubstr("standard error has")));
        }
    }
}

}  // namespace kavelo_firmware
}  // namespace
