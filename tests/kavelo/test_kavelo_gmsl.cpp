// kavelo gmsl margin, run as a user runs it, on the simulated machine's maker camera ("DRO
// Simulated", index 1) with a GMSL2 link behind its I2C tunnel: a MAX96724 at 0x27 and a MAX96717
// at 0x40 on link A, whose cable loses the signal below set amplitudes. The margins printed come
// from those floors; each measurement dwells two seconds per amplitude, so the floors are high.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "harness/GmslDeserializerModel.h"
#include "harness/GmslLink.h"
#include "harness/Max96717Model.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::HasSubstr;
using kavelotest::Keys;
using kavelotest::Parse;

const std::set<std::string> kAnswerKeys = {"camera", "iterations", "forward_margin_mv", "reverse_margin_mv", "runs"};
const std::set<std::string> kRunKeys = {"forward_margin_mv", "reverse_margin_mv"};

class KaveloGmsl : public kavelotest::KaveloTestbed {
protected:
    // The link behind the maker camera's tunnel.
    void addLink()
    {
        cable = std::make_shared<kvtest::GmslLink>();
        serializer = std::make_shared<kvtest::Max96717Model>(cable);
        deserializer = std::make_shared<kvtest::GmslDeserializerModel>(kvtest::GmslDeserializerModel::Model::MAX96724);
        deserializer->connect(0, cable);
        simulated->maker().bridge->plug(0x27, deserializer);
        simulated->maker().bridge->plug(0x40, serializer);
    }

    kavelotest::RunResult kavelo(std::vector<std::string> arguments)
    {
        arguments.insert(arguments.begin(), {"gmsl", "margin"});
        kavelotest::RunOptions options;
        options.timeout = std::chrono::seconds(90);
        return KaveloTestbed::kavelo(arguments, options);
    }

    std::shared_ptr<kvtest::GmslLink> cable;
    std::shared_ptr<kvtest::Max96717Model> serializer;
    std::shared_ptr<kvtest::GmslDeserializerModel> deserializer;
};

TEST_F(KaveloGmsl, MarginsComeFromTheLinksFloors)
{
    addLink();
    // Forward: 409 and 398 mV pass, the third amplitude counts errors; reverse: 250 passes, 240 mV
    // counts errors.
    cable->setForwardErrorFloor(395);
    cable->setReverseErrorFloor(245);
    const auto result = kavelo({"-c", "1"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "forward margin: 12 mV\nreverse margin: 0 mV\n");
    // Without a terminal the progress is one line each 10 %, the last one 100 %.
    EXPECT_THAT(result.err, HasSubstr("measuring the link margin: 50%\n"));
    EXPECT_THAT(result.err, HasSubstr("measuring the link margin: 100%\n"));
    // The link is as it was: the serializer's amplitude back at 409 mV, the deserializer's at 250.
    EXPECT_EQ(serializer->get(kvtest::Max96717Model::kTxAmplitude), kvtest::Max96717Model::kPowerOnAmplitudeCode);
    EXPECT_EQ(cable->forwardAmplitude(), 409);
    EXPECT_EQ(cable->reverseAmplitude(), 250);
}

TEST_F(KaveloGmsl, JsonAveragesTheIterationsAndListsEach)
{
    addLink();
    cable->setForwardErrorFloor(395);
    cable->setReverseErrorFloor(245);
    const auto result = kavelo({"-c", "1", "--iterations", "2", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = Parse(result.out);
    EXPECT_EQ(Keys(document), kAnswerKeys);
    EXPECT_EQ(document["iterations"].GetInt(), 2);
    EXPECT_EQ(document["forward_margin_mv"].GetInt(), 12);
    EXPECT_EQ(document["reverse_margin_mv"].GetInt(), 0);
    ASSERT_EQ(document["runs"].Size(), 2u);
    for (const auto& run : document["runs"].GetArray()) {
        EXPECT_EQ(Keys(run), kRunKeys);
        EXPECT_EQ(run["forward_margin_mv"].GetInt(), 12);
    }
    EXPECT_EQ(std::string(document["camera"]["name"].GetString()), "DRO Simulated");
    // --json keeps the progress quiet: the result at the end says it all.
    EXPECT_THAT(result.err, ::testing::Not(HasSubstr("measuring the link margin")));
}

TEST_F(KaveloGmsl, ASignalLetsTheMeasurementEndAndPutTheLinkBack)
{
    addLink();
    cable->setForwardErrorFloor(395);
    cable->setReverseErrorFloor(245);
    // The program through a script that leaves its process ID behind, so that the test can signal it.
    const std::string script = folder + "/kavelo-with-pid";
    std::ofstream(script) << "#!/bin/sh\necho $$ > \"" << folder << "/pid\"\nexec \"" << KAVELO_PROGRAM << "\" \"$@\"\n";
    ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
    kavelotest::RunOptions options;
    options.workingFolder = folder;
    options.environment = simulated->environment();
    // The test signals the program while it measures: its pauses last as long as it asks.
    options.environment.push_back("KVTEST_LIBRARY_SLEEP_DIVISOR=1");
    options.timeout = std::chrono::seconds(90);
    kavelotest::RunResult result;
    std::thread run([&] {
        result = kavelotest::RunProgram(script, {"gmsl", "margin", "--iterations", "3", "-c", "1"}, options);
    });
    // The first measurement is under way once the serializer sends below its power-on 409 mV.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (cable->forwardAmplitude() >= 409 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    pid_t pid = 0;
    std::ifstream(folder + "/pid") >> pid;
    const bool started = cable->forwardAmplitude() < 409 && pid > 0;
    if (started)
        ::kill(pid, SIGINT);
    run.join();
    ASSERT_TRUE(started) << result.err;
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.status, 130) << result.err;
    EXPECT_THAT(result.err, HasSubstr("kavelo: stopping once this measurement has ended: it puts the link's "
                                      "amplitudes back first\n"));
    EXPECT_EQ(result.out, "");
    // One measurement of the three ran, whole: the forward sweep set the serializer's TX control
    // up once, and the link is back as it was.
    int setups = 0;
    for (const auto& access : serializer->writes())
        setups += access.address == 0x14CE && access.value == 0x3E ? 1 : 0;
    EXPECT_EQ(setups, 1);
    EXPECT_EQ(cable->forwardAmplitude(), 409);
    EXPECT_EQ(cable->reverseAmplitude(), 250);
}

TEST_F(KaveloGmsl, ACameraWithoutALinkFailsWithTheLibrarysReason)
{
    const auto result = kavelo({"-c", "1", "--json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("kavelo: cannot measure the GMSL link of camera 1 DRO Simulated (/dev/video1) "
                                      "(the library: "));
    EXPECT_THAT(result.err, HasSubstr("Failed to locate GMSL deserializer/serializer."));
    EXPECT_EQ(Parse(result.out)["error"]["exit"].GetInt(), 1);
}

TEST_F(KaveloGmsl, RefusalsComeBeforeTheCamera)
{
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } rows[] = {
        {{"-c", "1", "--iterations", "0"}, 2, "--iterations takes a whole number from 1 to 1000"},
        {{"-c", "1", "--iterations", "two"}, 2, "--iterations"},
        {{"-c", "0"}, 4, "is not one of the maker's cameras"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.error);
    }
}

TEST(KaveloGmslDocs, EveryJsonKeyIsDocumented)
{
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kAnswerKeys, &kRunKeys}), ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("### `kavelo gmsl margin --json`"));
}

}  // namespace
