// Bridges and boot data after a write that did not end, on the simulated firmware machine: each
// road's write is cut at several points, by the device leaving (pulled part way, then plugged in
// again: a power cycle) or by SIGKILL of the writer at one of its progress lines (then left as it
// is, or power-cycled), and the same command run again must finish it: status 0, and the device's
// memory equal to that of a write that was never cut (for an FX3's RAM: the image running).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloRun.h"
#include "FirmwareMachineTestbed.h"
#include "KaveloTestbed.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/Fx3BootMemory.h"
#include "harness/TestbedTest.h"

namespace {
namespace kavelo_recovery_bridges {

using ::testing::HasSubstr;
using kvtest::Bytes;
using kvtest::FirmwareImages;
using kvtest::FirmwareSamples;
using Machine = kvtest::SimulatedFirmwareMachine;
using Device = Machine::Device;


constexpr std::size_t kSector = 65536;

// The keys docs/kavelo.md documents for a camera of `firmware bridges --json` in recovery.
const std::set<std::string> kRecoveryCameraKeys = {"index", "name", "device_node", "location", "state", "needs",
                                                   "cameras_in_recovery"};

Bytes Padded(Bytes bytes, std::size_t multiple, std::uint8_t fill)
{
    bytes.resize((bytes.size() + multiple - 1) / multiple * multiple, fill);
    return bytes;
}

// What the FX20's bitstream flash holds after a whole write of `image`, over every sector the
// write erases and the one after it (which it must leave as it was: blank, 0x00).
Bytes Fx20FlashAfter(const Bytes& image)
{
    const Bytes bitstream = FirmwareImages::fx20Sections(image).first;
    Bytes flash = Padded(bitstream, 2048, 0x00);
    flash = Padded(flash, kSector, 0xFF);
    flash.resize(flash.size() + kSector, 0x00);
    return flash;
}

// The EEPROM device 0 of the FX3 board after a whole write of `image`: the file padded with zeros
// to 64 bytes, then erased cells (the sample fits one device).
Bytes Fx3EepromAfter(const Bytes& image, std::size_t deviceSize)
{
    Bytes eeprom = Padded(image, 64, 0x00);
    eeprom.resize(deviceSize, 0xFF);
    return eeprom;
}

// The FX3 board's SPI flash after a whole write: the file padded with zeros to 256 bytes, the rest
// of the sectors it took erased, the flash past them as it left the factory (0x55).
Bytes Fx3SpiAfter(const Bytes& image)
{
    Bytes spi = Padded(Padded(image, 256, 0x00), kSector, 0xFF);
    spi.resize(kvtest::Fx3BootMemory::kSpiSize, 0x55);
    return spi;
}

// One cut of a write: the writer killed at a progress line (`line`, "writing ...: N%") or once the
// device got the `nth` request `request` (`jump`: only one without data, the FX3's start), then
// left as it is or power-cycled. A kill at a line lands a moment after it: the lines chosen leave
// the writer much more to do (the FX3's short writes are cut at their requests instead).
struct Cut {
    std::string name;
    std::string line;
    std::uint8_t request = 0;
    int nth = 1;
    bool powerCycle = false;
    bool jump = false;
    // The image is whole in the device's memory by then: the power cycle starts it, and there is
    // nothing left to finish.
    bool whole = false;
};

Cut AtLine(const std::string& what, int percent, bool powerCycle)
{
    Cut cut;
    cut.name = "killed at " + std::to_string(percent) + "%" + (powerCycle ? ", power-cycled" : "");
    cut.line = "writing " + what + ": " + std::to_string(percent) + "%";
    cut.powerCycle = powerCycle;
    return cut;
}

Cut AtRequest(const std::string& name, std::uint8_t request, int nth, bool powerCycle, bool jump = false)
{
    Cut cut;
    cut.name = "killed at " + name + (powerCycle ? ", power-cycled" : "");
    cut.request = request;
    cut.nth = nth;
    cut.powerCycle = powerCycle;
    cut.jump = jump;
    return cut;
}

Cut Booting(Cut cut)
{
    cut.whole = true;
    return cut;
}

// One road: the command as the user types it ("IMAGE" for the sample), the device it writes and its
// USB port, what its memory holds now, what a whole write leaves there (none: the reference is
// taken from a whole write on this machine first), and where it is cut.
struct Road {
    std::string name;
    std::string sample;
    std::vector<std::string> command;
    Device device;
    std::string port;  // empty: no USB device of its own
    std::function<Bytes(const Machine&)> memory;
    std::function<Bytes(const Bytes& image)> whole;
    // The device made as it was before any write, for each cut to start from (a write cut in the
    // middle of the same bytes would leave no trace).
    std::function<void(Machine&)> restore;
    std::vector<Cut> kills;
    // Bytes of write data after which the device is pulled (then plugged in again).
    std::vector<std::size_t> pullAfter;
};

// The FX3 board at 1-5 made blank again and started: its boot loader waits.
void BlankFx3(Machine& m)
{
    m.fx3Memory()->writeEeprom(0, 0, Bytes(65536, 0xFF));
    m.fx3Memory()->writeSpi(0, Bytes(kvtest::Fx3BootMemory::kSpiSize, 0x55));
    m.powerCycle(Device::Fx3);
}

std::vector<Road> Roads()
{
    const std::string bridge = "bridge firmware";
    std::vector<Road> roads;
    roads.push_back(
        {"fx20", "fx20", {"firmware", "upgrade", "IMAGE", "--bridge", Machine::kFx20Port, "--yes"}, Device::Fx20,
         Machine::kFx20Port,
         [](const Machine& m) {
             const Bytes image = FirmwareSamples::find("fx20").bytes;
             Bytes all = m.fx20()->flash(0, Fx20FlashAfter(image).size());
             const Bytes firmware = m.fx20()->firmware(FirmwareImages::fx20Sections(image).second.size());
             all.insert(all.end(), firmware.begin(), firmware.end());
             all.push_back(m.fx20()->starts() > 0 ? 1 : 0);
             return all;
         },
         [](const Bytes& image) {
             Bytes all = Fx20FlashAfter(image);
             const Bytes firmware = FirmwareImages::fx20Sections(image).second;
             all.insert(all.end(), firmware.begin(), firmware.end());
             all.push_back(1);
             return all;
         },
         [](Machine& m) { m.powerCycle(Device::Fx20); },
         {AtLine(bridge, 0, false), AtLine(bridge, 10, true), AtLine(bridge, 30, false), AtLine(bridge, 50, true),
          AtRequest("the erase of sector 0", 0xB4, 1, false), AtRequest("the erase of sector 1", 0xB4, 2, false),
          AtRequest("the erase of sector 0", 0xB4, 1, true), AtRequest("the first erase status", 0xB5, 1, false),
          AtRequest("bitstream chunk 0", 0xB2, 1, false), AtRequest("bitstream chunk 17", 0xB2, 18, false),
          AtRequest("bitstream chunk 17", 0xB2, 18, true), AtRequest("the fifth chunk status", 0xB3, 5, false),
          AtRequest("the first firmware write", 0xA0, 1, false), AtRequest("the start of the firmware", 0xE0, 1, false)},
         {0, 1, 30000, 80000}});
    roads.push_back(
        {"fx3 eeprom", "fx3",
         {"firmware", "upgrade", "IMAGE", "--bridge", Machine::kFx3Port, "--target", "eeprom", "--yes"}, Device::Fx3,
         Machine::kFx3Port,
         [](const Machine& m) {
             const auto memory = m.fx3Memory();
             Bytes all = memory->eeprom(0);
             for (int select : memory->eepromSelects())
                 all.push_back(static_cast<std::uint8_t>(select + 1));
             return all;
         },
         [](const Bytes& image) {
             Bytes all = Fx3EepromAfter(image, 65536);
             all.push_back(1);  // device select 0 alone was written
             return all;
         },
         BlankFx3,
         {AtRequest("the second EEPROM write", 0xBA, 2, false), AtRequest("the third EEPROM write", 0xBA, 3, true),
          AtRequest("the programmer's first RAM write", 0xA0, 1, false),
          AtRequest("the programmer's first RAM write", 0xA0, 1, true),
          AtRequest("the start of the programmer", 0xA0, 1, false, true),
          AtRequest("the start of the programmer", 0xA0, 1, true, true),
          AtRequest("the first EEPROM write", 0xBA, 1, false), AtRequest("the first EEPROM write", 0xBA, 1, true),
          AtRequest("the read-back", 0xBB, 1, false), Booting(AtRequest("the read-back", 0xBB, 1, true))},
         {0, 1, 2048, 6000}});
    roads.push_back(
        {"fx3 spi", "fx3", {"firmware", "upgrade", "IMAGE", "--bridge", Machine::kFx3Port, "--target", "spi", "--yes"},
         Device::Fx3, Machine::kFx3Port,
         [](const Machine& m) { return m.fx3Memory()->spi(0, kvtest::Fx3BootMemory::kSpiSize); }, Fx3SpiAfter, BlankFx3,
         {AtRequest("the second SPI write", 0xC2, 2, false), AtRequest("the fourth SPI write", 0xC2, 4, true),
          AtRequest("the programmer's first RAM write", 0xA0, 1, false),
          AtRequest("the start of the programmer", 0xA0, 1, true, true),
          AtRequest("the sector erase or its first status", 0xC4, 1, false),
          AtRequest("the sector erase or its first status", 0xC4, 1, true),
          AtRequest("the first SPI write", 0xC2, 1, false), AtRequest("the third SPI write", 0xC2, 3, true)},
         {0, 1, 2048, 6000}});
    roads.push_back(
        {"fx3 ram", "fx3", {"firmware", "upgrade", "IMAGE", "--bridge", Machine::kFx3Port, "--target", "ram", "--yes"},
         Device::Fx3, Machine::kFx3Port,
         [](const Machine& m) {
             // The RAM the image loads, and a started mark: the FX3 runs what it holds.
             const auto loader = m.fx3BootLoader();
             Bytes all;
             for (const auto& [address, value] : loader->ram())
                 all.push_back(value);
             all.push_back(loader->started() ? 1 : 0);
             return all;
         },
         [](const Bytes& image) {
             kvtest::Fx3BootMemory::BootImage boot;
             kvtest::Fx3BootMemory::WholeImage(image, &boot);
             Bytes all;
             for (const auto& [address, value] : boot.ram)
                 all.push_back(value);
             all.push_back(1);
             return all;
         },
         BlankFx3,
         {AtRequest("the third RAM write", 0xA0, 3, false), AtRequest("the third RAM write", 0xA0, 3, true),
          AtRequest("the first RAM write", 0xA0, 1, false),
          AtRequest("the first RAM write", 0xA0, 1, true), AtRequest("the second RAM write", 0xA0, 2, false),
          AtRequest("the fourth RAM write", 0xA0, 4, false), AtRequest("the fourth RAM write", 0xA0, 4, true),
          AtRequest("the start", 0xA0, 1, true, true)},
         {0, 1, 2048, 6000}});
    const std::string bootData = "boot data";
    roads.push_back(
        {"qapo boot data", "qapo-bootdata", {"firmware", "upgrade", "IMAGE", "-c", "3", "--yes"}, Device::QapoCamera,
         "", [](const Machine& m) { return m.qapoCamera().eeprom->memory(0, kvtest::BootDataEepromModel::kSize); },
         nullptr,
         [](Machine& m) {
             m.qapoCamera().eeprom->fill(0, Bytes(kvtest::BootDataEepromModel::kSize, 0xFF));
             m.qapoCamera().eeprom->fill(
                 0, FirmwareImages::qapoBootData(Machine::bootDataVersion(), FirmwareSamples::kQapoProduct));
         },
         {AtLine(bootData, 0, false), AtLine(bootData, 0, true), AtLine(bootData, 20, false), AtLine(bootData, 50, true),
          AtLine(bootData, 70, false), AtLine(bootData, 90, true), AtLine(bootData, 90, false),
          AtLine(bootData, 100, false)},
         // The erase writes the whole EEPROM (131072 bytes) before the image goes in.
         {1, 8192, 100000, 131072 + 200, 131072 + 2000}});
    return roads;
}

class MachineTestbed : public kavelotest::FirmwareMachineTestbed {
protected:
    MachineTestbed() : FirmwareMachineTestbed("kavelo-bridges") {}

    void TearDown() override
    {
        if (machine)
            for (const char* port : {Machine::kDroPort, Machine::kFx3Port, Machine::kFx20Port})
                machine->setUsbRequestListener(port, nullptr);
        FirmwareMachineTestbed::TearDown();
    }

    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments, kavelotest::RunOptions options = {})
    {
        auto result = runOnMachine(arguments, std::move(options));
        EXPECT_FALSE(result.timedOut);
        return result;
    }

    // The sample of `road` written into the working folder; its path.
    std::string samplePath(const std::string& road)
    {
        const kvtest::FirmwareSample sample = FirmwareSamples::find(road);
        const std::string path = folder + "/" + sample.file;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(sample.bytes.data()), static_cast<std::streamsize>(sample.bytes.size()));
        return path;
    }

    // The writer killed at `cut`: the options that send SIGKILL at its progress line, or (for a
    // cut at a request) a listener on the device at `port` that kills it there.
    kavelotest::RunOptions killAt(const Cut& cut, const std::string& port)
    {
        kavelotest::RunOptions options;
        if (!cut.line.empty()) {
            options.signalToSend = SIGKILL;
            options.signalWhenErrorShows = cut.line;
            return options;
        }
        machine->setUsbRequestListener(port, [cut, seen = 0](const kvtest::UsbFsModel::Setup& setup) mutable {
            if (setup.request == cut.request && (!cut.jump || setup.length == 0) && ++seen == cut.nth)
                kavelotest::KillKaveloRuns();
        });
        return options;
    }
};

// The same command, to finish what a cut write left: the recovery of the roads of bridges and boot data.
class RecoveryTestbed : public MachineTestbed {
protected:
    virtual std::string roadName() const = 0;

    void SetUp() override
    {
        MachineTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        for (const Road& candidate : Roads())
            if (candidate.name == roadName())
                road = candidate;
        ASSERT_FALSE(road.name.empty());
        realTimePauses = road.name.rfind("fx3", 0) == 0;
        imagePath = samplePath(road.sample);
        for (const std::string& word : road.command)
            command.push_back(word == "IMAGE" ? imagePath : word);
    }

    kavelotest::RunResult run(kavelotest::RunOptions options = {}) { return kavelo(command, std::move(options)); }

    // What a write never cut leaves in the device.
    Bytes reference()
    {
        if (road.whole)
            return road.whole(FirmwareSamples::find(road.sample).bytes);
        const auto result = run();
        EXPECT_EQ(result.status, 0) << result.err;
        return road.memory(*machine);
    }

    // The same command again: it ends the write the cut one left.
    void expectFinished(const Bytes& whole)
    {
        machine->settle();
        const auto again = run();
        EXPECT_EQ(again.status, 0) << again.err;
        machine->settle();
        EXPECT_TRUE(road.memory(*machine) == whole) << "the memory differs from a write never cut";
    }

    std::string imagePath;
    Road road;
    std::vector<std::string> command;
};

class BridgeRecovery : public RecoveryTestbed, public ::testing::WithParamInterface<std::string> {
protected:
    std::string roadName() const override { return GetParam(); }
};

TEST_P(BridgeRecovery, AWriterKilledAtAnyPointIsFinishedByTheSameCommand)
{
    const Bytes whole = reference();
    for (const Cut& cut : road.kills) {
        SCOPED_TRACE(cut.name);
        road.restore(*machine);
        const auto killed = run(killAt(cut, road.port));
        if (!road.port.empty())
            machine->setUsbRequestListener(road.port, nullptr);
        EXPECT_EQ(killed.signal, SIGKILL) << killed.err;
        machine->settle();
        if (cut.powerCycle)
            machine->powerCycle(road.device);
        if (!cut.whole) {
            expectFinished(whole);
            continue;
        }
        EXPECT_TRUE(road.memory(*machine) == whole);
        EXPECT_TRUE(machine->fx3BootLoader()->started()) << "the FX3 does not run the image its memory holds";
    }
}

TEST_P(BridgeRecovery, ADevicePulledPartWayAndPluggedInAgainIsFinishedByTheSameCommand)
{
    const Bytes whole = reference();
    for (std::size_t bytes : road.pullAfter) {
        SCOPED_TRACE("pulled after " + std::to_string(bytes) + " bytes");
        road.restore(*machine);
        machine->vanishMidWrite(road.device, bytes);
        const auto pulled = run();
        EXPECT_EQ(pulled.status, 1) << pulled.err;
        EXPECT_THAT(pulled.err, HasSubstr("kavelo firmware upgrade " + imagePath));
        machine->settle();
        machine->powerCycle(road.device);
        expectFinished(whole);
    }
}

INSTANTIATE_TEST_SUITE_P(Roads, BridgeRecovery,
                         ::testing::Values("fx20", "fx3 eeprom", "fx3 spi", "fx3 ram", "qapo boot data"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });


// The program-mode road: "DRO Simulated" switched into its FX3's boot loader, the write cut there,
// and the bridge left waiting at the camera's port 1-2. The `--bridge` command for that location
// finishes it: the RAM image runs (and the camera comes back with its version), or the board's
// EEPROM or SPI flash holds what a write never cut leaves.
struct ProgramModeCut {
    std::string target;
    Cut cut;
};

void PrintTo(const ProgramModeCut& cut, std::ostream* out)
{
    *out << cut.target << ", " << cut.cut.name;
}

// With the FX3 sample in the working folder.
class Fx3Testbed : public MachineTestbed {
protected:
    void SetUp() override
    {
        MachineTestbed::SetUp();
        realTimePauses = true;
        if (!IsSkipped() && !HasFatalFailure())
            imagePath = samplePath("fx3");
    }

    std::string imagePath;
};

class ProgramModeRecovery : public Fx3Testbed, public ::testing::WithParamInterface<ProgramModeCut> {};

TEST_P(ProgramModeRecovery, TheBridgeCommandForTheCamerasLocationFinishesIt)
{
    const ProgramModeCut& param = GetParam();
    const Cut& cut = param.cut;
    const Bytes image = FirmwareSamples::find("fx3").bytes;
    const auto killed = kavelo({"firmware", "upgrade", imagePath, "-c", "1", "--target", param.target, "--yes"},
                               killAt(cut, Machine::kDroPort));
    machine->setUsbRequestListener(Machine::kDroPort, nullptr);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    machine->settle();
    ASSERT_FALSE(machine->droPresent()) << "the camera is back: the write was not cut in program mode";

    const auto again = kavelo({"firmware", "upgrade", imagePath, "--bridge", Machine::kDroPort, "--target", param.target,
                               "--yes"});
    EXPECT_EQ(again.status, 0) << again.err;
    machine->settle();
    if (param.target == "ram") {
        kvtest::Fx3BootMemory::BootImage boot;
        ASSERT_TRUE(kvtest::Fx3BootMemory::WholeImage(image, &boot));
        EXPECT_TRUE(machine->droBootLoader()->ram() == boot.ram);
        EXPECT_TRUE(machine->droPresent()) << "the camera did not come back running the image";
        const auto version = kavelo({"info", "-c", "1", "--json"});
        EXPECT_THAT(version.out, HasSubstr("24.08.03.01")) << version.err;
    } else if (param.target == "eeprom") {
        EXPECT_TRUE(machine->fx3Memory(Machine::kDroPort)->eeprom(0) == Fx3EepromAfter(image, 65536));
    } else {
        EXPECT_TRUE(machine->fx3Memory(Machine::kDroPort)->spi(0, kvtest::Fx3BootMemory::kSpiSize) == Fx3SpiAfter(image));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, ProgramModeRecovery,
    ::testing::Values(ProgramModeCut{"ram", AtRequest("the first RAM write", 0xA0, 1, false)},
                      ProgramModeCut{"ram", AtRequest("the third RAM write", 0xA0, 3, false)},
                      ProgramModeCut{"ram", AtRequest("the second RAM write", 0xA0, 2, false)},
                      ProgramModeCut{"eeprom", AtRequest("the programmer's first RAM write", 0xA0, 1, false)},
                      ProgramModeCut{"eeprom", AtRequest("the start of the programmer", 0xA0, 1, false, true)},
                      ProgramModeCut{"eeprom", AtRequest("the first EEPROM write", 0xBA, 1, false)},
                      ProgramModeCut{"eeprom", AtRequest("the read-back", 0xBB, 1, false)},
                      ProgramModeCut{"spi", AtRequest("the sector erase", 0xC4, 1, false)},
                      ProgramModeCut{"spi", AtRequest("the second SPI write", 0xC2, 2, false)}),
    [](const ::testing::TestParamInfo<ProgramModeCut>& info) {
        std::string name = info.param.target + "_" + info.param.cut.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

// ---- what `firmware bridges` says of a bridge waiting for its firmware ----

class BridgesInRecovery : public Fx3Testbed {};

// The state `firmware bridges` gives the device at `port`, in text ("PORT: ...") and JSON.
struct ListedState {
    std::string text;
    std::string state;
    std::string needs;
};

ListedState StateAt(const std::string& text, const rapidjson::Document& json, const std::string& port)
{
    ListedState listed;
    for (const std::string& line : kavelotest::Lines(text))
        if (line.rfind(port + ": ", 0) == 0)
            listed.text = line.substr(port.size() + 2);
    for (const auto& bridge : json["bridges"].GetArray()) {
        const std::string location = bridge["location"].GetString();
        if (location.substr(location.rfind('/') + 1) == port) {
            listed.state = bridge["state"].GetString();
            listed.needs = bridge["needs"].GetString();
        }
    }
    return listed;
}

TEST_F(BridgesInRecovery, EachBridgeWaitingForFirmwareIsNamedWithTheCommandThatGivesIt)
{
    // A program-mode write cut once the camera's FX3 ran the flash programmer: 1-2 waits there;
    // an FX3 write at 1-5 cut in the programmer's download: 1-5 waits in its boot loader.
    const auto killed = kavelo({"firmware", "upgrade", imagePath, "-c", "1", "--target", "eeprom", "--yes"},
                               killAt(AtRequest("the first EEPROM write", 0xBA, 1, false), Machine::kDroPort));
    machine->setUsbRequestListener(Machine::kDroPort, nullptr);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    machine->settle();

    const auto text = kavelo({"firmware", "bridges"});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto json = kavelo({"firmware", "bridges", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const rapidjson::Document document = kavelotest::Parse(json.out);
    struct Row {
        std::string port;
        ListedState listed;
    };
    const std::vector<Row> rows = {
        {"1-2",
         {"running the flash programmer: needs firmware (kavelo firmware upgrade IMAGE --bridge 1-2 --target eeprom|spi)",
          "flash_programmer", "bridge_firmware"}},
        {"1-5",
         {"in its boot loader: needs firmware (kavelo firmware upgrade IMAGE --bridge 1-5)", "boot_loader",
          "bridge_firmware"}},
        {"1-6",
         {"in its boot loader: needs firmware (kavelo firmware upgrade IMAGE --bridge 1-6)", "boot_loader",
          "bridge_firmware"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        const ListedState listed = StateAt(text.out, document, row.port);
        EXPECT_EQ(listed.text, row.listed.text) << text.out;
        EXPECT_EQ(listed.state, row.listed.state);
        EXPECT_EQ(listed.needs, row.listed.needs);
    }
    EXPECT_TRUE(document["cameras_in_recovery"].IsArray() && document["cameras_in_recovery"].Empty()) << json.out;
}

TEST_F(BridgesInRecovery, ACameraTheLibraryListsAsInRecoveryIsNamedWithItsProgramModeCommand)
{
    // The settings file names the DRU a camera whose bridge came up in recovery.
    const std::string settings = std::string(std::getenv("KAVELOSDK_CONFIG_PATH")) + "/KvConfig.conf";
    std::ofstream(settings) << "[DRA]\nproducts = DRA Simulated\n[DRO]\nproducts = DRO Simulated\n"
                               "[RECOVERY]\nproducts = DRU Simulated\n";
    const auto text = kavelo({"firmware", "bridges"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, HasSubstr("camera 2 DRU Simulated (/dev/video2): its bridge came up in recovery: needs "
                                    "firmware (kavelo firmware upgrade IMAGE -c SIM0000002 --target eeprom|spi)\n"));
    const auto json = kavelo({"firmware", "bridges", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const rapidjson::Document document = kavelotest::Parse(json.out);
    ASSERT_EQ(document["cameras_in_recovery"].Size(), 1u) << json.out;
    const auto& camera = document["cameras_in_recovery"][0];
    EXPECT_EQ(kavelotest::Keys(camera),
              (std::set<std::string>{"index", "name", "device_node", "location", "state", "needs"}));
    EXPECT_EQ(camera["index"].GetInt(), 2);
    EXPECT_EQ(std::string(camera["state"].GetString()), "recovery");
    EXPECT_EQ(std::string(camera["needs"].GetString()), "bridge_firmware");
    EXPECT_EQ(kavelotest::UndocumentedKeys({&kRecoveryCameraKeys}), std::vector<std::string>{});
}

// ---- what a failure says to do ----

TEST_F(BridgesInRecovery, AFailedBridgeWriteNamesTheSameCommandAndThePowerCycleThatBringsThePulledBridgeBack)
{
    struct Row {
        Device device;
        std::vector<std::string> command;
        std::string says;
    };
    const std::string fx20 = folder + "/fx20.bin";
    const Bytes fx20Image = FirmwareSamples::find("fx20").bytes;
    std::ofstream(fx20, std::ios::binary)
        .write(reinterpret_cast<const char*>(fx20Image.data()), static_cast<std::streamsize>(fx20Image.size()));
    const std::vector<Row> rows = {
        {Device::Fx20, {"firmware", "upgrade", fx20, "--bridge", "1-6", "--yes"},
         "kavelo: the bridge firmware write failed: the bridge did not take the download (-1). The bridge stays in "
         "program mode: run the upgrade again (kavelo firmware upgrade " + fx20 + " --bridge "
         "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-6); if kavelo firmware bridges no longer lists it, power it off "
         "and on (plug it in again): it comes back in its boot loader, and the same command finishes the write\n"},
        {Device::Fx3, {"firmware", "upgrade", imagePath, "--bridge", "1-5", "--target", "spi", "--yes"},
         "(kavelo firmware upgrade " + imagePath + " --bridge /sys/devices/pci0000:00/0000:00:14.0/usb1/1-5 --target "
         "spi); if kavelo firmware bridges no longer lists it, power it off and on (plug it in again)"},
        {Device::QapoCamera, {"firmware", "upgrade", samplePath("qapo-bootdata"), "-c", "3", "--yes"},
         "The EEPROM may hold part of the boot data, which the ISP does not start from: run the upgrade again "
         "(kavelo firmware upgrade " + samplePath("qapo-bootdata") + " -c SIM0000003 --yes); a camera that "
         "kavelo list no longer shows comes back when powered off and on (plugged in again), and the same command "
         "then finishes the write\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.says);
        machine->vanishMidWrite(row.device, 4000);
        const auto failed = kavelo(row.command);
        EXPECT_EQ(failed.status, 1) << failed.err;
        EXPECT_THAT(failed.err, HasSubstr(row.says));
        // What the advice says, done: plugged in again, the same command finishes the write.
        machine->settle();
        machine->powerCycle(row.device);
        const auto again = kavelo(row.command);
        EXPECT_EQ(again.status, 0) << again.err;
    }
}

TEST_F(BridgesInRecovery, BootDataCutAfterItsHeaderAreWrittenAgainAndThePlanSaysWhy)
{
    const std::string bootData = samplePath("qapo-bootdata");
    const std::vector<std::string> command = {"firmware", "upgrade", bootData, "-c", "3", "--yes"};
    // Killed by the device itself, at the byte where the cut lies, so that no write goes on while
    // the signal is on its way: the 128 KiB of the erase, then the header's page and one more.
    machine->qapoCamera().bridge->vanishAfter(131072 + 512, kavelotest::KillKaveloRuns);
    const auto killed = kavelo(command);
    machine->reconnect(Device::QapoCamera);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    const auto again = kavelo(command);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.err, HasSubstr("now:      boot data 24.08.01.00 in part (an earlier write did not end): writing "
                                     "24.08.01.00 will finish it\n"));
    EXPECT_THAT(again.out, HasSubstr("wrote boot data to camera 3 DRA Simulated (/dev/video3)"));
    // Whole now: the same command finds the version there and writes nothing.
    const auto third = kavelo(command);
    EXPECT_EQ(third.status, 0) << third.err;
    EXPECT_THAT(third.out, HasSubstr("is already at 24.08.01.00; nothing was written"));
}

// ---- what a power cycle brings back ----

// The kinds `firmware bridges --json` lists, by port.
std::map<std::string, std::string> ListedKinds(const std::string& json)
{
    std::map<std::string, std::string> kinds;
    const rapidjson::Document document = kavelotest::Parse(json);
    for (const auto& bridge : document["bridges"].GetArray()) {
        const std::string location = bridge["location"].GetString();
        kinds[location.substr(location.rfind('/') + 1)] = bridge["kind"].GetString();
    }
    return kinds;
}

TEST_F(BridgesInRecovery, APowerCycledFx3StartsAWholeImageFromItsEepromOrSpiFlashElseWaitsInItsBootLoader)
{
    const Bytes image = FirmwareSamples::find("fx3").bytes;
    const Bytes badChecksum = FirmwareSamples::find("fx3", "bad-checksum").bytes;
    kvtest::Fx3BootMemory::BootImage boot;
    ASSERT_TRUE(kvtest::Fx3BootMemory::WholeImage(image, &boot));
    struct Row {
        std::string name;
        Bytes eeprom;  // what device select 0 holds from offset 0 (erased past it)
        Bytes spi;     // what the SPI flash holds from offset 0 (0x55 past it)
        bool starts;
    };
    const std::vector<Row> rows = {
        {"blank", {}, {}, false},
        {"the whole image in the EEPROM", image, {}, true},
        {"the whole image in the SPI flash", {}, image, true},
        {"the EEPROM cut half way", Bytes(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(image.size() / 2)),
         {}, false},
        {"an image whose checksum does not hold", badChecksum, badChecksum, false},
        {"the first 4 bytes alone", Bytes(image.begin(), image.begin() + 4), {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Bytes eeprom = row.eeprom;
        eeprom.resize(65536, 0xFF);
        Bytes spi = row.spi;
        spi.resize(kvtest::Fx3BootMemory::kSpiSize, 0x55);
        machine->fx3Memory()->writeEeprom(0, 0, eeprom);
        machine->fx3Memory()->writeSpi(0, spi);
        machine->powerCycle(Device::Fx3);
        const auto listed = kavelo({"firmware", "bridges", "--json"});
        ASSERT_EQ(listed.status, 0) << listed.err;
        const auto kinds = ListedKinds(listed.out);
        const auto chip = machine->fx3BootLoader();
        EXPECT_EQ(chip->started(), row.starts);
        if (row.starts) {
            // It runs the image, with the USB identity its descriptor names: no bridge in program mode.
            EXPECT_EQ(kinds.count("1-5"), 0u) << listed.out;
            EXPECT_EQ(chip->entry(), boot.entry);
            EXPECT_TRUE(chip->ram() == boot.ram);
        } else {
            EXPECT_EQ(kinds.at("1-5"), "fx3_boot_loader") << listed.out;
            EXPECT_TRUE(chip->ram().empty());
        }
    }
}

TEST_F(BridgesInRecovery, APowerCycledFx20ComesBackInProgramModeWithItsFlashAndWithoutItsFirmware)
{
    const std::string fx20 = samplePath("fx20");
    const auto written = kavelo({"firmware", "upgrade", fx20, "--bridge", "1-6", "--yes"});
    ASSERT_EQ(written.status, 0) << written.err;
    const auto [bitstream, firmware] = FirmwareImages::fx20Sections(FirmwareSamples::find("fx20").bytes);
    ASSERT_EQ(machine->fx20()->firmware(firmware.size()), firmware);
    machine->powerCycle(Device::Fx20);
    EXPECT_EQ(machine->fx20()->flash(0, bitstream.size()), bitstream);
    EXPECT_EQ(machine->fx20()->firmware(firmware.size()), Bytes(firmware.size(), 0));
    const auto listed = kavelo({"firmware", "bridges", "--json"});
    EXPECT_EQ(ListedKinds(listed.out).at("1-6"), "fx20_programmer") << listed.out;
}

TEST_F(BridgesInRecovery, APowerCycledQapoCameraComesBackItsIspBareWhenTheBootDataHeaderIsErased)
{
    constexpr std::uint16_t kBootStage = 0x6002;
    constexpr std::uint16_t kBareStage = 0x0002;
    const auto eeprom = machine->qapoCamera().eeprom;
    const Bytes bootData = eeprom->memory(0, kvtest::BootDataEepromModel::kSize);
    struct Row {
        std::string name;
        Bytes memory;
        bool bare;
    };
    Bytes headerErased = bootData;
    std::fill(headerErased.begin(), headerErased.begin() + 125, 0xFF);
    const std::vector<Row> rows = {
        {"erased", Bytes(kvtest::BootDataEepromModel::kSize, 0xFF), true},
        {"its header erased", headerErased, true},
        {"its boot data", bootData, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        eeprom->fill(0, row.memory);
        machine->powerCycle(Device::QapoCamera);
        EXPECT_EQ(machine->qapoCamera().ap1302->registerValue(kBootStage) == kBareStage, row.bare);
        const auto listed = kavelo({"list", "--json"});
        EXPECT_THAT(listed.out, HasSubstr("DRA Simulated")) << listed.err;
    }
}

}  // namespace kavelo_recovery_bridges
}  // namespace
