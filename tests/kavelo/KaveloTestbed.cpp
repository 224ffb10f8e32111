/*
 * Sets up the fixture and helpers every kavelo test uses. When KAVELO_BUILD_DIR is set at load
 * time, GStreamer is switched to the fake capture elements. SetUp makes a temporary working folder
 * and builds the simulated machine, and can also export that machine's environment into this
 * process. onTestbed merges the folder and environments into each run's options before kavelo() or
 * kavelos() hand them to RunProgram. The JSON helpers check shape with non-fatal expectations and
 * return placeholder text so that a test keeps reporting.
 */
#include "KaveloTestbed.h"

#include <gmock/gmock.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "discovery/MakerUsbCamera.h"
#include "gstplugin/FakeGstEnv.h"
#include "harness/BoardBuilder.h"
#include "harness/BuildTree.h"

namespace kavelotest {
namespace {

// Set before main and before any thread: GStreamer of this process and of kavelo finds only the
// fake capture elements.
const bool kFakeGst = [] {
    // Without the build folder no fake elements are installed, and SetUp later stops the test with
    // a fatal assertion.
    if (!std::getenv("KAVELO_BUILD_DIR"))
        return false;
    kvtest::UseFakeGstPlugins();
    return true;
}();

}  // namespace

std::set<std::string> Keys(const rapidjson::Value& object)
{
    std::set<std::string> keys;
    if (!object.IsObject())
        return keys;
    // Keys go into a set, so a JSON object with a repeated member name yields that name once.
    for (auto it = object.MemberBegin(); it != object.MemberEnd(); ++it)
        keys.insert(it->name.GetString());
    return keys;
}

rapidjson::Document Parse(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str());
    // The check is non-fatal, so the caller still gets a document, one that holds the parse error.
    EXPECT_FALSE(document.HasParseError()) << "not one JSON document: " << text;
    return document;
}

std::string Text(const rapidjson::Value& value)
{
    return value.IsString() ? value.GetString() : "<not a text>";
}

std::string RangeWords(const rapidjson::Value& range, const std::function<std::string(const rapidjson::Value&)>& bound)
{
    if (range.IsNull())
        return "";
    EXPECT_TRUE(range.IsObject());
    // Extra members fail this check, but the presence test below still words the range. For
    // example, {"type":"int","min":0,"max":10,"step":2} with a bound that prints numbers gives
    // "int 0 10 2".
    EXPECT_EQ(Keys(range), (std::set<std::string>{"type", "min", "max", "step"}));
    if (!range.IsObject() || !range.HasMember("type") || !range.HasMember("min") || !range.HasMember("max") ||
        !range.HasMember("step"))
        return "<not a range>";
    return Text(range["type"]) + " " + bound(range["min"]) + " " + bound(range["max"]) + " " + bound(range["step"]);
}

std::string Slurp(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops each '\n', keeps a last line that has no line end, and adds no empty line
    // after a final '\n'; "a\nb\n" gives two lines.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

std::vector<std::string> NamesIn(const std::string& folder, const std::string& prefix)
{
    std::vector<std::string> names;
    // directory_iterator throws when the folder cannot be opened.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // rfind from position 0 matches only at the start, so this is a prefix test; an empty
        // prefix matches every name.
        if (name.rfind(prefix, 0) == 0)
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

void ExpectRefused(const RunResult& result, int status, const std::string& error)
{
    EXPECT_EQ(result.status, status);
    EXPECT_THAT(result.err, ::testing::HasSubstr(error));
    EXPECT_EQ(result.out, "");
}

std::vector<std::string> UndocumentedKeys(std::initializer_list<const std::set<std::string>*> sets)
{
    const std::string docs = Slurp(KAVELO_DOCS);
    EXPECT_FALSE(docs.empty()) << "cannot read " << KAVELO_DOCS;
    std::vector<std::string> missing;
    for (const auto* keys : sets)
        for (const std::string& key : *keys)
            if (docs.find("`" + key + "`") == std::string::npos)
                missing.push_back(key);
    return missing;
}

void PrepareMakerMcu(kvtest::MakerMcuModel& mcu, const std::string& product)
{
    mcu.set(0x4000, kvtest::bootDataHeaderV3(product, 'C'));
    mcu.setFirmwareVersion({24, 7, 1, 1});
    kvtest::setPowerUpImageRegisters(mcu);
}

bool FakeGstReady()
{
    return kFakeGst;
}

void KaveloTestbed::SetUp()
{
    kvtest::TestbedTest::SetUp();
    // A skipped test makes no folder, so folder stays empty and TearDown removes nothing.
    if (IsSkipped())
        return;
    ASSERT_TRUE(kFakeGst) << "KAVELO_BUILD_DIR must name the build folder";
    // mkdtemp rewrites the XXXXXX in place, which is why the name is a writable array.
    char name[] = "/tmp/kavelo-test-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    folder = name;
    build(machine_);
    // Exported with setenv so that this process reads the cameras with the same variables the
    // program gets.
    if (shared_)
        shareEnvironment();
}

void KaveloTestbed::TearDown()
{
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::remove_all(folder, ignored);
    kvtest::TestbedTest::TearDown();
}

void KaveloTestbed::build(Machine machine)
{
    // TwoCameras passes true and UvcOnly passes false; Empty builds nothing.
    if (machine != Machine::Empty)
        simulated = std::make_unique<kvtest::SimulatedMachine>(bed, machine == Machine::TwoCameras);
}

std::shared_ptr<kvtest::V4L2NodeModel> KaveloTestbed::addOwnUvcCamera(const std::string& card)
{
    // The camera world is made on the first own camera and shared by later ones.
    if (!ownCameras_)
        ownCameras_ = std::make_unique<kvtest::CameraWorld>(bed);
    kvtest::UvcCamera camera;
    camera.card = card;
    camera.interfaceName = card + "\n";
    return ownCameras_->addUvc(camera);
}

void KaveloTestbed::shareEnvironment()
{
    if (!simulated)
        return;
    for (const std::string& entry : simulated->environment()) {
        // Overwrite is 1, so the machine's value replaces any value this process already has.
        const size_t equals = entry.find('=');
        ::setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
    }
}

std::vector<std::string> KaveloTestbed::present(const std::string& prefix) const
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

RunOptions KaveloTestbed::onTestbed(RunOptions options) const
{
    // The caller's environment entries come first, then the machine's, then the fixture's.
    if (options.workingFolder.empty())
        options.workingFolder = folder;
    if (simulated)
        options.environment.insert(options.environment.end(), simulated->environment().begin(),
                                   simulated->environment().end());
    options.environment.insert(options.environment.end(), environment.begin(), environment.end());
    return options;
}

RunResult KaveloTestbed::kavelo(const std::vector<std::string>& arguments, RunOptions options)
{
    // These expectations are non-fatal, so the caller still checks the returned result.
    auto result = RunProgram(KAVELO_PROGRAM, arguments, onTestbed(std::move(options)));
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0) << result.err;
    return result;
}

std::vector<RunResult> KaveloTestbed::kavelos(std::vector<Run> runs)
{
    // Four at once: enough to fill the time each program spends loading, few enough that a loaded
    // machine still starts each well within its deadline.
    constexpr size_t kAtOnce = 4;
    for (Run& run : runs)
        run.options = onTestbed(std::move(run.options));
    std::vector<RunResult> results(runs.size());
    // Each worker takes the next index atomically, so each run and result slot belongs to one
    // thread. For example, with six runs, indexes 0 to 3 start first, and 4 and 5 go to whichever
    // workers finish first.
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t index = next++; index < runs.size(); index = next++)
            results[index] = RunProgram(KAVELO_PROGRAM, runs[index].arguments, runs[index].options);
    };
    std::vector<std::thread> workers;
    // min starts no idle threads when there are fewer than four runs; zero runs start none.
    for (size_t n = 0; n < std::min(kAtOnce, runs.size()); ++n)
        workers.emplace_back(work);
    for (std::thread& worker : workers)
        worker.join();
    // Checks wait until after join so the expectations run on this thread; the trace names the
    // failing run's arguments.
    for (size_t index = 0; index < runs.size(); ++index) {
        SCOPED_TRACE(::testing::PrintToString(runs[index].arguments));
        EXPECT_FALSE(results[index].timedOut);
        EXPECT_EQ(results[index].signal, 0) << results[index].err;
    }
    return results;
}

}  // namespace kavelotest
