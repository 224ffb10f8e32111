// What a camera's index and serial number name after a program-mode write, and what the FX3 does
// after a RAM write, on the simulated firmware machine: a camera whose bridge was written through
// program mode may stay away as its flash programmer (a whole EEPROM or SPI write) or its boot
// loader (a write cut), and the cameras after it move up one index; the same command again must
// not write the camera that moved into the index, `list` names the camera waiting as its bridge,
// and its serial number names that bridge. An FX3 that starts firmware from RAM leaves its boot
// loader, and nothing then advises a download it no longer takes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "FirmwareMachineTestbed.h"
#include "KaveloTestbed.h"
#include "demo/FirmwareSamples.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using Machine = kvtest::SimulatedFirmwareMachine;
using kvtest::FirmwareSamples;

class KaveloProgramModeRerun : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloProgramModeRerun() : FirmwareMachineTestbed("kavelo-rerun") {}

    void SetUp() override
    {
        FirmwareMachineTestbed::SetUp();
        // The FX3's re-enumerations follow quiet USB traffic: kavelo's pauses as long as it asks.
        realTimePauses = true;
    }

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

    // A program-mode write of DRO Simulated killed once its bridge got the `nth` request `request`
    // (a start: the one without data).
    void killProgramModeWriteAt(const std::string& target, std::uint8_t request, int nth, bool start)
    {
        machine->setUsbRequestListener(Machine::kDroPort, [=, seen = 0](const kvtest::UsbFsModel::Setup& setup) mutable {
            if (setup.request == request && (!start || setup.length == 0) && ++seen == nth)
                kavelotest::KillKaveloRuns();
        });
        const auto killed = kavelo({"firmware", "upgrade", fx3, "-c", "1", "--target", target, "--yes"});
        machine->setUsbRequestListener(Machine::kDroPort, nullptr);
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    }

    const std::string fx3 = std::string(KAVELO_SAMPLES) + "/" + FirmwareSamples::find("fx3").file;
};

// ---- item: the same command after a whole write through program mode ----

class ProgramModeRerun : public KaveloProgramModeRerun, public ::testing::WithParamInterface<std::string> {};

TEST_P(ProgramModeRerun, TheSameCommandAgainIsRefusedAndTheCameraIsListedAsWaitingAsItsFlashProgrammer)
{
    const std::string target = GetParam();
    const std::vector<std::string> command = {"firmware", "upgrade", fx3, "-c", "1", "--target", target, "--yes"};
    const auto first = kavelo(command);
    ASSERT_EQ(first.status, 0) << first.err;
    EXPECT_THAT(first.out, HasSubstr("wrote bridge firmware to camera 1 DRO Simulated (/dev/video1)"));
    EXPECT_THAT(first.out, HasSubstr("; its version could not be read back\nthe camera waits as its flash programmer at 1-2 (kavelo list shows it), and "
                                     "starts the new firmware when it is plugged in again (or powered off and on)\n"));
    machine->settle();
    ASSERT_FALSE(machine->droPresent());

    const auto again = kavelo(command);
    EXPECT_EQ(again.status, 4) << again.err;
    EXPECT_EQ(again.out, "");
    EXPECT_THAT(again.err, HasSubstr("kavelo: refused -c 1: the bridge firmware write of DRO Simulated (serial "
                                     "SIM0000001) at 1-2 on "));
    EXPECT_THAT(again.err, HasSubstr(" was written, and an FX3 Programmer waits at 1-2 in its place, so the camera "
                                     "indexes have moved and 1 may be another camera; nothing was written. Plug DRO "
                                     "Simulated in again (or power it off and on) to start its new firmware, or choose "
                                     "the camera by its serial number (-c SIM0000002 names DRU Simulated, listed as 1 "
                                     "now), USB port or node"));
    // DRU Simulated, which index 1 names now, was never switched: one write is recorded.
    const auto history = kavelo({"firmware", "history", "--json"});
    ASSERT_EQ(history.status, 0) << history.err;
    EXPECT_EQ(kavelotest::Parse(history.out)["history"].Size(), 1u) << history.out;
    EXPECT_THAT(kavelo({"list"}).out, HasSubstr("1      DRU Simulated"));

    // `list` names the programmer as the camera's, in text and in JSON.
    const auto list = kavelo({"list"});
    EXPECT_THAT(list.out, HasSubstr("DRO Simulated (serial SIM0000001) waiting as its flash programmer at 1-2 "
                                    "(/dev/bus/usb/001/"));
    EXPECT_THAT(list.out, HasSubstr("not listed as a camera: its bridge firmware is written (" + target +
                                    ", "));
    EXPECT_THAT(list.out, HasSubstr("): plug the camera in again (or power it off and on) to start it\n"));
    const auto json = kavelo({"list", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const rapidjson::Document document = kavelotest::Parse(json.out);
    ASSERT_TRUE(document.HasMember("waiting_as_bridges")) << json.out;
    ASSERT_EQ(document["waiting_as_bridges"].Size(), 1u);
    const auto& waiting = document["waiting_as_bridges"][0];
    EXPECT_STREQ(waiting["name"].GetString(), "DRO Simulated");
    EXPECT_STREQ(waiting["serial_number"].GetString(), "SIM0000001");
    EXPECT_STREQ(waiting["state"].GetString(), "flash_programmer");
    EXPECT_STREQ(waiting["needs"].GetString(), "replug");
    EXPECT_EQ(waiting["vendor_id"].GetInt(), 0x04b4);
    EXPECT_EQ(waiting["product_id"].GetInt(), 0x4720);
    EXPECT_EQ(document["cameras"].Size(), 3u);
    const std::set<std::string> keys = {"name",       "serial_number", "usb_location", "usb_node", "kind_name",
                                        "vendor_id",  "product_id",    "state",        "needs",    "advice"};
    EXPECT_EQ(kavelotest::Keys(waiting), keys);
    EXPECT_EQ(kavelotest::UndocumentedKeys({&keys}), std::vector<std::string>{});

    // Its serial number and its port name the programmer, not "no camera matches" alone.
    for (const std::string& selector : {std::string("SIM0000001"), std::string("1-2")}) {
        SCOPED_TRACE(selector);
        const auto info = kavelo({"info", "-c", selector});
        EXPECT_EQ(info.status, 3) << info.err;
        EXPECT_THAT(info.err, HasSubstr("no camera matches \"" + selector + "\": DRO Simulated (serial SIM0000001) "
                                        "waiting as its flash programmer at 1-2"));
        EXPECT_THAT(info.err, HasSubstr("plug the camera in again"));
    }
    // A serial number of a listed camera is not refused.
    const auto dru = kavelo({"firmware", "upgrade", fx3, "-c", "SIM0000002", "--target", target, "--dry-run"});
    EXPECT_EQ(dru.status, 0) << dru.err;
}

// The first run cut part way instead: the same command is refused, the `--bridge` command it
// names finishes the write, and then the camera still waits as its programmer, now for the replug.
TEST_P(ProgramModeRerun, ACutWriteFinishedAtTheBridgeLeavesTheCameraWaitingForItsReplug)
{
    const std::string target = GetParam();
    // The second EEPROM write, or the second SPI page.
    killProgramModeWriteAt(target, target == "eeprom" ? 0xBA : 0xC2, 2, false);
    machine->settle();
    const std::vector<std::string> command = {"firmware", "upgrade", fx3, "-c", "1", "--target", target, "--yes"};
    const std::string finish = "kavelo firmware upgrade " + fx3 + " --bridge 1-2 --target " + target + " --yes";
    const auto refused = kavelo(command);
    EXPECT_EQ(refused.status, 4) << refused.err;
    EXPECT_THAT(refused.err, HasSubstr(" did not end, and an FX3 Programmer waits at 1-2 in its place"));
    EXPECT_THAT(refused.err, HasSubstr("Finish that write with " + finish + ", or choose the camera by its serial "
                                       "number (-c SIM0000002 names DRU Simulated, listed as 1 now)"));
    const auto unnamed = kavelo({"firmware", "upgrade", fx3, "--target", target, "--yes"});
    EXPECT_EQ(unnamed.status, 4) << unnamed.err;
    EXPECT_THAT(unnamed.err, HasSubstr("kavelo: refused the camera chosen without -c: "));

    const auto finished = kavelo({"firmware", "upgrade", fx3, "--bridge", "1-2", "--target", target, "--yes"});
    ASSERT_EQ(finished.status, 0) << finished.err;
    EXPECT_THAT(finished.out, HasSubstr("\nDRO Simulated (serial SIM0000001) waits as its flash programmer at 1-2 "
                                        "(kavelo list shows it), and starts the new firmware when it is plugged in "
                                        "again (or powered off and on)\n"));
    const auto again = kavelo(command);
    EXPECT_EQ(again.status, 4) << again.err;
    EXPECT_THAT(again.err, HasSubstr(" did not end, its write at 1-2 on "));
    EXPECT_THAT(again.err, HasSubstr(" was written, and an FX3 Programmer waits at 1-2 in its place"));
    EXPECT_THAT(again.err, HasSubstr("Plug DRO Simulated in again (or power it off and on) to start its new firmware"));

    // `firmware bridges` no longer says it needs firmware: what it holds starts at the replug.
    const std::string memory = target == "eeprom" ? "EEPROM" : "SPI flash";
    const auto bridges = kavelo({"firmware", "bridges"});
    EXPECT_THAT(bridges.out, HasSubstr("1-2: running the flash programmer: its " + memory + " holds the bridge "
                                       "firmware written on "));
    EXPECT_THAT(bridges.out, HasSubstr(", which it starts when powered off and on (plugged in again)\n"));
    const rapidjson::Document document = kavelotest::Parse(kavelo({"firmware", "bridges", "--json"}).out);
    for (const auto& bridge : document["bridges"].GetArray()) {
        const std::string location = bridge["location"].GetString();
        if (location.substr(location.rfind('/') + 1) == "1-2") {
            EXPECT_STREQ(bridge["needs"].GetString(), "replug");
        }
    }
}

// The FX3 at 1-5, no camera's: after a whole flash write the answer and `firmware bridges` say the
// programmer runs until a power cycle, which starts the image.
TEST_P(ProgramModeRerun, AFlashWriteAtABridgeSaysThePowerCycleStartsIt)
{
    const std::string target = GetParam();
    const auto written = kavelo({"firmware", "upgrade", fx3, "--bridge", Machine::kFx3Port, "--target", target, "--yes"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_THAT(written.out, HasSubstr("\nthe FX3 at 1-5 runs the flash programmer until it is powered off and on "
                                       "(plugged in again), when it starts the new firmware\n"));
    machine->settle();
    const auto bridges = kavelo({"firmware", "bridges"});
    EXPECT_THAT(bridges.out, HasSubstr("1-5: running the flash programmer: its "));
    machine->powerCycle(Machine::Device::Fx3);
    EXPECT_THAT(kavelo({"firmware", "bridges"}).out, Not(HasSubstr("1-5: ")));
}

INSTANTIATE_TEST_SUITE_P(Targets, ProgramModeRerun, ::testing::Values("eeprom", "spi"));

// ---- item: a RAM write, its advice, and a camera waiting in its boot loader ----

TEST_F(KaveloProgramModeRerun, AnFx3StartedFromRamLeavesItsBootLoaderAndTheSameCommandSaysWhatRunsThere)
{
    const std::vector<std::string> command = {"firmware", "upgrade", fx3, "--bridge", Machine::kFx3Port, "--target",
                                              "ram", "--yes"};
    const auto first = kavelo(command);
    ASSERT_EQ(first.status, 0) << first.err;
    machine->settle();
    const auto bridges = kavelo({"firmware", "bridges"});
    EXPECT_THAT(bridges.out, Not(HasSubstr("1-5: "))) << bridges.out;
    EXPECT_THAT(bridges.out, Not(HasSubstr("usb1/1-5 "))) << bridges.out;
    EXPECT_TRUE(machine->fx3BootLoader()->started());

    const auto again = kavelo(command);
    EXPECT_EQ(again.status, 3) << again.err;
    EXPECT_THAT(again.err, Not(HasSubstr("(-3)")));
    EXPECT_THAT(again.err, HasSubstr("kavelo: no bridge in program mode at 1-5 (kavelo firmware bridges lists them): "
                                     "the USB device there is 2b03:1234"));
    EXPECT_THAT(again.err, HasSubstr("which runs its own firmware; the last write there, of bridge firmware to its RAM "
                                     "on "));
    EXPECT_THAT(again.err, HasSubstr(", was written, and the FX3 started what its RAM held"));

    // Its power lost, it waits in its boot loader again (its EEPROM and SPI flash hold no image),
    // and the same command writes it.
    machine->powerCycle(Machine::Device::Fx3);
    const auto powered = kavelo(command);
    EXPECT_EQ(powered.status, 0) << powered.err;
}

TEST_F(KaveloProgramModeRerun, ASerialNumberWhoseCameraWaitsInItsBootLoaderNamesItAndTheCommandThatFinishesIt)
{
    killProgramModeWriteAt("ram", 0xA0, 2, false);
    machine->settle();
    ASSERT_FALSE(machine->droPresent());
    const std::string finish = "kavelo firmware upgrade " + fx3 + " --bridge 1-2 --target ram --yes";
    for (const std::string& selector : {std::string("SIM0000001"), std::string("1-2")}) {
        SCOPED_TRACE(selector);
        const auto info = kavelo({"info", "-c", selector});
        EXPECT_EQ(info.status, 3) << info.err;
        EXPECT_THAT(info.err, HasSubstr("no camera matches \"" + selector + "\": DRO Simulated (serial SIM0000001) "
                                        "waiting as its FX3 boot loader at 1-2"));
        EXPECT_THAT(info.err, HasSubstr(" did not end: finish it with " + finish));
    }
    const auto list = kavelo({"list"});
    EXPECT_THAT(list.out, HasSubstr("DRO Simulated (serial SIM0000001) waiting as its FX3 boot loader at 1-2"));
    const auto json = kavelo({"list", "--json"});
    const rapidjson::Document document = kavelotest::Parse(json.out);
    ASSERT_TRUE(document.HasMember("waiting_as_bridges")) << json.out;
    EXPECT_STREQ(document["waiting_as_bridges"][0]["needs"].GetString(), "bridge_firmware");

    const auto finished = kavelo({"firmware", "upgrade", fx3, "--bridge", "1-2", "--target", "ram", "--yes"});
    EXPECT_EQ(finished.status, 0) << finished.err;
    machine->settle();
    ASSERT_TRUE(machine->droPresent());
    const auto info = kavelo({"info", "-c", "SIM0000001"});
    EXPECT_EQ(info.status, 0) << info.err;
    // Back at its place, index 1 names it again.
    const auto check = kavelo({"firmware", "check", std::string(KAVELO_SAMPLES) + "/" +
                                                        FirmwareSamples::find("mcu-ti").file, "--for", "1"});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_THAT(kavelo({"list"}).out, Not(HasSubstr("waiting as")));
}

// A program-mode RAM write killed at its start, or at its 90 % line (a moment later, the start may
// have gone out or not): the FX3 starts the image anyway or waits for the rest, and the camera
// comes back by itself or by the `--bridge` command run at once. That command finds a download to
// give, or says what came up there, never advising itself again.
struct RamCut {
    std::string name;
    std::string line;  // killed once standard error shows it; else at the start request
};

void PrintTo(const RamCut& cut, std::ostream* out)
{
    *out << cut.name;
}

class RamWriteCut : public KaveloProgramModeRerun, public ::testing::WithParamInterface<RamCut> {};

TEST_P(RamWriteCut, TheBridgeCommandRunAtOnceFinishesItOrSaysWhatCameUp)
{
    if (GetParam().line.empty()) {
        killProgramModeWriteAt("ram", 0xA0, 1, true);
    } else {
        kavelotest::RunOptions options;
        options.signalToSend = SIGKILL;
        options.signalWhenErrorShows = GetParam().line;
        const auto killed = kavelo({"firmware", "upgrade", fx3, "-c", "1", "--target", "ram", "--yes"}, options);
        ASSERT_EQ(killed.signal, SIGKILL) << killed.err;
    }
    const auto bridge = kavelo({"firmware", "upgrade", fx3, "--bridge", "1-2", "--target", "ram", "--yes"});
    EXPECT_THAT(bridge.err, Not(HasSubstr("stays in program mode"))) << bridge.err;
    if (bridge.status != 0) {
        EXPECT_THAT(bridge.err, ::testing::AnyOf(HasSubstr("came up there in its place"),
                                                 HasSubstr("which runs its own firmware")));
    }
    machine->settle();
    ASSERT_TRUE(machine->droPresent());
    const auto info = kavelo({"info", "-c", "1", "--json"});
    EXPECT_EQ(info.status, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("24.08.03.01"));
}

INSTANTIATE_TEST_SUITE_P(Cuts, RamWriteCut,
                         ::testing::Values(RamCut{"AtTheStart", ""},
                                           RamCut{"AtThe90PercentLine", "writing bridge firmware: 90%"}),
                         [](const ::testing::TestParamInfo<RamCut>& info) { return info.param.name; });

// While a program-mode write runs (held stopped in the middle of its RAM download), `list` and a
// serial number that names the camera do not ask the bridge being written for anything: the
// history says a bridge write runs, and they name no bridge. Let go, the write ends well.
TEST_F(KaveloProgramModeRerun, ListAndSelectorsLeaveABridgeBeingWrittenAlone)
{
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    machine->setUsbRequestListener(Machine::kDroPort, [stopped, seen = 0](const kvtest::UsbFsModel::Setup& setup) mutable {
        if (setup.request == 0xA0 && ++seen == 2) {
            kavelotest::SignalKaveloRuns(SIGSTOP);
            *stopped = true;
        }
    });
    kavelotest::RunResult list;
    kavelotest::RunResult info;
    kavelotest::RunResult check;
    std::size_t before = 0;
    std::size_t after = 0;
    kavelotest::RunOptions options;
    options.actWhenErrorShows = "locked:   the camera and every FX3 bridge";
    options.action = [&] {
        for (int look = 0; look < 400 && !*stopped; ++look)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(*stopped);
        before = machine->droBootLoader()->transfers().size();
        list = kavelo({"list"});
        info = kavelo({"info", "-c", "SIM0000001"});
        check = kavelo({"firmware", "check", fx3, "--for", "1"});
        after = machine->droBootLoader()->transfers().size();
        kavelotest::SignalKaveloRuns(SIGCONT);
    };
    const auto write = kavelotest::RunProgram(KAVELO_PROGRAM, {"firmware", "upgrade", fx3, "-c", "1", "--target", "ram",
                                                               "--yes"},
                                              onMachine(options));
    machine->setUsbRequestListener(Machine::kDroPort, nullptr);
    EXPECT_EQ(write.status, 0) << write.err;
    EXPECT_EQ(after, before) << "a request reached the bridge in the middle of its write";
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_THAT(list.out, Not(HasSubstr("waiting as")));
    EXPECT_EQ(info.status, 3) << info.err;
    EXPECT_THAT(info.err, HasSubstr("no camera matches \"SIM0000001\": DRO Simulated (serial SIM0000001) at 1-2 left for "
                                    "program mode in the bridge firmware write of "));
    // The camera is away, listed nowhere: index 1 may name another camera.
    EXPECT_EQ(check.status, 4) << check.err;
    EXPECT_THAT(check.err, HasSubstr(" is still running, and DRO Simulated is not listed since (nor waits as a bridge), "
                                     "so the camera indexes have moved and 1 may be another camera"));
    EXPECT_THAT(check.err, HasSubstr("(-c SIM0000002 names DRU Simulated, listed as 1 now)"));
    machine->settle();
    EXPECT_TRUE(machine->droPresent());
}

}  // namespace
