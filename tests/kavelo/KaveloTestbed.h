// The test bed every kavelo test runs the program in: a temporary working folder, the simulated
// machine of ./dev tool (the UVC camera at index 0, the maker's "DRO Simulated" at 1, or fewer),
// the program run as a user runs it with the machine's environment, and the small helpers the
// tests read its answers with.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloRun.h"
#include "demo/SimulatedMachine.h"
#include "discovery/CameraWorld.h"
#include "harness/MakerMcuModel.h"
#include "harness/TestbedTest.h"

namespace kavelotest {

// The member names of a JSON object (none for anything else).
std::set<std::string> Keys(const rapidjson::Value& object);

// `text` as one JSON document; a text that is not one fails the test.
rapidjson::Document Parse(const std::string& text);

// A JSON text's characters, "<not a text>" for any other value.
std::string Text(const rapidjson::Value& value);

// A range object of kavelo's JSON ({"type", "min", "max", "step"}, no other member) as
// "type min max step", each bound worded by `bound`; "" for null; anything else fails the test.
std::string RangeWords(const rapidjson::Value& range, const std::function<std::string(const rapidjson::Value&)>& bound);

// The whole of a file, empty when it cannot be read.
std::string Slurp(const std::string& path);

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);

// The names in `folder` that start with `prefix` (all of them when it is empty), sorted.
std::vector<std::string> NamesIn(const std::string& folder, const std::string& prefix = "");

// A row of a table of refusals: what it is, the arguments, the exit status and a part of standard error.
struct Refusal {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string message;
};

// A run refused before anything was done: `status`, standard error holding `error`, nothing on
// standard output.
void ExpectRefused(const RunResult& result, int status, const std::string& error);

// Whether GStreamer (of this process and of kavelo) finds only the fake capture elements: set
// before main from KAVELO_BUILD_DIR.
bool FakeGstReady();

// The keys of `sets` that docs/kavelo.md does not name in backquotes.
std::vector<std::string> UndocumentedKeys(std::initializer_list<const std::set<std::string>*> sets);

// A maker MCU as it leaves the factory: the boot data header of `product`, firmware 24.7.1.1 and
// the image registers of power-up.
void PrepareMakerMcu(kvtest::MakerMcuModel& mcu, const std::string& product);

class KaveloTestbed : public kvtest::TestbedTest {
protected:
    enum class Machine { Empty, UvcOnly, TwoCameras };

    // `shared`: this process reads the cameras as the program does (the maker's settings file
    // names the DRO).
    explicit KaveloTestbed(Machine machine = Machine::TwoCameras, bool shared = false)
        : machine_(machine), shared_(shared)
    {
    }

    void SetUp() override;
    void TearDown() override;

    // Builds the machine later, for tests that choose it themselves (the fixture made with Empty).
    void build(Machine machine);
    // A UVC camera of the test's own on an empty machine, named `card`: its node, with no format yet.
    std::shared_ptr<kvtest::V4L2NodeModel> addOwnUvcCamera(const std::string& card);

    // Runs kavelo in the working folder (unless the options name another) with the machine's
    // environment and `environment`; a run that timed out or was ended by a signal fails the test.
    RunResult kavelo(const std::vector<std::string>& arguments, RunOptions options = {});

    // One run of kavelo: its arguments and options, as kavelo() takes them.
    struct Run {
        std::vector<std::string> arguments;
        RunOptions options;
    };
    // The runs, a few at once (each waits mostly for its program's start): the results in the
    // order given, each judged as kavelo() judges it. For runs that do not depend on each other,
    // nor on the order they happen in (the help of every command, say).
    std::vector<RunResult> kavelos(std::vector<Run> runs);

    // A path in the working folder.
    std::string file(const std::string& name) const { return folder + "/" + name; }
    // The names in the working folder that start with `prefix`, sorted.
    std::vector<std::string> present(const std::string& prefix) const;

    std::string folder;                                   // the working folder: no settings file in it
    std::unique_ptr<kvtest::SimulatedMachine> simulated;  // none on an empty machine
    std::vector<std::string> environment;                 // "NAME=value" added to every run

private:
    void shareEnvironment();
    // The options with the working folder (unless they name another), the machine's environment
    // and `environment`.
    RunOptions onTestbed(RunOptions options) const;

    Machine machine_;
    bool shared_;
    std::unique_ptr<kvtest::CameraWorld> ownCameras_;
};

}  // namespace kavelotest
