// The signals a terminal or a session sends, during a firmware write that kavelo runs as a shell's
// background job on its own terminal (so that the stops reach it as they reach any job): none of
// them stops the write or the program halfway; each is answered with one line, the write goes on
// to its end and its check, the answer counts them, and the device holds the image.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <rapidjson/document.h>

#include "FirmwareMachineTestbed.h"
#include "KaveloRun.h"
#include "demo/FirmwareSamples.h"
#include "demo/SimulatedFirmwareMachine.h"
#include "harness/BootDataEepromModel.h"
#include "harness/BuildTree.h"
#include "harness/TiBootLoaderModel.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kvtest::Bytes;
using kvtest::FirmwareImages;
using kvtest::FirmwareSamples;
using Machine = kvtest::SimulatedFirmwareMachine;

Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t length)
{
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// A road of a write: the sample, the selector, the bar of its progress on a terminal at half way,
// its last progress line, and whether the device holds the image (read from the device's model).
struct Road {
    const char* name;
    const char* sample;
    std::vector<std::string> selector;
    const char* halfBar;
    const char* lastLine;  // its progress line at 100 % (standard error not a terminal)
    bool (*holds)(const Machine&, const Bytes& image);
};

// Its name in the tests' names and messages.
void PrintTo(const Road& road, std::ostream* stream)
{
    *stream << road.name;
}

const std::vector<Road>& Roads()
{
    static const std::vector<Road> roads = {
        {"McuOverUsb", "mcu-ti", {"-c", "1"}, "\rwriting MCU firmware [###############",
         "writing MCU firmware: 100%", [](const Machine& machine, const Bytes& image) {
             const std::size_t length = 125 + 1024;
             return machine.tiCamera().loader->flash(FirmwareImages::kBootDataAddress, length) ==
                    Slice(image, FirmwareImages::mcuBootDataOffset(kvtest::McuKind::Ti), length);
         }},
        {"QapoBootData", "qapo-bootdata", {"-c", "3"}, "\rwriting boot data [###############",
         "writing boot data: 100%", [](const Machine& machine, const Bytes& image) {
             // Past the header (whose fuse ID and sums the upgrade stamps) the EEPROM holds the file.
             return machine.qapoCamera().eeprom->memory(125, image.size() - 125) ==
                    Slice(image, 125, image.size() - 125);
         }},
    };
    return roads;
}

class WriteSignalsTestbed : public kavelotest::FirmwareMachineTestbed {
protected:
    WriteSignalsTestbed() : FirmwareMachineTestbed("kavelo-write-signals") {}

    // kavelo as a background job of its own terminal, started with `arguments` after the road's
    // sample and selector and "--yes".
    kavelotest::RunResult upgrade(const Road& road, const std::vector<std::string>& more,
                                  kavelotest::RunOptions options)
    {
        options.terminal = true;
        options.background = true;
        // A write that a signal stopped never ends: the deadline tells.
        options.timeout = std::chrono::seconds(30);
        std::vector<std::string> arguments = {"firmware", "upgrade",
                                              std::string(KAVELO_SAMPLES) + "/" + FirmwareSamples::find(road.sample).file};
        arguments.insert(arguments.end(), road.selector.begin(), road.selector.end());
        arguments.push_back("--yes");
        arguments.insert(arguments.end(), more.begin(), more.end());
        return runOnMachine(arguments, options);
    }

    bool holdsTheImage(const Road& road) const
    {
        return road.holds(*machine, FirmwareSamples::find(road.sample).bytes);
    }
};

std::string SignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "Int";
    case SIGTERM: return "Term";
    case SIGHUP: return "Hup";
    case SIGQUIT: return "Quit";
    case SIGTSTP: return "Tstp";
    case SIGTTIN: return "Ttin";
    case SIGTTOU: return "Ttou";
    default: return std::to_string(signal);
    }
}

class KaveloWriteSignals : public WriteSignalsTestbed,
                           public ::testing::WithParamInterface<std::tuple<Road, int>> {};

// The signal once the write has begun (the library's line after the erase, before the first
// page), with --json: the document counts it.
TEST_P(KaveloWriteSignals, ASignalDuringTheWriteLeavesItToFinishAndIsCounted)
{
    const Road& road = std::get<0>(GetParam());
    const int signal = std::get<1>(GetParam());
    ASSERT_FALSE(holdsTheImage(road));
    kavelotest::RunOptions options;
    options.signalToSend = signal;
    options.signalWhenErrorShows = "Clean sensor done.";
    const auto result = upgrade(road, {"--json", "-v"}, options);
    ASSERT_FALSE(result.timedOut) << "the write was stopped: " << result.err;
    ASSERT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("kavelo: the write cannot be stopped safely; it goes on to its end and its "
                                      "check ("));
    EXPECT_THAT(result.err, Not(HasSubstr("interrupted")));
    rapidjson::Document document;
    document.Parse(result.out.c_str());
    ASSERT_FALSE(document.HasParseError()) << result.out;
    EXPECT_TRUE(document["written"].GetBool());
    EXPECT_STREQ(document["version_after"].GetString(), "24.08.01.00");
    ASSERT_TRUE(document.HasMember("signals")) << result.out;
    EXPECT_EQ(document["signals"].GetInt(), 1);
    EXPECT_TRUE(holdsTheImage(road));
}

INSTANTIATE_TEST_SUITE_P(Roads, KaveloWriteSignals,
                         ::testing::Combine(::testing::ValuesIn(Roads()),
                                            ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN,
                                                              SIGTTOU)),
                         [](const ::testing::TestParamInfo<std::tuple<Road, int>>& info) {
                             return std::string(std::get<0>(info.param).name) + SignalName(std::get<1>(info.param));
                         });

class KaveloBackgroundWrite : public WriteSignalsTestbed, public ::testing::WithParamInterface<Road> {};

// A background job whose terminal stops its output ("stty tostop") once the write is half done:
// the write's progress bar on that terminal goes on to its end instead of stopping the program.
TEST_P(KaveloBackgroundWrite, ItsOutputToATerminalThatStopsBackgroundJobsDoesNotStopIt)
{
    const Road& road = GetParam();
    kavelotest::RunOptions options;
    options.errorToTerminal = true;
    options.tostopWhenErrorShows = road.halfBar;
    const auto result = upgrade(road, {}, options);
    ASSERT_FALSE(result.timedOut) << "the write was stopped: " << result.err;
    ASSERT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("[##############################] 100%"));
    EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
    EXPECT_TRUE(holdsTheImage(road));
}

INSTANTIATE_TEST_SUITE_P(Roads, KaveloBackgroundWrite, ::testing::ValuesIn(Roads()),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

class KaveloWriteEnd : public WriteSignalsTestbed, public ::testing::WithParamInterface<Road> {};

// SIGQUIT (Ctrl-\) once the last byte is out, while the device is read back and compared: the
// program ends with the write's status and its answer, as for SIGINT, SIGTERM and SIGHUP, never
// with a core.
TEST_P(KaveloWriteEnd, SigquitDuringTheCheckLeavesTheWritesStatus)
{
    const Road& road = GetParam();
    kavelotest::RunOptions options;
    options.signalToSend = SIGQUIT;
    options.signalWhenErrorShows = road.lastLine;
    const auto result = upgrade(road, {}, options);
    ASSERT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("it reads back 24.08.01.00"));
    EXPECT_THAT(result.err, Not(HasSubstr("interrupted")));
    EXPECT_TRUE(holdsTheImage(road));
}

INSTANTIATE_TEST_SUITE_P(Roads, KaveloWriteEnd, ::testing::ValuesIn(Roads()),
                         [](const ::testing::TestParamInfo<Road>& info) { return std::string(info.param.name); });

}  // namespace
