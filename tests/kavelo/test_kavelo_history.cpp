// The firmware history of kavelo, on the simulated firmware machine of ./dev kavelo (1 "DRO
// Simulated" with a TI MCU at USB 1-2, 2 "DRU Simulated" with an NXP MCU, 3 "DRA Simulated" with its
// boot-data EEPROM, an FX3 at 1-5 and an FX20 at 1-6 in program mode): every write leaves one line
// when it starts and one when it ends in firmware-history.jsonl of the state folder (the machine's
// for root, whose writes every user reads beside their own); a write that
// did not end is named by `firmware history` and by the next write's plan, which then finishes
// it; a history that cannot be written costs one warning and never a write; and after a
// program-mode write that went wrong, an index no longer names the camera that took its place.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "FirmwareMachineTestbed.h"
#include "KaveloRun.h"
#include "KaveloTestbed.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/BuildTree.h"
#include "harness/QapuImageBuilder.h"
#include "harness/TestbedTest.h"
#include "harness/NxpBootLoaderModel.h"
#include "harness/TiBootLoaderModel.h"
#include "harness/UniqueFd.h"

namespace {
namespace kavelo_history {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using kvtest::Bytes;
using kvtest::FirmwareSamples;
using Device = kvtest::SimulatedFirmwareMachine::Device;
using Machine = kvtest::SimulatedFirmwareMachine;
using kavelotest::Keys;
using kavelotest::Parse;

constexpr const char* kHistoryFile = "firmware-history.jsonl";
constexpr uid_t kOtherUser = 65534;
constexpr const char* kWarning = "kavelo: warning: the firmware history cannot be written (";

// The keys of a history line, of a device in it, and of `firmware history --json`.
const std::set<std::string> kLineKeys = {"event",  "id",     "time",           "user",          "pid",
                                         "device", "road",   "what",           "target",        "image",
                                         "version_before",   "version_after",  "result",        "message"};
const std::set<std::string> kDeviceKeys = {"product", "serial", "location", "node"};
const std::set<std::string> kListKeys = {"file", "files", "history"};
const std::set<std::string> kListedKeys = {"started", "ended",  "user",          "pid",           "device",
                                           "road",    "what",   "target",        "image",         "version_before",
                                           "version_after",     "result",        "message"};
const std::set<std::string> kImageKeys = {"path", "size", "sha256"};

std::string SamplePath(const std::string& file)
{
    return std::string(KAVELO_SAMPLES) + "/" + file;
}

std::string Sample(const char* road)
{
    return SamplePath(FirmwareSamples::find(road).file);
}

std::string Text(const rapidjson::Value& object, const char* key)
{
    return object.IsObject() && object.HasMember(key) && object[key].IsString() ? object[key].GetString() : "<none>";
}

// Lines of a history as kavelo writes them, made by the test: a write of an MCU's firmware to the
// camera of serial `serial`, by a process that no longer runs.
std::string StartLine(const std::string& id, const std::string& time, const std::string& serial,
                      const std::string& location = "1-9")
{
    return "{\"event\":\"start\",\"id\":\"" + id + "\",\"time\":\"" + time +
           "\",\"user\":\"alice\",\"pid\":1,\"device\":{\"product\":\"DRO Simulated\",\"serial\":\"" + serial +
           "\",\"location\":\"" + location + "\",\"node\":null},\"road\":\"mcu-usb\",\"what\":\"MCU firmware\",\"target\":null,"
           "\"image\":null,\"version_before\":\"24.07.01.01\",\"version_after\":null,\"result\":null,"
           "\"message\":null}\n";
}

std::string EndLine(const std::string& id, const std::string& time, const std::string& serial)
{
    return "{\"event\":\"end\",\"id\":\"" + id + "\",\"time\":\"" + time +
           "\",\"user\":\"alice\",\"pid\":1,\"device\":{\"product\":\"DRO Simulated\",\"serial\":\"" + serial +
           "\",\"location\":\"1-9\",\"node\":null},\"road\":\"mcu-usb\",\"what\":\"MCU firmware\",\"target\":null,"
           "\"image\":null,\"version_before\":\"24.07.01.01\",\"version_after\":\"24.08.01.00\","
           "\"result\":\"written\",\"message\":null}\n";
}

std::string Pair(const std::string& id, const std::string& time, const std::string& serial)
{
    return StartLine(id, time, serial) + EndLine(id, time, serial);
}

// `folder` made (with the folders above it) and given to `owner` and `group` with `mode`.
void MakeFolder(const std::string& folder, mode_t mode, uid_t owner = 0, gid_t group = 0)
{
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), owner, group), 0) << folder;
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0) << folder;
}

// `contents` as the file `path`, given to `owner` and `group` with `mode`.
void Plant(const std::string& path, const std::string& contents, mode_t mode, uid_t owner = 0, gid_t group = 0)
{
    std::ofstream(path, std::ios::binary).write(contents.data(), static_cast<std::streamsize>(contents.size()));
    ASSERT_EQ(::chown(path.c_str(), owner, group), 0) << path;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
}

// The serial numbers of the writes of a `firmware history --json` answer, in order, each with its
// result: "SIM0000001 written".
std::vector<std::string> Listed(const std::string& answer)
{
    std::vector<std::string> listed;
    const rapidjson::Document document = Parse(answer);
    if (!document.IsObject() || !document.HasMember("history") || !document["history"].IsArray())
        return {"<no history in the answer>"};
    for (const rapidjson::Value& write : document["history"].GetArray())
        listed.push_back(Text(write["device"], "serial") + " " + Text(write, "result"));
    return listed;
}

class KaveloHistory : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloHistory() : FirmwareMachineTestbed("kavelo-test-history") {}

    void SetUp() override
    {
        FirmwareMachineTestbed::SetUp();
        state = folder + "/state/kavelo";
        system = folder + "/system/kavelo";
        // kavelo keeps the pacing of a real machine here: with its pauses shortened, two of these
        // tests (writers at once; a listing after a writer killed from a device model) each saw
        // a kavelo run hang once in about eight runs on two loaded cores. Whether the shortened
        // pauses are the cause is not known; real ones cost these tests a few seconds.
        realTimePauses = true;
    }

    // The histories in `state` and `system`, unless the options name folders of their own.
    kavelotest::RunOptions onMachine(kavelotest::RunOptions options = {}) const override
    {
        for (const auto& [variable, path] : {std::pair<std::string, std::string>{"KAVELO_STATE_DIR=", state},
                                             {"KAVELO_SYSTEM_STATE_DIR=", system}}) {
            const bool own = std::any_of(options.environment.begin(), options.environment.end(),
                                         [&](const std::string& text) { return text.rfind(variable, 0) == 0; });
            if (!own)
                options.environment.insert(options.environment.begin(), variable + path);
        }
        return FirmwareMachineTestbed::onMachine(std::move(options));
    }

    // The folder the test's own writes go to: the machine's for root, else the user's.
    std::string written() const { return ::geteuid() == 0 ? system : state; }
    // The variable that moves it.
    static std::string writtenVariable()
    {
        return ::geteuid() == 0 ? "KAVELO_SYSTEM_STATE_DIR=" : "KAVELO_STATE_DIR=";
    }

    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments, kavelotest::RunOptions options = {})
    {
        auto result = kavelotest::RunProgram(KAVELO_PROGRAM, arguments, onMachine(std::move(options)));
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    // The run killed with SIGKILL once standard error holds `when`.
    kavelotest::RunResult killed(const std::vector<std::string>& arguments, const std::string& when)
    {
        kavelotest::RunOptions options;
        options.signalToSend = SIGKILL;
        options.signalWhenErrorShows = when;
        auto result = kavelotest::RunProgram(KAVELO_PROGRAM, arguments, onMachine(options));
        EXPECT_EQ(result.signal, SIGKILL) << result.err;
        return result;
    }

    // The history's lines, each parsed; a line that is no JSON object fails the test.
    std::vector<rapidjson::Document> lines() const
    {
        std::vector<rapidjson::Document> parsed;
        for (const std::string& line : kavelotest::Lines(kavelotest::Slurp(written() + "/" + kHistoryFile))) {
            parsed.emplace_back();
            parsed.back().Parse(line.c_str());
            EXPECT_TRUE(!parsed.back().HasParseError() && parsed.back().IsObject()) << line;
        }
        return parsed;
    }

    // A TI image whose calibration section holds a lens (1280 x 720, focal lengths 900, principal
    // point 640, 360), for the intrinsics write.
    std::string calibrated() const
    {
        kvtest::QapuImageBuilder image;
        image.product = kvtest::QapuImageBuilder::Record{0x1FC00, Bytes(16, 0xAB), std::nullopt};
        Bytes section;
        const auto put = [&section](std::uint32_t value, int bytes) {
            for (int i = bytes - 1; i >= 0; --i)
                section.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        };
        put(1280, 2);
        put(720, 2);
        for (const float f : {900.0f, 900.0f, 640.0f, 360.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f}) {
            std::uint32_t bits = 0;
            std::memcpy(&bits, &f, 4);
            put(bits, 4);
        }
        section.resize(0x400, 0xFF);
        image.calibration = kvtest::QapuImageBuilder::Record{0x1F800, section, std::nullopt};
        const Bytes bytes = image.build();
        const std::string path = folder + "/calibrated.bin";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        return path;
    }

    Bytes tiFlash() const { return machine->tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize); }

    std::string state;   // the user's state folder of kavelo's runs
    std::string system;  // the machine's
};

// ---- what each line holds ----

struct RecordedRoad {
    const char* name;
    std::vector<std::string> arguments;
    std::string road;
    std::string product, serial, port, node;  // the device recorded
    bool image;                               // an image is recorded
    const char* versionBefore;                // nullptr: none
    const char* versionAfter;
};

TEST_F(KaveloHistory, EachWriteLeavesALineWhenItStartsAndOneWhenItEnds)
{
    const std::string mcu = Sample("mcu-ti");
    const std::vector<RecordedRoad> roads = {
        {"MCU over USB", {"firmware", "upgrade", mcu, "-c", "1", "--yes"}, "mcu-usb", "DRO Simulated", "SIM0000001",
         "1-2", "/dev/video1", true, "24.07.01.01", "24.08.01.00"},
        {"product information", {"firmware", "product-info", Sample("product-info-ti"), "-c", "1", "--yes"},
         "mcu-usb", "DRO Simulated", "SIM0000001", "1-2", "/dev/video1", true, "QAPU-AR0234", "QAPU-AR0234"},
        {"boot data", {"firmware", "upgrade", Sample("qapo-bootdata"), "-c", "3", "--yes"}, "qapo-boot-data",
         "DRA Simulated", "SIM0000003", "1-4", "/dev/video3", true, "24.07.01.00", "24.08.01.00"},
        {"a bridge in program mode", {"firmware", "upgrade", Sample("fx20"), "--bridge", "1-6", "--yes"}, "bridge",
         "FX20", "", "1-6", machine->usbNode("1-6"), true, nullptr, nullptr},
        {"MCU over I2C", {"firmware", "upgrade", mcu, "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"},
         "mcu-i2c", "the board on I2C bus 4", "", "i2c-4", Machine::kMipiSubdev, true, "24.07.01.01", "24.08.01.00"},
        {"the whole-flash erase", {"firmware", "erase-all-unsecure", "-c", "2", "--yes-erase-everything", "--yes"},
         "mcu-usb", "DRU Simulated", "SIM0000002", "1-3", "/dev/video2", false, "24.07.01.01", nullptr},
        {"intrinsics", {"intrinsics", "write", "-c", "1", calibrated(), "--yes"}, "intrinsics", "DRO Simulated", "SIM0000001",
         "1-2", "/dev/video1", true, nullptr, nullptr},
    };
    const std::regex time("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ");
    for (const RecordedRoad& row : roads) {
        SCOPED_TRACE(row.name);
        const std::size_t before = lines().size();
        const auto result = kavelo(row.arguments);
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<rapidjson::Document> now = lines();
        ASSERT_EQ(now.size(), before + 2);
        const rapidjson::Document& start = now[before];
        const rapidjson::Document& end = now[before + 1];
        EXPECT_EQ(Keys(start), kLineKeys);
        EXPECT_EQ(Keys(end), kLineKeys);
        EXPECT_EQ(Text(start, "event"), "start");
        EXPECT_EQ(Text(end, "event"), "end");
        EXPECT_EQ(Text(start, "id"), Text(end, "id"));
        for (const rapidjson::Document* line : {&start, &end}) {
            EXPECT_TRUE(std::regex_match(Text(*line, "time"), time)) << Text(*line, "time");
            EXPECT_EQ(Text(*line, "user"), ::geteuid() == 0 ? "root" : Text(*line, "user"));
            EXPECT_EQ((*line)["pid"].GetInt64(), result.pid);
            EXPECT_EQ(Text(*line, "road"), row.road);
            const rapidjson::Value& device = (*line)["device"];
            EXPECT_EQ(Keys(device), kDeviceKeys);
            EXPECT_EQ(Text(device, "product"), row.product);
            EXPECT_EQ(Text(device, "serial"), row.serial.empty() ? "<none>" : row.serial);
            const std::string location = Text(device, "location");
            EXPECT_EQ(location.substr(location.find_last_of('/') + 1), row.port);
            EXPECT_EQ(Text(device, "node"), row.node);
            EXPECT_EQ(Text(*line, "version_before"), row.versionBefore ? row.versionBefore : "<none>");
        }
        EXPECT_TRUE(start["result"].IsNull());
        EXPECT_TRUE(start["version_after"].IsNull());
        EXPECT_EQ(Text(end, "result"), "written");
        EXPECT_EQ(Text(end, "version_after"), row.versionAfter ? row.versionAfter : "<none>");
        const rapidjson::Value& image = start["image"];
        if (row.image) {
            ASSERT_TRUE(image.IsObject());
            EXPECT_EQ(Keys(image), kImageKeys);
            const std::string path = Text(image, "path");
            EXPECT_EQ(path, std::filesystem::canonical(row.arguments[row.road == "intrinsics" ? 4 : 2]).string());
            EXPECT_EQ(image["size"].GetUint64(), std::filesystem::file_size(path));
            EXPECT_THAT(Text(image, "sha256"), MatchesRegex("[0-9a-f]{64}"));
        } else {
            EXPECT_TRUE(image.IsNull());
        }
    }
    // The first line's SHA-256 is the image's.
    const auto check = kavelo({"firmware", "check", mcu, "--json"});
    EXPECT_EQ(Text(lines()[0]["image"], "sha256"), Text(Parse(check.out), "sha256"));

    // The folder and the file are the user's alone; root's, the machine's, readable by its group.
    const bool root = ::geteuid() == 0;
    struct stat status {};
    ASSERT_EQ(::stat(written().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, root ? 0750u : 0700u);
    const gid_t group = status.st_gid;
    ASSERT_EQ(::stat((written() + "/" + kHistoryFile).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, root ? 0640u : 0600u);
    EXPECT_EQ(status.st_gid, group);
    if (root) {
        EXPECT_FALSE(std::filesystem::exists(state + "/" + kHistoryFile));
        // The group the udev rules give the bridges, where the machine has it.
        if (const struct group* plugdev = ::getgrnam("plugdev")) {
            EXPECT_EQ(group, plugdev->gr_gid);
        }
    }
}

TEST_F(KaveloHistory, AFailedWriteEndsWithItsFailureAndNothingWrittenLeavesNoLine)
{
    const std::vector<std::string> upgrade = {"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"};
    // Nothing written: a dry run, and a refusal before the write.
    const auto dry = kavelo({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--dry-run"});
    EXPECT_EQ(dry.status, 0) << dry.err;
    const auto refused = kavelo(
        {"firmware", "upgrade", SamplePath(FirmwareSamples::find("mcu-ti", "other-product").file), "-c", "1", "--yes"});
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_TRUE(lines().empty());

    machine->vanishMidWrite(Device::TiCamera, 2048);
    const auto failed = kavelo(upgrade);
    ASSERT_EQ(failed.status, 1) << failed.err;
    const std::vector<rapidjson::Document> now = lines();
    ASSERT_EQ(now.size(), 2u);
    EXPECT_EQ(Text(now[1], "result"), "failed");
    EXPECT_THAT(Text(now[1], "message"), HasSubstr("the write of MCU firmware to camera 1 DRO Simulated"));
    EXPECT_THAT(failed.err, HasSubstr(Text(now[1], "message")));
    EXPECT_TRUE(now[1]["version_after"].IsNull());

    const auto listed = kavelo({"firmware", "history"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_THAT(listed.out, HasSubstr("DRO Simulated (serial SIM0000001) at 1-2  MCU firmware  mcu-ti-24.08.01.00.bin"
                                      "  24.07.01.01  -      failed"));
}

// ---- a write that did not end ----

// A write killed once the part that carries the version went in (an MCU's boot data; the QAPO
// EEPROM's last page, before its check): the device reads the image's version, and only the
// history knows that its write did not end. The same command then finishes it, and leaves the
// memory as a whole write does.
struct KilledRoad {
    const char* name;
    std::vector<std::string> arguments;
    std::string killAt;    // standard error's text at which the writer is killed
    // Or, without that text, what makes the device kill it (and then brings the device back).
    std::function<void(Machine&)> armKill;
    std::string now;       // the plan's "now:" line after it
    std::string image;     // the image's file name
    std::string selector;  // the device, for firmware history -c
    std::string thing;     // "camera" or "device" in the plan
    std::function<void(Machine&)> powerCycle;  // the board starts what its flash holds
    std::function<Bytes(const Machine&)> flash;
};

TEST_F(KaveloHistory, AKilledWriteDidNotEndAndTheSameCommandFinishesIt)
{
    const std::string mcuKill = "writing MCU firmware: 90%";
    const std::string mcuNow = "MCU firmware 24.08.01.00";
    const std::string mcuImage = "mcu-ti-24.08.01.00.bin";
    const std::vector<KilledRoad> roads = {
        {"MCU over USB", {"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"}, mcuKill, nullptr, mcuNow,
         mcuImage, "1",
         "camera", [](Machine& m) { m.tiCamera().camera.mcu->setBootLoaderMode(0); },
         [](const Machine& m) { return m.tiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize); }},
        {"MCU over I2C",
         {"firmware", "upgrade", Sample("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"}, mcuKill,
         nullptr, mcuNow, mcuImage, "i2c-4", "device", [](Machine& m) { m.mipiMcu()->setBootLoaderMode(0); },
         [](const Machine& m) { return m.mipiLoader()->flash(0, kvtest::TiBootLoaderModel::kFlashSize); }},
        // Killed at its first write past the image (its unit's fuse ID, after "writing boot data:
        // 100%"): the 128 KiB erase, then the image's 2,253 bytes.
        {"QAPO boot data", {"firmware", "upgrade", Sample("qapo-bootdata"), "-c", "3", "--yes"}, "",
         [](Machine& m) { m.qapoCamera().bridge->vanishAfter(131072 + 2253, kavelotest::KillKaveloRuns); },
         "boot data 24.08.01.00", "qapo-bootdata-24.08.01.00.bin", "SIM0000003", "camera",
         [](Machine& m) { m.reconnect(Device::QapoCamera); },
         [](const Machine& m) { return m.qapoCamera().eeprom->memory(0, kvtest::BootDataEepromModel::kSize); }},
    };
    for (const KilledRoad& road : roads) {
        SCOPED_TRACE(road.name);
        std::filesystem::remove_all(state);
        std::filesystem::remove_all(system);
        kavelotest::RunResult first;
        if (road.armKill) {
            road.armKill(*machine);
            first = kavelotest::RunProgram(KAVELO_PROGRAM, road.arguments, onMachine());
            EXPECT_EQ(first.signal, SIGKILL) << first.err;
            EXPECT_THAT(first.err, HasSubstr("writing boot data: 100%"));
        } else {
            first = killed(road.arguments, road.killAt);
        }
        ASSERT_EQ(lines().size(), 1u);

        const auto listed = kavelo({"firmware", "history"});
        EXPECT_THAT(listed.out, HasSubstr(road.image + "  24.07.01.0"));
        EXPECT_THAT(listed.out, HasSubstr("  -      did not end\n"));
        const auto json = kavelo({"firmware", "history", "-c", road.selector, "--json"});
        const rapidjson::Document document = Parse(json.out);
        EXPECT_EQ(Keys(document), kListKeys);
        EXPECT_EQ(Text(document, "file"), written() + "/" + kHistoryFile);
        ASSERT_EQ(document["files"].Size(), 2u);
        EXPECT_EQ(std::string(document["files"][0].GetString()), system + "/" + kHistoryFile);
        EXPECT_EQ(std::string(document["files"][1].GetString()), state + "/" + kHistoryFile);
        ASSERT_EQ(document["history"].Size(), 1u);
        const rapidjson::Value& write = document["history"][0];
        EXPECT_EQ(Keys(write), kListedKeys);
        EXPECT_EQ(Keys(write["device"]), kDeviceKeys);
        EXPECT_EQ(Text(write, "result"), "did_not_end");
        EXPECT_TRUE(write["ended"].IsNull());
        EXPECT_EQ(write["pid"].GetInt64(), first.pid);

        road.powerCycle(*machine);
        const std::string plan = "history:  the last write of this " + road.thing + ", on ";
        const std::string finishes = " with " + road.image + ", did not end: this write finishes it\n";
        const auto again = kavelo(road.arguments);
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_THAT(again.err, HasSubstr("now:      " + road.now + "\n"));
        const std::size_t at = again.err.find(plan);
        ASSERT_NE(at, std::string::npos) << again.err;
        EXPECT_TRUE(std::regex_match(again.err.substr(at + plan.size(), 16),
                                     std::regex("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d")))
            << again.err;
        EXPECT_EQ(again.err.substr(at + plan.size() + 16, finishes.size()), finishes);
        EXPECT_THAT(again.out, HasSubstr("it reads back 24.08.01.00"));
        EXPECT_THAT(again.out, Not(HasSubstr("already at")));
        const Bytes finished = road.flash(*machine);

        // Finished: the history shows the write that did not end and the one that finished it,
        // the next run is "already at", and a whole write of the same image changes no byte.
        const std::vector<std::string> rows = kavelotest::Lines(kavelo({"firmware", "history"}).out);
        ASSERT_EQ(rows.size(), 3u);
        EXPECT_THAT(rows[1], HasSubstr("  did not end"));
        EXPECT_THAT(rows[2], HasSubstr("  24.08.01.00  24.08.01.00  written"));
        const auto third = kavelo(road.arguments);
        EXPECT_THAT(third.out, HasSubstr("is already at 24.08.01.00; nothing was written"));
        EXPECT_THAT(third.err, Not(HasSubstr("history:")));
        std::vector<std::string> reinstall = road.arguments;
        reinstall.push_back("--allow-reinstall");
        EXPECT_EQ(kavelo(reinstall).status, 0);
        EXPECT_EQ(road.flash(*machine), finished);
    }
    EXPECT_EQ(kavelotest::UndocumentedKeys({&kListKeys, &kListedKeys, &kDeviceKeys, &kImageKeys}),
              std::vector<std::string>{});
}

// A write whose process still runs is not one that did not end: the listing says it runs.
TEST_F(KaveloHistory, AWriteThatRunsIsListedAsRunning)
{
    // The history is read once a quarter of the firmware reached the camera, before the camera
    // answers: the write waits meanwhile, however slowly this process reads its progress.
    std::mutex reading;
    kavelotest::RunResult listed;
    machine->whenWritten(kvtest::SimulatedFirmwareMachine::Device::TiCamera, 2048, [this, &reading, &listed] {
        kavelotest::RunResult read = kavelo({"firmware", "history", "--json"});
        std::lock_guard<std::mutex> lock(reading);
        listed = std::move(read);
    });
    const auto write = kavelotest::RunProgram(
        KAVELO_PROGRAM, {"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"}, onMachine());
    EXPECT_EQ(write.status, 0) << write.err;
    kavelotest::RunResult during;
    {
        std::lock_guard<std::mutex> lock(reading);
        during = listed;
    }
    const rapidjson::Document document = Parse(during.out);
    ASSERT_EQ(document["history"].Size(), 1u) << during.out;
    EXPECT_EQ(Text(document["history"][0], "result"), "running");
    EXPECT_EQ(document["history"][0]["pid"].GetInt64(), write.pid);
    EXPECT_THAT(kavelo({"firmware", "history"}).out, HasSubstr("  written\n"));
    // Nothing is on record: the listing says where it looked.
    std::filesystem::remove_all(state);
    std::filesystem::remove_all(system);
    EXPECT_EQ(kavelo({"firmware", "history"}).out, "no firmware write recorded in " + system + "/" + kHistoryFile +
                                                       " or " + state + "/" + kHistoryFile + "\n");
}

// Another image than the one whose write did not end is named, with that image to write.
TEST_F(KaveloHistory, ThePlanNamesTheImageOfTheWriteThatDidNotEnd)
{
    killed({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"}, "writing MCU firmware: 50%");
    machine->tiCamera().camera.mcu->setBootLoaderMode(0);
    const auto other = kavelo({"firmware", "product-info", Sample("product-info-ti"), "-c", "1", "--dry-run"});
    EXPECT_THAT(other.err, HasSubstr("with mcu-ti-24.08.01.00.bin, did not end (MCU firmware): writing that image "
                                     "again finishes it (" + std::filesystem::canonical(Sample("mcu-ti")).string() +
                                     ")\n"));
    // Another device's plan says nothing of it.
    EXPECT_THAT(kavelo({"firmware", "upgrade", Sample("mcu-nxp"), "-c", "2", "--dry-run"}).err,
                Not(HasSubstr("history:")));
}

// ---- several writers, and a history that cannot be written ----

// Two writers of two devices at once, on the roads that open no camera (a camera road reads every
// camera, and is refused while another program writes one), each add their two lines whole.
TEST_F(KaveloHistory, WritersAtOnceLeaveWholeLines)
{
    const std::vector<std::vector<std::string>> commands = {
        {"firmware", "upgrade", Sample("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"},
        {"firmware", "upgrade", Sample("fx20"), "--bridge", "1-6", "--yes"},
    };
    std::vector<kavelotest::RunResult> results(commands.size());
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < commands.size(); ++i)
        writers.emplace_back([this, &commands, &results, i] { results[i] = kavelo(commands[i]); });
    for (std::thread& writer : writers)
        writer.join();
    std::set<std::string> started, ended;
    for (const auto& result : results)
        EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<rapidjson::Document> now = lines();
    ASSERT_EQ(now.size(), 2 * commands.size());
    for (const rapidjson::Document& line : now)
        (Text(line, "event") == "start" ? started : ended).insert(Text(line, "id"));
    EXPECT_EQ(started.size(), commands.size());
    EXPECT_EQ(started, ended);
}

struct Unwritable {
    const char* name;
    // Prepares the state folder (`state`) and the history in it; gives the environment to add.
    std::function<std::vector<std::string>(const std::string& state, const std::string& folder)> prepare;
    std::string says;  // in the warning
};

TEST_F(KaveloHistory, AHistoryThatCannotBeWrittenWarnsOnceAndTheWriteGoesOn)
{
    const std::vector<Unwritable> rows = {
        {"the folder cannot be made (a file where a folder would be)",
         [](const std::string&, const std::string& f) {
             std::ofstream(f + "/plain") << "a file";
             return std::vector<std::string>{writtenVariable() + f + "/plain/kavelo"};
         },
         "/plain/kavelo: Not a directory"},
        {"a folder above it that is a device",
         [](const std::string&, const std::string&) {
             return std::vector<std::string>{writtenVariable() + "/dev/null/kavelo"};
         },
         "/dev/null/kavelo: Not a directory"},
    };
    const std::vector<std::string> upgrade = {"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes",
                                              "--allow-reinstall"};
    for (const Unwritable& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::RunOptions options;
        options.environment = row.prepare(state, folder);
        const auto result = kavelo(upgrade, options);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
        const std::size_t at = result.err.find(kWarning);
        ASSERT_NE(at, std::string::npos) << result.err;
        EXPECT_EQ(result.err.find(kWarning, at + 1), std::string::npos) << "one warning only: " << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.says));
        EXPECT_THAT(result.err, HasSubstr("the write goes on without its record"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/plain/kavelo"));
}

// A full disk: the history file may not grow (the file size limit stands for the full disk, and
// the run inherits it); the write goes on, and the lines there stay whole.
TEST_F(KaveloHistory, AFullDiskCostsOneWarningAndNoLineIsLeftCut)
{
    std::filesystem::create_directories(written());
    std::filesystem::permissions(written(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
    const std::string history = written() + "/" + kHistoryFile;
    {
        std::ofstream file(history);
        for (int i = 0; i < 4096; ++i)
            file << "{\"event\":\"note\",\"id\":\"filler-" << i << "\",\"padding\":\"" << std::string(200, 'x')
                 << "\"}\n";
    }
    ::chmod(history.c_str(), 0600);
    const auto size = std::filesystem::file_size(history);
    rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = ::signal(SIGXFSZ, SIG_IGN);
    const rlimit full{static_cast<rlim_t>(size), old.rlim_max};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &full), 0);
    const auto result = kavelo({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"});
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, previous);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
    const std::size_t at = result.err.find(kWarning);
    ASSERT_NE(at, std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(kWarning, at + 1), std::string::npos) << result.err;
    EXPECT_EQ(std::filesystem::file_size(history), size);
}

// What a full disk leaves of the history: room for some of the lines a write adds, or for part of
// one, or a cut line at the file's end left by an earlier run. The history keeps ending with a
// whole line whatever the disk took, and once there is room again the next write's two lines
// follow whole, listed as written.
struct CutLine {
    const char* name;
    // The room on the disk past the older lines, given the lengths of a start and an end line;
    // 0: room without bound.
    std::function<long long(long long start, long long end)> room;
    std::string tail;     // what the history ends with before the write (a cut line)
    bool startKept;       // the write's start line is in the history after it, whole
    bool warned;
    bool tailKept = false;  // the tail stays, ended as a line of its own (longer than any record)
};

TEST_F(KaveloHistory, ALineTheDiskTakesInPartIsCutOffAndTheNextWriteFollowsWhole)
{
    // No device here comes back by itself after a while: kavelo's pauses may be shortened.
    realTimePauses = false;
    MakeFolder(written(), 0700);
    const std::string history = written() + "/" + kHistoryFile;
    const std::vector<std::string> upgrade = {"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes",
                                              "--allow-reinstall"};
    // A start and an end line as this machine's writes make them.
    const auto measured = kavelo(upgrade);
    ASSERT_EQ(measured.status, 0) << measured.err;
    const std::vector<std::string> made = kavelotest::Lines(kavelotest::Slurp(history));
    ASSERT_EQ(made.size(), 2u) << measured.err;
    const auto startLength = static_cast<long long>(made[0].size() + 1);
    const auto endLength = static_cast<long long>(made[1].size() + 1);
    ASSERT_GT(endLength, startLength);

    std::string older;
    for (int i = 0; i < 20; ++i)
        older += Pair("older-" + std::to_string(i), "2000-01-01T00:00:00Z", "SIMOLD" + std::to_string(i));
    const std::vector<CutLine> rows = {
        {"no room", [](long long, long long) { return 1; }, "", false, true},
        {"room for part of the start", [](long long start, long long) { return start / 2; }, "", false, true},
        {"room for the start and part of its end",
         [](long long start, long long end) { return start + end / 2; }, "", true, true},
        {"a cut line at the end, room enough", [](long long, long long) { return 0; },
         StartLine("cut", "2000-01-02T00:00:00Z", "SIMCUT").substr(0, 90), false, false},
        {"a cut line at the end, room for part of the start",
         [](long long start, long long) { return start / 2; },
         StartLine("cut", "2000-01-02T00:00:00Z", "SIMCUT").substr(0, 90), false, true},
        {"a tail longer than any record at the end, room enough", [](long long, long long) { return 0; },
         std::string(20000, 'x'), false, false, true},
    };
    for (const CutLine& row : rows) {
        SCOPED_TRACE(row.name);
        Plant(history, older + row.tail, 0600, ::geteuid(), ::getegid());
        kavelotest::RunOptions full;
        const long long room = row.room(startLength, endLength);
        full.fileSizeLimit = room > 0 ? static_cast<long long>(older.size()) + room : 0;
        const auto cut = kavelo(upgrade, full);
        EXPECT_EQ(cut.status, 0) << cut.err;
        EXPECT_THAT(cut.out, HasSubstr("it reads back 24.08.01.00"));
        EXPECT_EQ(cut.err.find(kWarning) != std::string::npos, row.warned) << cut.err;
        const std::string kept = older + (row.tailKept ? row.tail + "\n" : "");
        const std::string after = kavelotest::Slurp(history);
        ASSERT_GE(after.size(), kept.size());
        EXPECT_EQ(after.substr(0, kept.size()), kept);
        const std::vector<std::string> added = kavelotest::Lines(after.substr(kept.size()));
        const std::size_t wanted = row.room(startLength, endLength) == 0 ? 2 : row.startKept ? 1 : 0;
        EXPECT_EQ(added.size(), wanted) << after.substr(kept.size());
        EXPECT_EQ(after.back(), '\n');

        // Room again: the next write's lines follow whole, and it is listed as written.
        const auto next = kavelo(upgrade);
        EXPECT_EQ(next.status, 0) << next.err;
        const std::string now = kavelotest::Slurp(history);
        ASSERT_GE(now.size(), kept.size());
        const std::vector<std::string> written = kavelotest::Lines(now.substr(kept.size()));
        ASSERT_EQ(written.size(), wanted + 2);
        for (const std::string& line : written) {
            rapidjson::Document record;
            record.Parse(line.c_str());
            EXPECT_TRUE(!record.HasParseError() && record.IsObject()) << line;
        }
        rapidjson::Document last;
        last.Parse(written.back().c_str());
        EXPECT_EQ(Text(last, "result"), "written");
        const std::vector<std::string> listed = Listed(kavelo({"firmware", "history", "--json"}).out);
        ASSERT_FALSE(listed.empty());
        EXPECT_EQ(listed.back(), "SIM0000001 written");
    }
}

struct Planted {
    const char* name;
    std::function<void(const std::string& state, const std::string& folder)> plant;
    std::string says;     // planted in the machine's folder, where root's writes go
    std::string ownSays;  // planted in the user's own, which root reads too
    std::function<void(const std::string& state, const std::string& folder)> unchanged;  // checks
};

// What is planted in the machine's folder refuses root's write its record; planted in the user's
// own, `firmware history` says it cannot read it and ends 1.
TEST_F(KaveloHistory, AStateFolderOrHistoryNotTheUsersOwnIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "planting another user's files needs root";
    const auto make = [](const std::string& state, mode_t mode, uid_t owner) {
        std::filesystem::create_directories(state);
        ::chmod(state.c_str(), mode);
        ::chown(state.c_str(), owner, owner);
    };
    const std::string history = std::string("/") + kHistoryFile;
    const std::vector<Planted> rows = {
        {"a folder of another user",
         [&make](const std::string& s, const std::string&) { make(s, 0700, kOtherUser); },
         "belongs to user 65534, not to root", "belongs to user 65534, not to you",
         [&history](const std::string& s, const std::string&) {
             EXPECT_FALSE(std::filesystem::exists(s + history));
         }},
        {"a folder others may read",
         [&make](const std::string& s, const std::string&) { make(s, 0755, ::geteuid()); },
         "is 0755, not 0750", "is 0755, not 0700", [&history](const std::string& s, const std::string&) {
             EXPECT_FALSE(std::filesystem::exists(s + history));
         }},
        {"the folder a link",
         [&make](const std::string& s, const std::string& f) {
             make(f + "/elsewhere", 0700, ::geteuid());
             std::filesystem::create_directories(std::filesystem::path(s).parent_path());
             std::filesystem::create_directory_symlink(f + "/elsewhere", s);
         },
         "is a link, not a folder", "is a link, not a folder", [&history](const std::string&, const std::string& f) {
             EXPECT_FALSE(std::filesystem::exists(f + "/elsewhere" + history));
         }},
        {"the history a link",
         [&make, &history](const std::string& s, const std::string& f) {
             make(s, 0700, ::geteuid());
             std::ofstream(f + "/victim") << "victim\n";
             std::filesystem::create_symlink(f + "/victim", s + history);
         },
         "firmware-history.jsonl is a link", "firmware-history.jsonl is a link",
         [](const std::string&, const std::string& f) { EXPECT_EQ(kavelotest::Slurp(f + "/victim"), "victim\n"); }},
        {"the history a FIFO",
         [&make, &history](const std::string& s, const std::string&) {
             make(s, 0700, ::geteuid());
             ::mkfifo((s + history).c_str(), 0600);
         },
         "firmware-history.jsonl is a FIFO", "firmware-history.jsonl is a FIFO",
         [](const std::string&, const std::string&) {}},
        {"the history another user's file",
         [&make, &history](const std::string& s, const std::string&) {
             make(s, 0700, ::geteuid());
             std::ofstream(s + history) << "theirs\n";
             ::chown((s + history).c_str(), kOtherUser, kOtherUser);
         },
         "firmware-history.jsonl belongs to user 65534", "firmware-history.jsonl belongs to user 65534",
         [&history](const std::string& s, const std::string&) {
             EXPECT_EQ(kavelotest::Slurp(s + history), "theirs\n");
         }},
    };
    const std::vector<std::string> upgrade = {"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes",
                                              "--allow-reinstall"};
    const auto clear = [this] {
        for (const char* part : {"/state", "/system", "/elsewhere"})
            std::filesystem::remove_all(folder + part);
    };
    for (const Planted& row : rows) {
        SCOPED_TRACE(row.name);
        clear();
        row.plant(system, folder);
        const auto result = kavelo(upgrade);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
        EXPECT_THAT(result.err, HasSubstr(kWarning));
        EXPECT_THAT(result.err, HasSubstr(row.says));
        row.unchanged(system, folder);
        // Nothing is read from what was refused: the listing names no write.
        EXPECT_THAT(kavelo({"firmware", "history"}).out, Not(HasSubstr("written")));

        clear();
        row.plant(state, folder);
        const auto own = kavelo({"firmware", "history"});
        EXPECT_EQ(own.status, 1) << own.err;
        EXPECT_THAT(own.err, HasSubstr("kavelo: warning: the firmware history cannot be read (" + state));
        EXPECT_THAT(own.err, HasSubstr(row.ownSays));
        row.unchanged(state, folder);
    }
}

// ---- an index after a program-mode write that went wrong ----

struct Selector {
    std::string selector;
    bool refused;
};

// After a failed program-mode write camera 1 waits as an FX3 boot loader at its port 1-2, and
// index 1 would name DRU Simulated: an index is refused, naming the write and the command that
// finishes it; a serial number, port or node names what it always named.
TEST_F(KaveloHistory, AnIndexIsRefusedWhileAProgramModeWriteLeftABridgeInItsCamerasPlace)
{
    // The FX3 image with its first section's address flipped: its checksum still holds.
    Bytes flipped = FirmwareSamples::find("fx3").bytes;
    flipped[8] ^= 0x02;
    const std::string image = folder + "/fx3-flipped.img";
    std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(flipped.data()),
                                                 static_cast<std::streamsize>(flipped.size()));
    const std::vector<std::string> write = {"firmware", "upgrade", image, "-c", "1", "--target", "ram", "--yes"};
    const auto failed = kavelo(write);
    ASSERT_EQ(failed.status, 1) << failed.err;
    // The download's own failure, not an MCU road's reason for the same number.
    EXPECT_THAT(failed.err, HasSubstr("the bridge firmware write failed: the bridge did not take the download (-3)."));
    EXPECT_THAT(failed.err, Not(HasSubstr("MCU")));
    EXPECT_THAT(failed.err, HasSubstr("The camera was at USB 1-2 (serial SIM0000001) and may wait there in program "
                                      "mode as an FX3 boot loader"));
    EXPECT_THAT(failed.err, HasSubstr("(kavelo firmware upgrade " + image + " --bridge 1-2 --target ram --yes)"));
    ASSERT_NE(machine->droBootLoader(), nullptr);
    ASSERT_FALSE(machine->droPresent());
    const std::vector<rapidjson::Document> recorded = lines();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(Text(recorded[0]["device"], "serial"), "SIM0000001");
    EXPECT_THAT(Text(recorded[0]["device"], "location"), HasSubstr("/1-2"));

    const std::string refusal = "kavelo: refused -c 1: the bridge firmware write of DRO Simulated (serial "
                                "SIM0000001) at 1-2 on ";
    const std::string finish = "Finish that write with kavelo firmware upgrade " + image +
                               " --bridge 1-2 --target ram --yes, or choose the camera by its serial number";
    const auto again = kavelo(write);
    EXPECT_EQ(again.status, 4) << again.err;
    EXPECT_THAT(again.err, HasSubstr(refusal));
    EXPECT_THAT(again.err, HasSubstr(" failed, and an FX3 BootLoader waits at 1-2 in its place, so the camera indexes have moved "
                                      "and 1 may be another camera; nothing was written."));
    EXPECT_THAT(again.err, HasSubstr(finish));
    EXPECT_EQ(again.out, "");

    const std::string mcu = Sample("mcu-nxp");
    const std::vector<Selector> selectors = {
        {"1", true}, {"2", true}, {"SIM0000002", false}, {"1-3", false}, {"/dev/video2", false},
    };
    for (const Selector& row : selectors) {
        SCOPED_TRACE(row.selector);
        const std::vector<std::vector<std::string>> commands = {
            {"firmware", "upgrade", mcu, "-c", row.selector, "--dry-run"},
            {"firmware", "check", mcu, "--for", row.selector},
            {"firmware", "erase-all-unsecure", "-c", row.selector, "--yes-erase-everything", "--dry-run"},
        };
        for (const std::vector<std::string>& command : commands) {
            SCOPED_TRACE(command[1]);
            const auto result = kavelo(command);
            if (row.refused) {
                EXPECT_EQ(result.status, 4) << result.err;
                EXPECT_THAT(result.err, HasSubstr("kavelo: refused -c " + row.selector + ": "));
                EXPECT_THAT(result.err, HasSubstr(finish));
            } else {
                EXPECT_EQ(result.status, 0) << result.err;
                EXPECT_THAT(result.err + result.out, HasSubstr("DRU Simulated (/dev/video2)"));
            }
        }
    }
    // No selector chooses from the moved list as well: the refusal says how many it meets.
    const auto unnamed = kavelo({"firmware", "upgrade", mcu, "--dry-run"});
    EXPECT_EQ(unnamed.status, 4) << unnamed.err;
    EXPECT_THAT(unnamed.err, HasSubstr("kavelo: refused the camera chosen without -c: "));
    EXPECT_THAT(unnamed.err, HasSubstr("any of the 3 cameras listed may be another camera; nothing was written"));
    EXPECT_THAT(unnamed.err, Not(HasSubstr("the only camera listed")));
    // The DRU was never switched into program mode: no other bridge waits.
    const auto bridges = kavelo({"firmware", "bridges", "--json"});
    EXPECT_EQ(Parse(bridges.out)["bridges"].Size(), 3u);

    // The command named finishes it, with the good image: the camera is back at index 1.
    const auto finished = kavelo({"firmware", "upgrade", Sample("fx3"), "--bridge", "1-2", "--target", "ram", "--yes"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    machine->settle();
    ASSERT_TRUE(machine->droPresent());
    const auto check = kavelo({"firmware", "check", Sample("mcu-ti"), "--for", "1"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_THAT(check.out, HasSubstr("for camera: 1 DRO Simulated (/dev/video1)"));
}

// A program-mode write killed while the bridge's RAM was written did not end: the same refusal.
TEST_F(KaveloHistory, AnIndexIsRefusedAfterAProgramModeWriteThatDidNotEnd)
{
    // Killed once the camera has left for its boot loader, while the program looks for it.
    kavelotest::RunOptions options;
    options.actWhenErrorShows = "locked:   the camera and every FX3 bridge";
    options.action = [this] {
        for (int look = 0; look < 200 && machine->droBootLoader() == nullptr; ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    };
    options.signalToSend = SIGKILL;
    options.signalWhenErrorShows = options.actWhenErrorShows;
    const auto first = kavelotest::RunProgram(
        KAVELO_PROGRAM, {"firmware", "upgrade", Sample("fx3"), "-c", "1", "--target", "ram", "--yes"},
        onMachine(options));
    EXPECT_EQ(first.signal, SIGKILL) << first.err;
    ASSERT_NE(machine->droBootLoader(), nullptr);
    ASSERT_FALSE(machine->droPresent());
    const auto again = kavelo({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"});
    EXPECT_EQ(again.status, 4) << again.err;
    EXPECT_THAT(again.err, HasSubstr(" did not end, and an FX3 BootLoader waits at 1-2 in its place"));
    EXPECT_THAT(again.err, HasSubstr("--bridge 1-2 --target ram --yes"));
}

// The machine's own FX3 boot loader and FX20, which no write left there, change nothing; nor does a
// program-mode write that ended well.
TEST_F(KaveloHistory, BridgesNoWriteLeftChangeNothing)
{
    const auto written = kavelo({"firmware", "upgrade", Sample("fx3"), "-c", "1", "--target", "ram", "--yes"});
    EXPECT_EQ(written.status, 0) << written.err;
    machine->settle();
    for (const std::string selector : {"1", "2", "3"}) {
        const auto check = kavelo({"firmware", "check", Sample("mcu-ti"), "--for", selector});
        EXPECT_THAT(check.err, Not(HasSubstr("refused -c"))) << selector;
        EXPECT_THAT(check.out, HasSubstr("for camera: " + selector + " ")) << selector;
    }
}


// A write on any other road that went wrong (failed, or did not end) while its camera left: the
// cameras after it moved up one index, so the same command again by index is refused, naming the
// camera of that write, and writes nothing to the camera the index names now. The failure's advice
// names the camera by its serial number, which names no other camera; and once the camera is
// back, the same command by index finishes the write.
struct AwayRoad {
    const char* name;
    Device device;
    std::size_t bytes;                    // the camera leaves after these bytes of write data
    std::vector<std::string> command;     // CALIBRATED stands for the calibrated image
    bool killed;                          // the program is killed as the camera leaves (its end not recorded)
    std::string selector;                 // the index typed
    std::string camera;                   // the camera of the write, as the refusal names it
    std::string rerun;                    // the failure's advice, by serial number
};

TEST_F(KaveloHistory, AnIndexIsRefusedAfterAWriteOnAnyRoadThatWentWrongWhileItsCameraIsAway)
{
    // No device here comes back by itself after a while: kavelo's pauses may be shortened.
    realTimePauses = false;
    const std::string mcu = Sample("mcu-ti");
    const std::string dro = "DRO Simulated (serial SIM0000001) at 1-2";
    const std::vector<AwayRoad> rows = {
        {"intrinsics, 200 bytes", Device::TiCamera, 200, {"intrinsics", "write", "-c", "1", "CALIBRATED", "--yes"},
         false, "1", dro, "(kavelo intrinsics write -c SIM0000001 CALIBRATED --yes)"},
        {"MCU firmware", Device::TiCamera, 600, {"firmware", "upgrade", mcu, "-c", "1", "--yes"}, false, "1", dro,
         "(kavelo firmware upgrade " + mcu + " -c SIM0000001 --yes)"},
        {"product information", Device::TiCamera, 80,
         {"firmware", "product-info", Sample("product-info-ti"), "-c", "1", "--yes"}, false, "1", dro,
         "(kavelo firmware product-info " + Sample("product-info-ti") + " -c SIM0000001 --yes)"},
        {"boot data", Device::QapoCamera, 4096, {"firmware", "upgrade", Sample("qapo-bootdata"), "-c", "3", "--yes"},
         false, "3", "DRA Simulated (serial SIM0000003) at 1-4",
         "(kavelo firmware upgrade " + Sample("qapo-bootdata") + " -c SIM0000003 --yes)"},
        {"MCU firmware, killed", Device::TiCamera, 600,
         {"firmware", "upgrade", mcu, "-c", "1", "--yes", "--allow-reinstall"}, true, "1", dro, ""},
    };
    const std::string image = calibrated();
    for (const AwayRoad& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> command = row.command;
        std::replace(command.begin(), command.end(), std::string("CALIBRATED"), image);
        std::string rerun = row.rerun;
        if (rerun.find("CALIBRATED") != std::string::npos)
            rerun.replace(rerun.find("CALIBRATED"), 10, image);
        const Bytes nxpBefore = machine->nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize);
        const std::size_t recordedBefore = lines().size();

        machine->vanishMidWrite(row.device, row.bytes);
        const auto first = kavelo(command);
        EXPECT_EQ(first.status, 1) << first.err;
        EXPECT_THAT(first.err, HasSubstr(row.rerun.empty() ? "-c SIM0000001 --yes" : rerun));
        EXPECT_THAT(first.err, Not(HasSubstr("-c /dev/video")));
        EXPECT_THAT(first.err, Not(HasSubstr("..")));
        ASSERT_EQ(lines().size(), recordedBefore + 2);
        // Killed as the camera left: the end was never recorded.
        if (row.killed) {
            const std::string history = kavelotest::Slurp(written() + "/" + kHistoryFile);
            const std::size_t end = history.rfind('\n', history.size() - 2);
            Plant(written() + "/" + kHistoryFile, history.substr(0, end + 1), 0600, ::geteuid(), ::getegid());
        }
        ASSERT_EQ(lines().size(), recordedBefore + (row.killed ? 1 : 2));

        const auto again = kavelo(command);
        EXPECT_EQ(again.status, 4) << again.err;
        EXPECT_THAT(again.err, HasSubstr("kavelo: refused -c " + row.selector + ": the "));
        EXPECT_THAT(again.err, HasSubstr(" write of " + row.camera + " on "));
        EXPECT_THAT(again.err, HasSubstr(std::string(row.killed ? " did not end" : " failed") + ", and "));
        EXPECT_THAT(again.err, HasSubstr(" is not listed since, so the camera indexes have moved and " + row.selector +
                                         " may be another camera; nothing was written."));
        EXPECT_EQ(again.out, "");
        // Nothing was written to the camera the index names now, nor recorded of it.
        EXPECT_EQ(lines().size(), recordedBefore + (row.killed ? 1 : 2));
        EXPECT_EQ(machine->nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize), nxpBefore);
        // A serial number names what it always named.
        const auto other = kavelo({"firmware", "check", Sample("mcu-nxp"), "--for", "SIM0000002"});
        EXPECT_EQ(other.status, 0) << other.err;

        // Back again: the same command by index finishes the write.
        machine->reconnect(row.device);
        machine->powerCycle(row.device);
        machine->settle();
        const auto finished = kavelo(command);
        EXPECT_EQ(finished.status, 0) << finished.err;
    }
}

// Which recorded writes hold an index back, read from planted histories: one that went wrong, of a
// camera chosen with -c that is not listed at its place now (away, or listed at another port); not
// one that ended well, wrote nothing, or named a board by its bus.
struct Recorded {
    const char* name;
    std::string lines;
    bool refused;
    std::string says;
};

TEST_F(KaveloHistory, AnIndexIsHeldBackOnlyByAWriteThatWentWrongOfACameraNotInItsPlace)
{
    const auto with = [](std::string line, const std::string& from, const std::string& to) {
        return line.replace(line.find(from), from.size(), to);
    };
    const auto failed = [&with](const std::string& serial, const std::string& location) {
        return StartLine("w", "2000-01-01T00:00:00Z", serial, location) +
               with(with(EndLine("w", "2000-01-01T00:00:00Z", serial), "\"written\"", "\"failed\""), "1-9",
                    location);
    };
    const std::vector<Recorded> rows = {
        {"failed, the camera listed at another port now", failed("SIM0000001", "1-9"), true,
         "and DRO Simulated is listed at 1-2 now, as camera 1, so the camera indexes have moved"},
        {"failed, the camera away", failed("SIMGONE", "1-9"), true,
         "and DRO Simulated is not listed since, so the camera indexes have moved"},
        {"did not end, the camera away", StartLine("w", "2000-01-01T00:00:00Z", "SIMGONE"), true,
         " did not end, and DRO Simulated is not listed since"},
        {"failed, the camera in its place", failed("SIM0000001", Machine::kDroPort), false, ""},
        {"written, the camera away", Pair("w", "2000-01-01T00:00:00Z", "SIMGONE"), false, ""},
        {"nothing written, the camera away",
         StartLine("w", "2000-01-01T00:00:00Z", "SIMGONE") +
             with(EndLine("w", "2000-01-01T00:00:00Z", "SIMGONE"), "\"written\"", "\"not_written\""),
         false, ""},
        {"failed on a bus, no camera chosen",
         with(with(failed("SIMGONE", "i2c-7"), "mcu-usb", "mcu-i2c"), "mcu-usb", "mcu-i2c"), false, ""},
        {"failed, then written, the camera away",
         failed("SIMGONE", "1-9") + Pair("v", "2000-01-02T00:00:00Z", "SIMGONE"), false, ""},
    };
    MakeFolder(written(), 0700);
    for (const Recorded& row : rows) {
        SCOPED_TRACE(row.name);
        Plant(written() + "/" + kHistoryFile, row.lines, 0600, ::geteuid(), ::getegid());
        const auto check = kavelo({"firmware", "check", Sample("mcu-ti"), "--for", "1"});
        EXPECT_EQ(check.status, row.refused ? 4 : 0) << check.err;
        if (row.refused) {
            EXPECT_THAT(check.err, HasSubstr("kavelo: refused -c 1: the MCU firmware write of DRO Simulated"));
            EXPECT_THAT(check.err, HasSubstr(row.says));
        }
        // A serial number names what it always named.
        EXPECT_EQ(kavelo({"firmware", "check", Sample("mcu-ti"), "--for", "SIM0000001"}).status, 0);
    }
}

// A write whose kavelo process still runs holds no index back, its camera away or not: the
// camera's lock refuses another writer meanwhile, naming it.
TEST_F(KaveloHistory, AWriteThatRunsHoldsNoIndexBack)
{
    int hold[2];
    int ready[2];
    ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::prctl(PR_SET_NAME, "kavelo", 0, 0, 0);
        ::close(hold[1]);
        (void)::write(ready[1], "n", 1);
        char byte = 0;
        (void)::read(hold[0], &byte, 1);
        ::_exit(0);
    }
    ::close(hold[0]);
    ::close(ready[1]);
    char named = 0;
    EXPECT_EQ(::read(ready[0], &named, 1), 1);
    ::close(ready[0]);
    std::string line = StartLine("runs", "2000-01-01T00:00:00Z", "SIMGONE");
    line.replace(line.find("\"pid\":1,"), 8, "\"pid\":" + std::to_string(pid) + ",");
    MakeFolder(written(), 0700);
    Plant(written() + "/" + kHistoryFile, line, 0600, ::geteuid(), ::getegid());
    const auto check = kavelo({"firmware", "check", Sample("mcu-ti"), "--for", "1"});
    ::close(hold[1]);
    ::waitpid(pid, nullptr, 0);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_THAT(check.err, Not(HasSubstr("refused")));
}

// An image for another kind of MCU than the board's is refused before the board is touched, and
// leaves no record: no failed write is on record against a camera the write never reached.
TEST_F(KaveloHistory, AnIntrinsicsImageForAnotherMcuIsRefusedBeforeAnythingIsWrittenOrRecorded)
{
    const Bytes before = machine->nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize);
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "--json" : "text");
        std::vector<std::string> command = {"intrinsics", "write", "-c", "2", calibrated(), "--yes"};
        if (json)
            command.push_back("--json");
        const auto refused = kavelo(command);
        EXPECT_EQ(refused.status, 4) << refused.err;
        EXPECT_THAT(refused.err, HasSubstr(": it is an image for a TI MCU, and camera 2 DRU Simulated (/dev/video2) "
                                           "has an NXP MCU; nothing was written\n"));
        if (json)
            EXPECT_TRUE(Parse(refused.out).HasMember("error")) << refused.out;
        else
            EXPECT_EQ(refused.out, "");
    }
    EXPECT_FALSE(std::filesystem::exists(written() + "/" + kHistoryFile));
    EXPECT_EQ(machine->nxpLoader()->flash(0, kvtest::NxpBootLoaderModel::kFlashSize), before);
}

// An image the library refuses before anything reaches the board (no calibration section, no
// product-information section): status 1 with the library's reason, quoted with one full stop,
// recorded as not written, each time, with no advice to run the same command again, which could
// never succeed; the board never entered its boot loader.
TEST_F(KaveloHistory, AnImageRefusedBeforeTheWriteIsRecordedAsNotWrittenWithTheLibrarysReason)
{
    const std::string bare = folder + "/mcu-ti-without-sections.bin";
    const kvtest::Bytes image = kvtest::QapuImageBuilder().build();
    std::ofstream(bare, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    struct Row {
        const char* name;
        std::vector<std::string> command;
        std::string says;
    };
    const std::vector<Row> rows = {
        {"intrinsics of an MCU image without calibration",
         {"intrinsics", "write", "-c", "1", Sample("mcu-ti"), "--yes"},
         "The binary file can't find calibration information. Nothing was written\n"},
        {"product information of an MCU image without it", {"firmware", "product-info", bare, "-c", "1", "--yes"},
         "was refused before anything reached it (-2): the library: The binary file can't find product "
         "information; nothing was written\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(state);
        std::filesystem::remove_all(system);
        for (int run = 1; run <= 2; ++run) {
            const auto refused = kavelo(row.command);
            EXPECT_EQ(refused.status, 1) << refused.err;
            EXPECT_THAT(refused.err, HasSubstr(row.says));
            EXPECT_THAT(refused.err, Not(HasSubstr("again")));
            EXPECT_THAT(refused.err, Not(HasSubstr("stays in its boot loader")));
            EXPECT_THAT(refused.err, Not(HasSubstr("..")));
            const std::vector<rapidjson::Document> recorded = lines();
            ASSERT_EQ(recorded.size(), 2u * run);
            EXPECT_EQ(Text(recorded.back(), "result"), "not_written");
            EXPECT_THAT(Text(recorded.back(), "message"),
                        ::testing::AnyOf(HasSubstr("Nothing was written"), HasSubstr("nothing was written")));
        }
        const auto listed = kavelo({"firmware", "history"});
        EXPECT_THAT(listed.out, HasSubstr("  not written"));
        EXPECT_THAT(listed.out, Not(HasSubstr("failed")));
    }
    EXPECT_TRUE(machine->tiCamera().camera.mcu->modeRequests().empty());
}

// ---- root's history and the user's ----

// Root's writes go to the machine's history, made root's and its group's; a user reads it beside
// their own, one list by the time each write started.
TEST_F(KaveloHistory, RootsWritesGoToTheMachinesHistoryWhichEveryUserReadsBesideTheirOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to write as root and read as another user";
    // The machine's folder as the package makes it, its group one the other user is in.
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    MakeFolder(system, 0750, 0, kOtherUser);
    const auto written = kavelo({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(lines().size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(state + "/" + kHistoryFile));
    struct stat status {};
    ASSERT_EQ(::stat((system + "/" + kHistoryFile).c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, 0u);
    EXPECT_EQ(status.st_gid, kOtherUser);
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // The other user's own history: a write before root's, and one after it.
    const std::string own = folder + "/nobody/kavelo";
    MakeFolder(folder + "/nobody", 0755);
    MakeFolder(own, 0700, kOtherUser, kOtherUser);
    Plant(own + "/" + kHistoryFile, Pair("a", "2000-01-01T00:00:00Z", "SIMEARLY") + Pair("b", "2999-01-01T00:00:00Z", "SIMLATE"),
          0600, kOtherUser, kOtherUser);
    kavelotest::RunOptions asUser;
    asUser.user = static_cast<int>(kOtherUser);
    asUser.environment = {"KAVELO_STATE_DIR=" + own};
    const auto listed = kavelo({"firmware", "history", "--json"}, asUser);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(Listed(listed.out),
              (std::vector<std::string>{"SIMEARLY written", "SIM0000001 written", "SIMLATE written"}));
    EXPECT_EQ(Text(Parse(listed.out), "file"), own + "/" + kHistoryFile);
    EXPECT_EQ(Text(Parse(listed.out)["history"][1], "user"), "root");
    // Root reads the user's? No: root reads the machine's and root's own.
    const auto byRoot = kavelo({"firmware", "history", "--json"});
    EXPECT_EQ(Listed(byRoot.out), (std::vector<std::string>{"SIM0000001 written"}));
}

struct Unreadable {
    const char* name;
    std::function<void(const std::string& folder, const std::string& system, const std::string& own)> prepare;
    std::string says;  // after "the firmware history cannot be read (", with the folder for "{}"
};

// A history the user cannot read is named in a warning with why, and the listing ends 1.
TEST_F(KaveloHistory, AHistoryThatCannotBeReadIsNamedAndTheListingEndsOne)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run kavelo as another user";
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    const std::string history = std::string("/") + kHistoryFile;
    const std::vector<Unreadable> rows = {
        {"the user's folder inside a folder they cannot search",
         [&history](const std::string& f, const std::string&, const std::string& own) {
             MakeFolder(f + "/locked", 0700);
             MakeFolder(own, 0700, kOtherUser, kOtherUser);
             Plant(own + history, Pair("a", "2000-01-01T00:00:00Z", "SIMOWN"), 0600, kOtherUser, kOtherUser);
         },
         "/locked/kavelo: Permission denied)"},
        {"the machine's folder of a group the user is not in",
         [&history](const std::string&, const std::string& system, const std::string&) {
             MakeFolder(system, 0750);
             Plant(system + history, Pair("a", "2000-01-01T00:00:00Z", "SIMROOT"), 0640);
         },
         "/system/kavelo: Permission denied (members of group plugdev may read it))"},
        {"the machine's history others than root may write",
         [&history](const std::string&, const std::string& system, const std::string&) {
             MakeFolder(system, 0755);
             Plant(system + history, Pair("a", "2000-01-01T00:00:00Z", "SIMROOT"), 0666);
         },
         "/system/kavelo/firmware-history.jsonl is 0666: others than root may write it)"},
        {"the machine's folder another user's",
         [](const std::string&, const std::string& system, const std::string&) {
             MakeFolder(system, 0755, kOtherUser, kOtherUser);
         },
         "/system/kavelo belongs to user 65534, not to root)"},
    };
    const std::string own = folder + "/locked/kavelo";
    for (const Unreadable& row : rows) {
        SCOPED_TRACE(row.name);
        for (const char* part : {"/locked", "/system"})
            std::filesystem::remove_all(folder + part);
        row.prepare(folder, system, own);
        kavelotest::RunOptions asUser;
        asUser.user = static_cast<int>(kOtherUser);
        asUser.environment = {"KAVELO_STATE_DIR=" + own};
        const auto listed = kavelo({"firmware", "history"}, asUser);
        EXPECT_EQ(listed.status, 1) << listed.err;
        EXPECT_THAT(listed.err, HasSubstr("kavelo: warning: the firmware history cannot be read (" + folder + row.says));
        EXPECT_THAT(listed.out, HasSubstr("no firmware write recorded in "));
    }
}

// ---- a history of any size ----

// Random bytes, a 10 MB line and cut records are skipped: the records around them are listed, and
// one warning per file names it and the number of lines it could not read.
TEST_F(KaveloHistory, LinesThatAreNoRecordAreSkippedAndCountedInOneWarningPerFile)
{
    std::string noise;
    unsigned seed = 7;
    for (int i = 0; i < 300; ++i) {
        seed = seed * 1103515245u + 12345u;
        const char byte = static_cast<char>((seed >> 16) & 0xFF);
        noise += byte == '\n' ? 'x' : byte;
    }
    const std::string cut = StartLine("c", "2001-01-01T00:00:00Z", "SIMCUT");
    MakeFolder(written(), 0700);
    Plant(written() + "/" + kHistoryFile,
          Pair("a", "2000-01-01T00:00:00Z", "SIMBEFORE") + noise + "\n" + noise.substr(0, 100) + "\n" +
              "{\"event\":\"start\",\"padding\":\"" + std::string(10 << 20, 'x') + "\"}\n" +
              cut.substr(0, cut.size() / 2) + "\n" + Pair("b", "2002-01-01T00:00:00Z", "SIMAFTER") + "[1, 2]\n",
          0600);
    // Root reads its own folder too: a file there with one line that is no record.
    if (::geteuid() == 0) {
        MakeFolder(state, 0700);
        Plant(state + "/" + kHistoryFile, "not a record\n" + Pair("d", "2003-01-01T00:00:00Z", "SIMOWN"), 0600);
    }
    const auto listed = kavelo({"firmware", "history", "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    std::vector<std::string> expected = {"SIMBEFORE written", "SIMAFTER written"};
    std::string warnings = "kavelo: warning: 5 lines of " + written() + "/" + kHistoryFile +
                           " could not be read (no record, or longer than 16384 bytes) and were skipped\n";
    if (::geteuid() == 0) {
        expected.push_back("SIMOWN written");
        warnings += "kavelo: warning: 1 line of " + state + "/" + kHistoryFile +
                    " could not be read (no record, or longer than 16384 bytes) and was skipped\n";
    }
    EXPECT_EQ(Listed(listed.out), expected);
    EXPECT_EQ(listed.err, warnings);
    // A write's plan and guards read the last 4 MiB, which begin inside the long line: the cut
    // record and the last line are what they could not read, said once for both reads.
    const auto plan = kavelo({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--dry-run"});
    EXPECT_EQ(plan.status, 0) << plan.err;
    const std::string once = "kavelo: warning: 2 lines of " + written() + "/" + kHistoryFile + " could not be read";
    const std::size_t at = plan.err.find(once);
    ASSERT_NE(at, std::string::npos) << plan.err;
    EXPECT_EQ(plan.err.find(once, at + 1), std::string::npos) << plan.err;
}

struct Pairing {
    const char* name;
    std::string older;  // firmware-history.jsonl.1
    std::string file;   // firmware-history.jsonl
    std::vector<std::string> listed;
};

// An end is paired with its start by its id, wherever the two lie in the file and its older part.
TEST_F(KaveloHistory, EndsArePairedWithTheirStartsByIdAcrossTheFileAndItsOlderPart)
{
    std::string between;
    std::vector<std::string> unended = {"SIMFIRST written"};
    for (int i = 0; i < 500; ++i) {
        between += StartLine("between-" + std::to_string(i), "2000-01-01T00:00:01Z", "SIMBETWEEN");
        unended.push_back("SIMBETWEEN did_not_end");
    }
    const std::vector<Pairing> rows = {
        {"an end after 500 other starts", "",
         StartLine("first", "2000-01-01T00:00:00Z", "SIMFIRST") + between +
             EndLine("first", "2000-01-01T00:00:02Z", "SIMFIRST"),
         unended},
        {"ends whose starts are no longer kept", "",
         EndLine("gone-1", "2000-01-01T00:00:00Z", "SIMGONE") + EndLine("gone-2", "2000-01-01T00:00:00Z", "SIMGONE") +
             Pair("kept", "2000-01-02T00:00:00Z", "SIMKEPT"),
         {"SIMKEPT written"}},
        {"a start in the older part, its end in the file",
         Pair("old", "2000-01-01T00:00:00Z", "SIMOLD") + StartLine("across", "2000-01-02T00:00:00Z", "SIMACROSS"),
         EndLine("across", "2000-01-02T00:00:09Z", "SIMACROSS") + StartLine("open", "2000-01-03T00:00:00Z", "SIMOPEN"),
         {"SIMOLD written", "SIMACROSS written", "SIMOPEN did_not_end"}},
    };
    for (const Pairing& row : rows) {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all(written());
        MakeFolder(written(), 0700);
        Plant(written() + "/" + kHistoryFile, row.file, 0600);
        if (!row.older.empty())
            Plant(written() + "/" + kHistoryFile + ".1", row.older, 0600);
        const auto listed = kavelo({"firmware", "history", "--json"});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.err, "");
        EXPECT_EQ(Listed(listed.out), row.listed);
    }
}

// A write that did not end is told from one that runs by its process: one that still runs under
// the write's process id and is named kavelo. Process ids are used again, so a live process of
// another program under that id leaves the write one that did not end.
TEST_F(KaveloHistory, AWriteRunsOnlyWhileAKaveloProcessHasItsProcessId)
{
    const struct {
        const char* name;
        const char* program;  // the name of a process the test starts; nullptr: none runs
        const char* result;
    } rows[] = {
        {"a kavelo process has the id", "kavelo", "running"},
        {"a process of another program has the id", "camera-viewer", "did_not_end"},
        {"no process has the id", nullptr, "did_not_end"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        int hold[2];
        int ready[2];
        ASSERT_EQ(::pipe2(hold, O_CLOEXEC), 0);
        ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (row.program == nullptr)
                ::_exit(0);
            ::prctl(PR_SET_NAME, row.program, 0, 0, 0);
            ::close(hold[1]);
            (void)::write(ready[1], "n", 1);
            char byte = 0;
            (void)::read(hold[0], &byte, 1);
            ::_exit(0);
        }
        ::close(hold[0]);
        ::close(ready[1]);
        char named = 0;
        // Named by now, or (no program) ended: then reaped, its id naming no process for now.
        EXPECT_EQ(::read(ready[0], &named, 1), row.program != nullptr ? 1 : 0);
        ::close(ready[0]);
        if (row.program == nullptr) {
            ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
        }
        std::string line = StartLine("held", "2000-01-01T00:00:00Z", "SIMHELD");
        line.replace(line.find("\"pid\":1,"), 8, "\"pid\":" + std::to_string(pid) + ",");
        std::filesystem::remove_all(written());
        MakeFolder(written(), 0700);
        Plant(written() + "/" + kHistoryFile, line, 0600);

        const auto listed = kavelo({"firmware", "history", "--json"});

        ::close(hold[1]);
        if (row.program != nullptr)
            ::waitpid(pid, nullptr, 0);
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(Listed(listed.out), std::vector<std::string>{std::string("SIMHELD ") + row.result});
    }
}

// A history of 300,000 starts followed by 300,000 ends of no start (190 MB) is read whole in memory
// far below its size, and a write reads only its tail.
TEST_F(KaveloHistory, AHistoryOfAnySizeIsReadInBoundedMemory)
{
    kavelotest::RunOptions bounded;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    constexpr int kLines = 300000;
    bounded.addressSpaceLimit = 256ll << 20;
#else
    // The sanitizers reserve far more address space than any bound, and read ten times slower:
    // there the history is a tenth as long, and only what it holds is judged.
    constexpr int kLines = 30000;
#endif
    MakeFolder(written(), 0700);
    {
        std::ofstream file(written() + "/" + kHistoryFile, std::ios::binary);
        for (int i = 0; i < kLines; ++i)
            file << StartLine("start-" + std::to_string(i), "2000-01-01T00:00:00Z", "SIMBULK");
        for (int i = 0; i < kLines; ++i)
            file << EndLine("end-" + std::to_string(i), "2000-01-01T00:00:01Z", "SIMBULK");
        file << Pair("last", "2000-01-02T00:00:00Z", "SIMLAST");
    }
    ::chmod((written() + "/" + kHistoryFile).c_str(), 0600);
    ASSERT_GT(std::filesystem::file_size(written() + "/" + kHistoryFile), kLines * 600ull);
    bounded.timeout = std::chrono::seconds(120);
    const auto listed = kavelo({"firmware", "history", "-c", "SIMLAST", "--json"}, bounded);
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(Listed(listed.out), std::vector<std::string>{"SIMLAST written"});
    const auto plan = kavelo({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--dry-run"}, bounded);
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_THAT(plan.err, Not(HasSubstr("history:")));
}

// The listing goes out as the history is read: SIGTERM after its first rows ends it at once, with
// status 130, long before its last row.
TEST_F(KaveloHistory, TheListingGoesOutAsItIsReadAndASignalEndsItAtOnce)
{
    constexpr int kWrites = 200000;
    MakeFolder(written(), 0700);
    {
        std::ofstream file(written() + "/" + kHistoryFile, std::ios::binary);
        for (int i = 0; i < kWrites; ++i)
            file << Pair("w-" + std::to_string(i), "2000-01-01T00:00:00Z", "SIM" + std::to_string(i));
    }
    ::chmod((written() + "/" + kHistoryFile).c_str(), 0600);
    kavelotest::RunOptions options;
    options.signalToSend = SIGTERM;
    options.signalAfterLines = 2;
    const auto listed = kavelo({"firmware", "history"}, options);
    EXPECT_EQ(listed.status, 130) << listed.err;
    EXPECT_THAT(listed.err, HasSubstr("kavelo: interrupted"));
    const std::vector<std::string> rows = kavelotest::Lines(listed.out);
    ASSERT_GE(rows.size(), 2u);
    EXPECT_THAT(rows[1], MatchesRegex("2000-01-01 00:00  DRO Simulated \\(serial SIM0\\) at 1-9 +MCU firmware  - +24.07.01.01  "
                                      "24.08.01.00  written"));
    EXPECT_LT(rows.size(), static_cast<size_t>(kWrites) / 2);
}

// ---- a history kept to a bounded size ----

// A history past 4 MiB is renamed firmware-history.jsonl.1 by the next write's start, once
// however many writers start at once; what it held is still read, by the listing and by the plan.
TEST_F(KaveloHistory, AFullHistoryIsRotatedOnceByWritersAtOnceAndStillRead)
{
    MakeFolder(written(), 0700);
    std::string full;
    int writes = 0;
    for (; full.size() < (4u << 20); ++writes)
        full += Pair("full-" + std::to_string(writes), "2000-01-01T00:00:00Z", "SIM" + std::to_string(writes));
    Plant(written() + "/" + kHistoryFile, full, 0600);
    const std::vector<std::vector<std::string>> commands = {
        {"firmware", "upgrade", Sample("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"},
        {"firmware", "upgrade", Sample("fx20"), "--bridge", "1-6", "--yes"},
    };
    std::vector<kavelotest::RunResult> results(commands.size());
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < commands.size(); ++i)
        writers.emplace_back([this, &commands, &results, i] { results[i] = kavelo(commands[i]); });
    for (std::thread& writer : writers)
        writer.join();
    for (const auto& result : results)
        EXPECT_EQ(result.status, 0) << result.err;
    // The full file moved whole; the writers' four lines are in the new one.
    EXPECT_EQ(kavelotest::Slurp(written() + "/" + kHistoryFile + ".1"), full);
    EXPECT_EQ(lines().size(), 4u);
    const auto listed = kavelo({"firmware", "history", "--json"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    const std::vector<std::string> all = Listed(listed.out);
    ASSERT_EQ(all.size(), static_cast<size_t>(writes) + 2);
    EXPECT_EQ(all.front(), "SIM0 written");

    // A write that did not end, kept in the older part only, is named by the plan of the next.
    Plant(written() + "/" + kHistoryFile + ".1",
          StartLine("unended", "2000-01-01T00:00:00Z", "SIM0000001", Machine::kDroPort) +
              Pair("other", "2000-01-02T00:00:00Z", "SIMX"),
          0600);
    const auto plan = kavelo({"firmware", "upgrade", Sample("mcu-ti"), "-c", "1", "--dry-run"});
    EXPECT_EQ(plan.status, 0) << plan.err;
    EXPECT_THAT(plan.err, HasSubstr("history:  the last write of this camera, on "));
    EXPECT_THAT(plan.err, HasSubstr(", did not end: this write finishes it\n"));
}


// Two writers that opened the full history before either had its lock (the test holds it until
// both wait for it): the first renames it, and the second, finding the file it opened renamed once
// it has the lock, adds its line to the new file and renames nothing; the older history is kept
// whole.
TEST_F(KaveloHistory, WritersWaitingOnAFullHistoryRenameItOnceAndKeepTheOlderWhole)
{
    MakeFolder(written(), 0700);
    std::string full;
    for (int i = 0; full.size() < (4u << 20); ++i)
        full += Pair("full-" + std::to_string(i), "2000-01-01T00:00:00Z", "SIM" + std::to_string(i));
    const std::string history = written() + "/" + kHistoryFile;
    Plant(history, full, 0600, ::geteuid(), ::getegid());
    kvtest::UniqueFd held(::open(history.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(held.valid());
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    const std::vector<std::vector<std::string>> commands = {
        {"firmware", "upgrade", Sample("mcu-ti"), "--i2c", "4", "--subdev", Machine::kMipiSubdev, "--yes"},
        {"firmware", "upgrade", Sample("fx20"), "--bridge", "1-6", "--yes"},
    };
    std::mutex mutex;
    std::set<int> pids;
    std::vector<kavelotest::RunResult> results(commands.size());
    std::vector<std::thread> writers;
    for (std::size_t i = 0; i < commands.size(); ++i)
        writers.emplace_back([&, i] {
            kavelotest::RunOptions options;
            // Its wait for the lock is part of its run, however long the other takes to get there.
            options.timeout = std::chrono::seconds(240);
            options.watchError = [&](int pid, const std::string&) {
                std::lock_guard<std::mutex> lock(mutex);
                pids.insert(pid);
            };
            results[i] = kavelo(commands[i], options);
        });
    // The writers' threads waiting in flock.
    const auto waiting = [&] {
        std::lock_guard<std::mutex> lock(mutex);
        int inFlock = 0;
        for (const int pid : pids) {
            std::error_code error;
            for (const auto& task :
                 std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
                std::string call;
                std::ifstream(task.path() / "syscall") >> call;
                if (call == std::to_string(SYS_flock))
                    ++inFlock;
            }
        }
        return inFlock;
    };
    // However slowly a loaded machine brings them there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (waiting() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    EXPECT_EQ(waiting(), 2) << "both writers wait for the history's lock";
    held = kvtest::UniqueFd();
    for (std::thread& writer : writers)
        writer.join();
    for (const auto& result : results)
        EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(kavelotest::Slurp(history + ".1"), full);
    EXPECT_EQ(lines().size(), 4u);
}

// The package's tmpfiles.d entries make the folder kavelo names without KAVELO_SYSTEM_STATE_DIR,
// root's, 0750, and the library's lock folder, root's, 2775 (its lock files of the folder's
// group), each of the group the udev rules give the bridges to.
TEST_F(KaveloHistory, TheTmpfilesEntriesMakeTheFoldersForTheGroupOfTheUdevRules)
{
    std::set<std::string> groups;
    const std::string rules = kavelotest::Slurp(KAVELO_UDEV_RULES_SOURCE);
    const std::regex named("GROUP=\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(rules.begin(), rules.end(), named); it != std::sregex_iterator(); ++it)
        groups.insert((*it)[1]);
    ASSERT_EQ(groups.size(), 1u);
    const std::string bridges = *groups.begin();

    std::map<std::string, std::string> entries;  // path: the rest of its entry
    for (const std::string& line : kavelotest::Lines(kavelotest::Slurp(kvtest::SourceTreePath("tmpfiles/kavelo.conf")))) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string type, path, mode, owner, group;
        fields >> type >> path >> mode >> owner >> group;
        entries[path] = type + " " + mode + " " + owner + " " + group;
    }
    const std::map<std::string, std::string> wanted = {
        {"/var/lib/kavelo", "d 0750 root " + bridges},
        {"/run/kavelo", "d 2775 root " + bridges},
    };
    EXPECT_EQ(entries, wanted);
    kavelotest::RunOptions unmoved;
    unmoved.environment = {"KAVELO_SYSTEM_STATE_DIR="};
    const auto listed = kavelo({"firmware", "history", "--json"}, unmoved);
    EXPECT_EQ(std::string(Parse(listed.out)["files"][0].GetString()), "/var/lib/kavelo/" + std::string(kHistoryFile));
}


// Each line is on the disk before the program goes on: the history file synced after each line,
// and the folders whose entries the write made (the file in its folder, the folder in the one
// above) synced before the first line counts; the start's before the first byte goes.
TEST_F(KaveloHistory, EachLineIsOnTheDiskBeforeTheProgramGoesOn)
{
    const std::string strace = "/usr/bin/strace";
    if (::access(strace.c_str(), X_OK) != 0)
        GTEST_SKIP() << "needs strace (scripts/setup.sh installs it)";
    const std::string log = folder + "/strace.log";
    kavelotest::RunOptions options;
    // LeakSanitizer cannot work under ptrace: the traced run does without it.
    options.environment = {"ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
    const auto traced = kavelotest::RunProgram(
        strace, {"-f", "-qq", "-y", "-e", "trace=fdatasync,fsync,write", "-o", log, KAVELO_PROGRAM, "firmware",
                 "upgrade", Sample("mcu-ti"), "-c", "1", "--yes"},
        onMachine(options));
    ASSERT_EQ(traced.status, 0) << traced.err;
    if (kavelotest::Slurp(log).empty())
        GTEST_SKIP() << "strace cannot trace here: " << traced.err;
    const std::string file = written() + "/" + kHistoryFile;
    // The calls that matter, in order: "sync FILE" (fdatasync), "fsync FOLDER", "line FILE" (a
    // write to the history) and "progress" (the first progress line, once the write has begun).
    std::vector<std::string> calls;
    const std::regex call("^\\d+ +(fdatasync|fsync|write)\\(\\d+<([^>]*)>(, \"([^\"]{0,24}))?");
    for (const std::string& line : kavelotest::Lines(kavelotest::Slurp(log))) {
        std::smatch match;
        if (!std::regex_search(line, match, call))
            continue;
        const std::string what = match[1], path = match[2], text = match[4];
        if (what == "write" && path == file)
            calls.push_back("line history");
        else if (what == "write" && text.rfind("writing MCU firmware: 0%", 0) == 0)
            calls.push_back("progress");
        else if (what == "fdatasync" && path == file)
            calls.push_back("sync history");
        else if (what == "fsync" && (path == written() || path == std::filesystem::path(written()).parent_path()))
            calls.push_back("fsync " + std::string(path == written() ? "folder" : "above"));
    }
    if (std::find(calls.begin(), calls.end(), "progress") == calls.end())
        GTEST_SKIP() << "the progress line is not told apart here";
    EXPECT_EQ(calls, (std::vector<std::string>{"fsync above", "fsync folder", "line history", "sync history",
                                               "progress", "line history", "sync history"}));
}

// With no -c after a write that went wrong while its camera left, the refusal says what taking no
// selector meets now: the one camera listed, or several of them, which one of them may be another
// camera than the one meant.
struct NoSelectorRow {
    int cameras;  // listed: one UVC camera, or it and the maker's DRO
    std::string says;
};

class KaveloNoSelectorAfterAWriteThatWentWrong : public kavelotest::KaveloTestbed,
                                                 public ::testing::WithParamInterface<NoSelectorRow> {
protected:
    KaveloNoSelectorAfterAWriteThatWentWrong()
        : KaveloTestbed(GetParam().cameras == 1 ? Machine::UvcOnly : Machine::TwoCameras)
    {
    }
};

TEST_P(KaveloNoSelectorAfterAWriteThatWentWrong, SaysHowManyCamerasAreListed)
{
    // A failed MCU write of a camera that is not listed since, in both histories kavelo reads.
    const auto with = [](std::string line, const std::string& from, const std::string& to) {
        return line.replace(line.find(from), from.size(), to);
    };
    const std::string failed = StartLine("w", "2000-01-01T00:00:00Z", "SIMGONE") +
                               with(EndLine("w", "2000-01-01T00:00:00Z", "SIMGONE"), "\"written\"", "\"failed\"");
    for (const std::string& history : {folder + "/.kavelo-state", folder + "/.kavelo-system-state"}) {
        MakeFolder(history, 0700, ::geteuid(), ::getegid());
        Plant(history + "/" + kHistoryFile, failed, 0600, ::geteuid(), ::getegid());
    }
    const std::string image = file("calibration.bin");
    std::ofstream(image, std::ios::binary) << std::string(1024, '\xFF');
    const auto refused = kavelo({"intrinsics", "write", image, "--yes"});
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr("kavelo: refused the camera chosen without -c: the MCU firmware write of DRO "
                                       "Simulated (serial SIMGONE) at 1-9 on "));
    EXPECT_THAT(refused.err, HasSubstr(" failed, and DRO Simulated is not listed since, so the camera indexes have "
                                       "moved and " + GetParam().says + "; nothing was written."));
    EXPECT_EQ(refused.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Listed, KaveloNoSelectorAfterAWriteThatWentWrong,
    ::testing::Values(NoSelectorRow{1, "the only camera listed may be another camera"},
                      NoSelectorRow{2, "any of the 2 cameras listed may be another camera"}),
    [](const auto& info) { return info.param.cameras == 1 ? std::string("OneCamera") : std::string("TwoCameras"); });

}  // namespace kavelo_history
}  // namespace
