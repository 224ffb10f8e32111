// kavelo's controls on a camera that reads values outside its own ranges: the DRA of the simulated
// firmware machine with its ISP's image registers at 0, so that it reads 0 for Gamma (4 to 79),
// Zoom_Target (10 to 80) and a few more. A saved file leaves them out, naming them, and is a
// restore point: it loads back whatever the camera reads by then, and the load names each control
// it could not put back. A file that holds such a value (one of an earlier kavelo, or written by
// hand) loads only where the camera reads that value now; the listing marks them. Then the DRA as
// its boot data leaves it, every reading inside its range: a save and a load put back every
// control a user changed in between.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "FirmwareMachineTestbed.h"
#include "KaveloRun.h"
#include "KaveloTestbed.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Parse;

class KaveloControlReadings : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloControlReadings() : FirmwareMachineTestbed("kavelo-readings") {}

    void SetUp() override
    {
        FirmwareMachineTestbed::SetUp();
        if (IsSkipped() || !machine)
            return;
        // Gamma, white-balance temperature, gain, zoom, the exposure time and its limits.
        for (const std::uint16_t reg : {0x700A, 0x510A, 0x5006, 0x1010, 0x500C, 0x500E, 0x2024, 0x2026, 0x2028, 0x202A})
            machine->qapoCamera().ap1302->setRegister(reg, 0);
    }

    kavelotest::RunResult kavelo(const std::vector<std::string>& arguments)
    {
        auto result = runOnMachine(arguments);
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(result.signal, 0) << result.err;
        return result;
    }

    // The file saved from the DRA, with `change` made to its text.
    std::string saved(const std::string& name, const std::pair<std::string, std::string>& change = {})
    {
        const std::string path = folder + "/" + name;
        const auto save = kavelo({"controls", "save", "-c", "3", path});
        EXPECT_EQ(save.status, 0) << save.err;
        std::string text = kavelotest::Slurp(path);
        if (!change.first.empty()) {
            const size_t at = text.find(change.first);
            EXPECT_NE(at, std::string::npos) << change.first;
            if (at != std::string::npos)
                text.replace(at, change.first.size(), change.second);
            std::ofstream(path, std::ios::trunc) << text;
        }
        return path;
    }
};

// The DRA's readings below its own minimums (as the camera's model answers them).
const std::set<std::string> kOutside = {"Gamma", "White_Balance_Temperature", "Exposure_Time", "Exposure_Gain",
                                        "Zoom_Target"};

TEST_F(KaveloControlReadings, ASavedFileLeavesOutTheReadingsOutsideTheRangesNamingThemAndLoadsBack)
{
    const std::string path = folder + "/dra.json";
    const auto save = kavelo({"controls", "save", "-c", "3", path, "--json"});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_THAT(save.err, HasSubstr("kavelo: leaving out Gamma: it reads 0, outside its range 4 to 79, which a load "
                                    "could not set back\n"));
    EXPECT_THAT(save.err, HasSubstr("kavelo: leaving out Zoom_Target: it reads 0, outside its range 10 to 80"));
    const rapidjson::Document answer = Parse(save.out);
    std::set<std::string> named;
    for (const auto& left : answer["left_out"].GetArray())
        named.insert(left["name"].GetString());
    EXPECT_EQ(named, kOutside);
    std::set<std::string> answered;
    for (const auto& control : answer["controls"].GetArray())
        answered.insert(control["name"].GetString());

    const rapidjson::Document file = Parse(kavelotest::Slurp(path));
    ASSERT_TRUE(file.HasMember("outside_range")) << kavelotest::Slurp(path);
    std::set<std::string> marked;
    for (const auto& name : file["outside_range"].GetArray())
        marked.insert(name.GetString());
    EXPECT_EQ(marked, kOutside);
    std::set<std::string> held;
    for (const auto& member : file["controls"].GetObject())
        held.insert(member.name.GetString());
    EXPECT_EQ(held, answered);
    EXPECT_TRUE(held.count("Brightness"));
    for (const std::string& name : kOutside)
        EXPECT_FALSE(held.count(name)) << name;

    // Controls moved after the save, Gamma among them: the load sets back what the file holds and
    // leaves Gamma, which it does not hold, as it is now.
    ASSERT_EQ(kavelo({"set", "-c", "3", "Gamma=30", "Brightness=5", "Zoom_Target=40"}).status, 0);
    const auto load = kavelo({"controls", "load", "-c", "3", path});
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_THAT(load.out, Not(HasSubstr("kept")));
    // Each control the file left out is named, with why it was not put back and what it reads.
    EXPECT_THAT(load.out, HasSubstr("\nnot loaded: Gamma (the save read it outside its range 4 to 79, a value no "
                                    "load can write, and left it out); it stays 30\n"));
    EXPECT_THAT(load.out, HasSubstr("\nnot loaded: Zoom_Target (the save read it outside its range 10 to 80, a "
                                    "value no load can write, and left it out); it stays 40\n"));
    const auto after = kavelo({"get", "Gamma", "Zoom_Target", "Brightness", "-c", "3"});
    EXPECT_EQ(after.out, "Gamma: 30\nZoom_Target: 40\nBrightness: 0\n");
    const auto json = kavelo({"controls", "load", "-c", "3", path, "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    std::set<std::string> leftAsIs;
    const rapidjson::Document loaded = Parse(json.out);
    for (const auto& left : loaded["left_as_is"].GetArray())
        leftAsIs.insert(left["name"].GetString());
    EXPECT_EQ(leftAsIs, kOutside);
}

TEST_F(KaveloControlReadings, AValueOutsideARangeIsLoadedOnlyWhereTheCameraReadsItNow)
{
    struct Row {
        const char* name;
        std::pair<std::string, std::string> change;
        int status;
        std::string says;  // on standard output for status 0, on standard error otherwise
    };
    const std::string controls = "\"controls\": {";
    const std::vector<Row> rows = {
        {"the value the camera reads now", {controls, controls + "\"Gamma\": 0, \"Zoom_Target\": 0, "}, 0,
         "; kept Gamma=0, Zoom_Target=0 as the camera reads them, outside its ranges\n"},
        {"another value outside the range", {controls, controls + "\"Gamma\": 1, "}, 4,
         "Gamma takes 4 to 79; 1 is outside that range"},
        {"a value above the range", {controls, controls + "\"Zoom_Target\": 81, "}, 4,
         "Zoom_Target takes 10 to 80; 81 is outside that range"},
        {"a value inside the range", {controls, controls + "\"Gamma\": 0, \"Zoom_Target\": 30, "}, 0,
         "; kept Gamma=0 as"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = saved("dra.json", row.change);
        const auto load = kavelo({"controls", "load", "-c", "3", path});
        EXPECT_EQ(load.status, row.status) << load.err;
        EXPECT_THAT(row.status == 0 ? load.out : load.err, HasSubstr(row.says));
    }
    // The camera reads Zoom_Target 30 now: a file holding the 0 it read before holds a value it does
    // not take.
    const std::string first = saved("first.json", {"\"Zoom_Target\": 30", "\"Zoom_Target\": 0"});
    const auto back = kavelo({"controls", "load", "-c", "3", first});
    EXPECT_EQ(back.status, 4) << back.err;
    EXPECT_THAT(back.err, HasSubstr("Zoom_Target takes 10 to 80; 0 is outside that range"));
}

TEST_F(KaveloControlReadings, TheListingMarksTheReadingsOutsideTheRanges)
{
    const auto text = kavelo({"controls", "-c", "3"});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto json = kavelo({"controls", "-c", "3", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const rapidjson::Document document = Parse(json.out);
    std::set<std::string> marked;
    for (const auto& control : document["controls"].GetArray()) {
        const std::string name = control["name"].GetString();
        if (control["outside_range"].GetBool())
            marked.insert(name);
        const std::regex row("\n" + name + " +[^\n]*\\(outside the range\\)");
        EXPECT_EQ(std::regex_search("\n" + text.out, row), control["outside_range"].GetBool()) << name;
    }
    // The read-only exposure limits read 0 too.
    std::set<std::string> wanted = kOutside;
    wanted.insert({"Exposure_Min_Time", "Exposure_Max_Time"});
    EXPECT_EQ(marked, wanted);
}

// The DRA as its boot data leaves it reads every control inside its range: a save holds them all,
// and a load after a user changed seven of them puts every one back.
class KaveloControlRoundTrip : public kavelotest::FirmwareMachineTestbed {
protected:
    KaveloControlRoundTrip() : FirmwareMachineTestbed("kavelo-round-trip") {}
};

TEST_F(KaveloControlRoundTrip, ALoadPutsBackEveryControlChangedSinceTheSave)
{
    const std::string path = folder + "/dra.json";
    const auto save = runOnMachine({"controls", "save", "-c", "3", path});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_THAT(save.err, Not(HasSubstr("leaving out")));
    EXPECT_THAT(save.out, Not(HasSubstr("left out")));
    const std::vector<std::string> changed = {"Brightness", "Contrast", "Saturation", "Gamma",
                                              "Sharpness", "Pan_Target", "Zoom_Target"};
    std::vector<std::string> get = {"get", "-c", "3"};
    get.insert(get.end(), changed.begin(), changed.end());
    const auto before = runOnMachine(get);
    ASSERT_EQ(before.status, 0) << before.err;

    const auto set = runOnMachine({"set", "-c", "3", "Brightness=5", "Contrast=20", "Saturation=30", "Gamma=30",
                                   "Sharpness=10", "Pan_Target=5", "Zoom_Target=40"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_NE(runOnMachine(get).out, before.out);

    const auto load = runOnMachine({"controls", "load", "-c", "3", path});
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_THAT(load.out, Not(HasSubstr("not loaded")));
    EXPECT_EQ(runOnMachine(get).out, before.out);
}

}  // namespace
