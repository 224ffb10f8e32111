// kavelo's controls on a camera that reads values outside its own ranges: the DRA of the simulated
// firmware machine reads 0 for Gamma (4 to 79), Zoom_Target (10 to 80) and a few more. A saved
// file marks them and loads back; the listing marks them; a value outside a range that the camera
// does not read now is refused as before.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

TEST_F(KaveloControlReadings, ASavedFileMarksTheReadingsOutsideTheRangesAndLoadsBack)
{
    const std::string path = saved("dra.json");
    const rapidjson::Document file = Parse(kavelotest::Slurp(path));
    ASSERT_TRUE(file.HasMember("outside_range")) << kavelotest::Slurp(path);
    std::set<std::string> marked;
    for (const auto& name : file["outside_range"].GetArray())
        marked.insert(name.GetString());
    EXPECT_EQ(marked, kOutside);

    const auto load = kavelo({"controls", "load", "-c", "3", path});
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_THAT(load.out, HasSubstr("; kept Gamma=0, White_Balance_Temperature=0, Exposure_Time=0, Exposure_Gain=0, "
                                    "Zoom_Target=0 as the camera reads them, outside its ranges\n"));
    const auto after = kavelo({"get", "Gamma", "Zoom_Target", "Brightness", "-c", "3"});
    EXPECT_EQ(after.out, "Gamma: 0 (outside the range)\nZoom_Target: 0 (outside the range)\nBrightness: 0\n");
}

TEST_F(KaveloControlReadings, AValueOutsideARangeIsLoadedOnlyWhereTheCameraReadsItNow)
{
    struct Row {
        const char* name;
        std::pair<std::string, std::string> change;
        int status;
        std::string says;  // on standard output for status 0, on standard error otherwise
    };
    const std::vector<Row> rows = {
        {"another value outside the range", {"\"Gamma\": 0", "\"Gamma\": 1"}, 4,
         "Gamma takes 4 to 79; 1 is outside that range"},
        {"a value above the range", {"\"Zoom_Target\": 0", "\"Zoom_Target\": 81"}, 4,
         "Zoom_Target takes 10 to 80; 81 is outside that range"},
        {"a value inside the range", {"\"Gamma\": 0", "\"Gamma\": 30"}, 0, "kept White_Balance_Temperature=0,"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = saved("dra.json", row.change);
        const auto load = kavelo({"controls", "load", "-c", "3", path});
        EXPECT_EQ(load.status, row.status) << load.err;
        EXPECT_THAT(row.status == 0 ? load.out : load.err, HasSubstr(row.says));
    }
    // The camera reads Gamma 30 now: the file saved when it read 0 holds a value it does not take.
    const std::string first = folder + "/first.json";
    std::ofstream(first) << std::regex_replace(kavelotest::Slurp(saved("dra.json")), std::regex("\"Gamma\": 30"),
                                               "\"Gamma\": 0");
    const auto back = kavelo({"controls", "load", "-c", "3", first});
    EXPECT_EQ(back.status, 4) << back.err;
    EXPECT_THAT(back.err, HasSubstr("Gamma takes 4 to 79; 0 is outside that range"));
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

}  // namespace
