// kavelo controls, get, set, controls save and controls load, run as a user runs them on the
// simulated machine of ./dev tool (the UVC camera at index 0, the maker's "DRO Simulated" at 1),
// compared with what the library itself reads; and the public functions they need.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloSDK.h"
#include "KaveloTestbed.h"
#include "harness/BoardFixtures.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Keys;
using kavelotest::Parse;
using kavelotest::Slurp;

// The keys docs/kavelo.md documents for these commands.
const std::set<std::string> kControlKeys = {"name",    "value",     "label",        "unit", "minimum", "maximum",
                                            "step",    "default",   "read_only",    "mode_control", "uvc",
                                            "outside_range"};
const std::set<std::string> kControlsAnswerKeys = {"camera", "controls"};
const std::set<std::string> kSaveAnswerKeys = {"camera", "controls", "file", "left_out"};
const std::set<std::string> kLeftOutKeys = {"name", "reason"};
const std::set<std::string> kFileKeys = {"format", "version", "camera", "controls", "outside_range"};
const std::set<std::string> kFileCameraKeys = {"name", "product_type", "serial_number", "vendor_id", "product_id"};

// Each test runs on the simulated two-camera machine: index 0 is the UVC camera and index 1 is the
// maker's camera. kavelo() runs the tool and returns its status, out and err. folder is where
// tests write their files.
class KaveloControls : public kavelotest::KaveloTestbed {
protected:
    KaveloControls() : KaveloTestbed(Machine::TwoCameras, true) {}

    // The maker's camera, open, as the library gives it to this process.
    std::shared_ptr<KvCamera> openDro()
    {
        // These are EXPECT rather than ASSERT checks because gtest's ASSERT macros only work in
        // functions that return void; every caller asserts on the pointer this returns instead.
        auto camera = KvInitialCameraDevice(1);
        EXPECT_TRUE(camera);
        if (camera) {
            EXPECT_EQ(KvOpen(camera), 0);
        }
        return camera;
    }

    // Reads one maker property through the library. The flag it also answers is dropped. A failed
    // read counts as a test failure, and the function then returns 0.
    int isp(const std::shared_ptr<KvCamera>& camera, KV_ISP_IMAGE_PROPERTIES property)
    {
        int value = 0;
        int flag = 0;
        EXPECT_GE(KvGetISPImageProcessing(camera, property, value, flag), 0) << property;
        return value;
    }

    // The controls of `kavelo controls --json` by name.
    std::map<std::string, std::string> controlsOf(const std::string& selector)
    {
        // Makes a snapshot of the controls: each name maps to its value, with " ro" added when the
        // control is read-only. Comparing two snapshots therefore catches a changed value and also
        // a changed read-only state.
        const auto result = kavelo({"controls", "-c", selector, "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> byName;
        const auto document = Parse(result.out);
        // An answer that is not the expected document gives an empty map, so the comparisons that
        // follow fail instead of crashing.
        if (!document.IsObject() || !document.HasMember("controls"))
            return byName;
        for (const auto& c : document["controls"].GetArray())
            byName[c["name"].GetString()] = std::to_string(c["value"].GetInt64()) + (c["read_only"].GetBool() ? " ro" : "");
        return byName;
    }
};

// ---- controls ------------------------------------------------------------------------------

TEST_F(KaveloControls, ControlsJsonOfTheMakerCameraHoldsWhatTheLibraryReads)
{
    const auto result = kavelo({"controls", "-c", "1", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Nothing on stderr means the listing asked the camera for no control it lacks.
    EXPECT_EQ(result.err, "");  // not one control the camera lacks was asked for
    const auto document = Parse(result.out);
    EXPECT_EQ(Keys(document), kControlsAnswerKeys);
    // These pointers point into document, so they are only valid while document lives.
    std::map<std::string, const rapidjson::Value*> byName;
    for (const auto& c : document["controls"].GetArray()) {
        EXPECT_EQ(Keys(c), kControlKeys);
        byName[c["name"].GetString()] = &c;
    }

    auto camera = openDro();
    ASSERT_TRUE(camera);
    // (name, property, minimum, maximum) as the library ranges them.
    const struct {
        const char* name;
        KV_ISP_IMAGE_PROPERTIES property;
        int minimum, maximum;
    } rows[] = {{"Brightness", ISP_IMAGE_BRIGHTNESS, -10, 10},     {"Gamma", ISP_IMAGE_GAMMA, 4, 79},
                {"Exposure_Mode", ISP_IMAGE_EXPOSURE_MODE, 0, 2}, {"Exposure_Time", ISP_IMAGE_EXPOSURE_TIME, 1, 1000000},
                {"Flip_Mode", ISP_IMAGE_FLIP_MODE, 0, 3},         {"Trigger_mode", ISP_IMAGE_TRIGGER_MODE, 0, 3}};
    // Each row is checked against the library's live range and also against fixed numbers. A
    // change in either the tool or the simulated camera then shows up here.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(byName.count(row.name));
        const auto& c = *byName[row.name];
        EXPECT_EQ(c["value"].GetInt(), isp(camera, row.property));
        int minimum = 0, maximum = 0, step = 0, def = 0;
        ASSERT_EQ(KvGetISPImageProcessingRange(camera, row.property, minimum, maximum, step, def), 0);
        EXPECT_EQ(c["minimum"].GetInt(), minimum);
        EXPECT_EQ(c["maximum"].GetInt(), maximum);
        EXPECT_EQ(c["minimum"].GetInt(), row.minimum);
        EXPECT_EQ(c["maximum"].GetInt(), row.maximum);
        EXPECT_EQ(c["default"].GetInt(), def);
        // Maker controls carry uvc false; only the prefixed UVC controls carry true.
        EXPECT_FALSE(c["uvc"].GetBool());
    }
    // Throughput has a call of its own instead of an ISP property. Its power-up reading is 400,
    // and its maximum is the full 16-bit range.
    uint16_t throughput = 0;
    ASSERT_EQ(KvGetThroughPut(camera, throughput), 0);
    EXPECT_EQ((*byName["Throughput"])["value"].GetInt(), 400);
    EXPECT_EQ((*byName["Throughput"])["value"].GetInt(), throughput);
    EXPECT_EQ((*byName["Throughput"])["maximum"].GetInt(), 65535);
    EXPECT_EQ((*byName["Max_FPS"])["value"].GetInt(), 30);
    // Max_FPS has no default, so the JSON holds null for it.
    EXPECT_TRUE((*byName["Max_FPS"])["default"].IsNull());
    // The camera is closed here; the checks that follow only read the already parsed document.
    KvClose(camera);

    // Power-up: automatic exposure and white balance leave these to the camera.
    EXPECT_TRUE((*byName["Exposure_Time"])["read_only"].GetBool());
    // mode_control names the control whose automatic mode makes this one read-only.
    EXPECT_EQ(std::string((*byName["Exposure_Time"])["mode_control"].GetString()), "Exposure_Mode");
    EXPECT_TRUE((*byName["White_Balance_Temperature"])["read_only"].GetBool());
    // In automatic exposure, the power-up mode 1, the minimum exposure time stays writable; the
    // modes table further down pins the same rule.
    EXPECT_FALSE((*byName["Exposure_Min_Time"])["read_only"].GetBool());
    EXPECT_TRUE((*byName["Brightness"])["mode_control"].IsNull());
    // The UVC controls of the maker's USB camera carry the prefix; its product has no eHDR.
    ASSERT_TRUE(byName.count("uvc.Brightness"));
    EXPECT_TRUE((*byName["uvc.Brightness"])["uvc"].GetBool());
    // The UVC Brightness of this camera ranges up to 64, unlike the maker Brightness, which ranges
    // from -10 to 10.
    EXPECT_EQ((*byName["uvc.Brightness"])["maximum"].GetInt(), 64);
    EXPECT_TRUE((*byName["uvc.Exposure"])["read_only"].GetBool());
    // eHDR is absent from the listing, which matches KvIsISPImageProcessingSupported answering
    // false for it further down.
    EXPECT_FALSE(byName.count("eHDR_Mode"));
}

TEST_F(KaveloControls, ControlsTextOfTheUvcCameraIsATableWithoutPrefixes)
{
    const auto result = kavelo({"controls", "-c", "0"});
    ASSERT_EQ(result.status, 0) << result.err;
    std::istringstream lines(result.out);
    std::vector<std::string> rows;
    for (std::string line; std::getline(lines, line);)
        rows.push_back(line);
    // The 11 lines are a header row, 8 controls and the 2 automatic modes Exposure_Auto and
    // White_Balance_Auto.
    ASSERT_EQ(rows.size(), 11u) << result.out;  // header, 8 controls, 2 automatic modes
    EXPECT_THAT(rows[0], ::testing::StartsWith("NAME"));
    // A newline just before Brightness shows that the row starts with the bare name, with no uvc.
    // prefix.
    EXPECT_THAT(result.out, HasSubstr("\nBrightness  "));
    EXPECT_THAT(result.out, HasSubstr("read-only (Exposure_Auto)"));
    EXPECT_THAT(result.out, HasSubstr("read-only (White_Balance_Auto)"));
    EXPECT_THAT(result.out, Not(HasSubstr("uvc.")));
    // A camera that is not the maker's lists no maker controls such as Exposure_Mode.
    EXPECT_THAT(result.out, Not(HasSubstr("Exposure_Mode")));
}

// ---- get and set ---------------------------------------------------------------------------

TEST_F(KaveloControls, SetReadsBackAndGetShowsWhatTheLibraryReads)
{
    // Names are matched regardless of case, and a hyphen or a space stands for the underscore.
    // Exposure_Mode starts at 1, which makes Exposure_Time read-only, so setting Exposure_Mode=0
    // in the same command is what lets Exposure_Time=10000 go through.
    const auto set = kavelo({"set", "-c", "1", "brightness=5", "EXPOSURE-MODE=0", "exposure time=10000"});
    ASSERT_EQ(set.status, 0) << set.err;
    // Each written control is read back and printed; a mode value is followed by its name.
    EXPECT_EQ(set.out, "Brightness: 5\nExposure_Mode: 0 (manual)\nExposure_Time: 10000\n");

    const auto get = kavelo({"get", "-c", "1", "Brightness", "Exposure_Time", "--json"});
    ASSERT_EQ(get.status, 0) << get.err;
    const auto document = Parse(get.out);
    // Controls come back in the order they were asked for, so index 1 is Exposure_Time, now
    // writable in manual mode.
    ASSERT_EQ(document["controls"].Size(), 2u);
    EXPECT_EQ(document["controls"][1]["value"].GetInt(), 10000);
    EXPECT_FALSE(document["controls"][1]["read_only"].GetBool());

    auto camera = openDro();
    ASSERT_TRUE(camera);
    EXPECT_EQ(isp(camera, ISP_IMAGE_BRIGHTNESS), 5);
    EXPECT_EQ(isp(camera, ISP_IMAGE_EXPOSURE_TIME), 10000);
    KvClose(camera);

    // White_Balance_Auto=0 makes White_Balance writable. Index 1 of the answer is White_Balance.
    const auto uvc = kavelo({"set", "-c", "0", "White_Balance_Auto=0", "White_Balance=3000", "--json"});
    ASSERT_EQ(uvc.status, 0) << uvc.err;
    EXPECT_EQ(Parse(uvc.out)["controls"][1]["value"].GetInt(), 3000);
    // The text form of get prints one "Name: value" line per control, whatever the case of the
    // name asked for.
    EXPECT_EQ(kavelo({"get", "-c", "0", "white_balance"}).out, "White_Balance: 3000\n");
}

TEST_F(KaveloControls, RefusalsNameTheirReasonAndStatus)
{
    // Status 2 marks a request the tool cannot parse or match to a control. Status 4 marks a value
    // the camera refuses: outside the range, too large for any control, or read-only. For example,
    // 99999999999999999999 is larger than 2^64, about 1.8e19, so it fits no 64-bit integer and
    // gets status 4. 65536 is one past the 16-bit maximum, and -65 is one below the UVC minimum.
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string error;
    } rows[] = {
        {{"get", "-c", "1", "Brightnes"}, 2, "has no control \"Brightnes\"; it has: Brightness, Contrast"},
        {{"set", "-c", "1", "Colour=1"}, 2, "it has: Brightness"},
        {{"set", "-c", "1", "Brightness=11"}, 4, "Brightness takes -10 to 10; 11 is outside that range"},
        {{"set", "-c", "1", "Throughput=65536"}, 4, "Throughput takes 0 to 65535"},
        {{"set", "-c", "0", "Brightness=-65"}, 4, "Brightness takes -64 to 64"},
        {{"set", "-c", "1", "Brightness=1.5"}, 2, "the value of Brightness is \"1.5\", not a whole number"},
        {{"set", "-c", "1", "Brightness="}, 2, "not a whole number"},
        {{"set", "-c", "1", "Brightness=99999999999999999999"}, 4, "is outside the range of every control"},
        {{"set", "-c", "1", "Brightness"}, 2, "\"Brightness\" is no NAME=VALUE"},
        {{"set", "-c", "1", "Exposure_Time=100"}, 4,
         "Exposure_Time is read-only while Exposure_Mode is 1, as the camera has it now; nothing was written"},
        {{"set", "-c", "0", "Exposure=100"}, 4, "Exposure is read-only while Exposure_Auto is 1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.arguments));
        const auto result = kavelo(row.arguments);
        // Every refusal on stderr starts with the program's name.
        EXPECT_THAT(result.err, ::testing::StartsWith("kavelo: "));
        kavelotest::ExpectRefused(result, row.status, row.error);
    }
    // In --json mode the refusal is the error document as well.
    const auto json = kavelo({"set", "-c", "1", "Brightness=11", "--json"});
    EXPECT_EQ(json.status, 4);
    const auto document = Parse(json.out);
    EXPECT_EQ(document["error"]["exit"].GetInt(), 4);
    EXPECT_THAT(std::string(document["error"]["message"].GetString()), HasSubstr("takes -10 to 10"));
}

TEST_F(KaveloControls, SetRefusesAReadOnlyControlBeforeWritingAny)
{
    // Contrast and Saturation come before and after the read-only Exposure_Gain. Every control is
    // checked before any is written, so neither of them changes.
    const auto result = kavelo({"set", "-c", "1", "Contrast=3", "Exposure_Gain=2", "Saturation=20", "--json"});
    EXPECT_EQ(result.status, 4);
    EXPECT_THAT(result.err, HasSubstr("Exposure_Gain is read-only while Exposure_Mode is 1"));
    // No "set before it" note appears, because nothing was written before the refusal.
    EXPECT_THAT(result.err, Not(HasSubstr("set before it")));
    const auto document = Parse(result.out);
    EXPECT_EQ(document["error"]["exit"].GetInt(), 4);

    auto camera = openDro();
    ASSERT_TRUE(camera);
    // 0 and 10 are the power-up readings, so the refused set left both untouched.
    EXPECT_EQ(isp(camera, ISP_IMAGE_CONTRAST), 0);  // as at power-up
    EXPECT_EQ(isp(camera, ISP_IMAGE_SATURATION), 10);  // as at power-up
    KvClose(camera);
}

// ---- save and load -------------------------------------------------------------------------

TEST_F(KaveloControls, SavedControlsLoadBackToTheSameReadings)
{
    // Exposure_Mode=0 comes first so that Exposure_Time is writable. uvc.Contrast is one of the
    // maker camera's UVC controls, so the file covers both kinds.
    ASSERT_EQ(kavelo({"set", "-c", "1", "Exposure_Mode=0", "Exposure_Time=2000", "Brightness=-3", "uvc.Contrast=9"}).status, 0);
    // This snapshot is what the load must restore exactly, read-only states included.
    const auto before = controlsOf("1");
    const std::string file = folder + "/dro.json";
    const auto save = kavelo({"controls", "save", "-c", "1", file, "--json"});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(Keys(Parse(save.out)), kSaveAnswerKeys);
    const auto saved = Parse(Slurp(file));
    EXPECT_EQ(Keys(saved), kFileKeys);
    EXPECT_EQ(Keys(saved["camera"]), kFileCameraKeys);
    EXPECT_EQ(std::string(saved["camera"]["product_type"].GetString()), "qapu");
    // In manual exposure (mode 0) Exposure_Min_Time is read-only, so the save leaves it out of the
    // file.
    EXPECT_FALSE(saved["controls"].HasMember("Exposure_Min_Time"));  // read-only in manual exposure
    EXPECT_EQ(saved["controls"]["Exposure_Time"].GetInt(), 2000);

    // Everything moved, the automatic modes back on: the modes in the file come first on load.
    ASSERT_EQ(kavelo({"set", "-c", "1", "Exposure_Mode=1", "Brightness=4", "uvc.Contrast=1", "Throughput=300"}).status, 0);
    // This proves the controls really moved, so the load has something to restore.
    EXPECT_NE(controlsOf("1"), before);
    const auto load = kavelo({"controls", "load", "-c", "1", file});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_THAT(load.out, HasSubstr("loaded "));
    EXPECT_EQ(controlsOf("1"), before);
}

TEST_F(KaveloControls, BadLoadFilesAreRefusedBeforeTheCameraIsTouched)
{
    // This file is saved from power-up readings, so it holds "Brightness": 0 and "Contrast": 0.
    const std::string file = folder + "/dro.json";
    ASSERT_EQ(kavelo({"controls", "save", "-c", "1", file}).status, 0);
    const std::string text = Slurp(file);
    // Writes content to a file of the given name in folder and returns its path.
    const auto write = [this](const std::string& name, const std::string& content) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << content;
        return path;
    };
    std::string other = text;
    // 6 is the length of "qapu" with its quotes. These edits depend on the save writing each pair
    // as "key": value with one space; if that text is not found, find returns npos and replace
    // throws.
    other.replace(other.find("\"qapu\""), 6, "\"qapo\"");
    std::string outside = text;
    // 15 is the length of "Brightness": 0, quotes and space included. The new value 12 lies
    // outside -10 to 10.
    outside.replace(outside.find("\"Brightness\": 0"), 15, "\"Brightness\": 12");
    std::string twice = text;
    // The two keys differ only in case, and names are matched regardless of case, so the file
    // holds Brightness twice.
    twice.replace(twice.find("\"Brightness\": 0"), 15, "\"Brightness\": 0, \"brightness\": 1");
    std::string fraction = text;
    // 13 is the length of "Contrast": 0. The value 0.5 is valid JSON but no whole number.
    fraction.replace(fraction.find("\"Contrast\": 0"), 13, "\"Contrast\": 0.5");
    const std::string huge = folder + "/huge.json";
    {
        // truncate stretches the one-byte file to 100 MiB, far past the 1048576-byte (1 MiB) limit
        // the tool enforces.
        std::ofstream(huge) << "{";
        ASSERT_EQ(::truncate(huge.c_str(), 100L * 1024 * 1024), 0);
    }
    const struct {
        std::string path;
        int status;
        std::string error;
    } rows[] = {
        {write("cut.json", text.substr(0, text.size() / 2)), 4, "no whole JSON document"},
        {write("other.json", other), 4, "(product type qapo), not from a DRO Simulated (product type qapu); --force"},
        {write("outside.json", outside), 4, "Brightness takes -10 to 10; 12 is outside"},
        {write("list.json", "[1, 2]"), 4, "no controls file"},
        {write("twice.json", twice), 4, "it holds Brightness twice"},
        {write("fraction.json", fraction), 4, "the value of Contrast is no whole number"},
        {huge, 4, "longer than 1048576 bytes"},
        {folder + "/missing.json", 4, "cannot read " + folder + "/missing.json: No such file or directory"},
    };
    // Brightness is set to 7 first. Every bad file holds 0 or 12 for Brightness, so still reading
    // 7 afterwards proves no load wrote to the camera.
    ASSERT_EQ(kavelo({"set", "-c", "1", "Brightness=7"}).status, 0);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto result = kavelo({"controls", "load", "-c", "1", row.path});
        EXPECT_EQ(result.status, row.status);
        EXPECT_THAT(result.err, HasSubstr(row.error));
    }
    auto camera = openDro();
    ASSERT_TRUE(camera);
    EXPECT_EQ(isp(camera, ISP_IMAGE_BRIGHTNESS), 7);
    KvClose(camera);

    // --force accepts a file saved from another product type, which the plain load refused above.
    const auto forced = kavelo({"controls", "load", "-c", "1", folder + "/other.json", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
}

TEST_F(KaveloControls, SaveGoesThroughTheGuardedOutputOpen)
{
    const std::string fifo = folder + "/fifo";
    // A FIFO with no reader. Opening one for writing without blocking fails with ENXIO, which
    // prints as "No such device or address", instead of hanging.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto noReader = kavelo({"controls", "save", "-c", "1", fifo});
    // Status 1 marks a file the tool cannot write, as distinct from the refusals with statuses 2
    // and 4.
    EXPECT_EQ(noReader.status, 1);
    EXPECT_THAT(noReader.err, HasSubstr("kavelo: cannot write " + fifo + ": No such device or address"));
    const auto noFolder = kavelo({"controls", "save", "-c", "1", folder + "/none/x.json"});
    EXPECT_EQ(noFolder.status, 1);
}

// A save that cannot write its whole file (a full disk, here a file-size limit) leaves the file
// named as it was, an earlier save whole or no file, and nothing beside it; a save that succeeds
// replaces the file whole and keeps its mode; a link is written through.
TEST_F(KaveloControls, ASaveThatCannotWriteItsFileLeavesTheFileAsItWas)
{
    // A folder of its own lets the listing further down show whether any stray file was left
    // beside the save.
    const std::string saves = folder + "/saves";
    ASSERT_TRUE(std::filesystem::create_directory(saves));
    const std::string earlier = saves + "/earlier.json";
    ASSERT_EQ(kavelo({"controls", "save", "-c", "1", earlier}).status, 0);
    // The mode is set to 0640 so that the later successful save can be checked for keeping it.
    ASSERT_EQ(::chmod(earlier.c_str(), 0640), 0);
    const std::string text = Slurp(earlier);
    // The text must be longer than 200 bytes so that the 200-byte file-size limit below cuts the
    // write short.
    ASSERT_GT(text.size(), 200u);
    // Brightness 7 makes the next save differ from the earlier one.
    ASSERT_EQ(kavelo({"set", "-c", "1", "Brightness=7"}).status, 0);

    const struct {
        const char* name;
        std::string path;
        std::string says;
    } rows[] = {
        {"an earlier save", earlier, earlier + " is left as it was"},
        {"no file before", saves + "/new.json", "no file is left"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::RunOptions options;
        // A write past this limit fails with "File too large", so neither save can finish its
        // file.
        options.fileSizeLimit = 200;
        const auto result = kavelo({"controls", "save", "-c", "1", row.path}, options);
        EXPECT_EQ(result.status, 1);
        // The message says what was left behind: the earlier file intact, or no file at all.
        EXPECT_THAT(result.err, HasSubstr("kavelo: cannot write " + row.path + ": File too large; " + row.says + "\n"));
    }
    EXPECT_EQ(Slurp(earlier), text);
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(saves))
        names.insert(entry.path().filename().string());
    // earlier.json is the only file in the folder: no new.json and no partly written file beside
    // it.
    EXPECT_EQ(names, std::set<std::string>{"earlier.json"});

    // Without the limit, the save replaces the file whole; it now holds the Brightness of 7.
    ASSERT_EQ(kavelo({"controls", "save", "-c", "1", earlier}).status, 0);
    EXPECT_EQ(Parse(Slurp(earlier))["controls"]["Brightness"].GetInt(), 7);
    struct stat status {};
    ASSERT_EQ(::stat(earlier.c_str(), &status), 0);
    // The 07777 mask keeps the permission and special bits and drops the file-type bits.
    EXPECT_EQ(status.st_mode & 07777, 0640u);

    // A link is written through, in place: it stays a link to the file it names.
    const std::string link = saves + "/link.json";
    // The target is relative, so it resolves to earlier.json inside saves.
    ASSERT_EQ(::symlink("earlier.json", link.c_str()), 0);
    ASSERT_EQ(kavelo({"set", "-c", "1", "Brightness=-2"}).status, 0);
    ASSERT_EQ(kavelo({"controls", "save", "-c", "1", link}).status, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    // The save went through the link into earlier.json and left the link itself in place.
    EXPECT_EQ(Parse(Slurp(earlier))["controls"]["Brightness"].GetInt(), -2);
}

// ---- the public functions ------------------------------------------------------------------

TEST_F(KaveloControls, WhichMakerControlsTheCameraHasAndWhichAreReadOnly)
{
    auto camera = openDro();
    ASSERT_TRUE(camera);
    bool supported = false;
    const struct {
        KV_ISP_IMAGE_PROPERTIES property;
        bool has;
    } rows[] = {{ISP_IMAGE_BRIGHTNESS, true},  {ISP_IMAGE_TRIGGER_MODE, true},      {ISP_IMAGE_FLASH_MODE, true},
                {ISP_IMAGE_EHDR_MODE, false}, {ISP_EHDR_ATM_MAX, false},            {ISP_IMAGE_JPEG_QUALITY, true}};
    for (const auto& row : rows) {
        // eHDR properties answer 0 with supported false, rather than an error.
        EXPECT_EQ(KvIsISPImageProcessingSupported(camera, row.property, supported), 0) << row.property;
        EXPECT_EQ(supported, row.has) << row.property;
    }
    // For the IMU mode the call fails with -1 instead of answering false; a null camera fails the
    // same way.
    EXPECT_EQ(KvIsISPImageProcessingSupported(camera, ISP_IMAGE_IMU_MODE, supported), -1);
    EXPECT_EQ(KvIsISPImageProcessingSupported(nullptr, ISP_IMAGE_BRIGHTNESS, supported), -1);

    // (exposure mode, read-only: exposure time, gain, minimum, maximum)
    const struct {
        int mode;
        bool time, gain, minimum, maximum;
    } modes[] = {{0, false, false, true, true}, {2, false, true, true, true}, {1, true, true, false, false}};
    for (const auto& row : modes) {
        SCOPED_TRACE(row.mode);
        ASSERT_EQ(KvSetISPImageProcessing(camera, ISP_IMAGE_EXPOSURE_MODE, row.mode), 0);
        const std::pair<KV_ISP_IMAGE_PROPERTIES, bool> expected[] = {{ISP_IMAGE_EXPOSURE_TIME, row.time},
                                                                     {ISP_IMAGE_EXPOSURE_GAIN, row.gain},
                                                                     {ISP_IMAGE_EXPOSURE_MIN_TIME, row.minimum},
                                                                     {ISP_IMAGE_EXPOSURE_MAX_TIME, row.maximum}};
        for (const auto& [property, readOnly] : expected) {
            // answer starts as the opposite of the expected value, and mode as ISP_IMAGE_PROP_MAX,
            // so a call that never sets them fails the checks.
            bool answer = !readOnly;
            KV_ISP_IMAGE_PROPERTIES mode = ISP_IMAGE_PROP_MAX;
            EXPECT_EQ(KvGetISPImageProcessingReadOnly(camera, property, answer, mode), 0);
            EXPECT_EQ(answer, readOnly) << property;
            EXPECT_EQ(mode, ISP_IMAGE_EXPOSURE_MODE);
        }
    }
    bool readOnly = true;
    KV_ISP_IMAGE_PROPERTIES mode = ISP_IMAGE_EXPOSURE_MODE;
    EXPECT_EQ(KvGetISPImageProcessingReadOnly(camera, ISP_IMAGE_BRIGHTNESS, readOnly, mode), 0);
    EXPECT_FALSE(readOnly);
    // ISP_IMAGE_PROP_MAX as the mode means no control governs Brightness.
    EXPECT_EQ(mode, ISP_IMAGE_PROP_MAX);
    EXPECT_EQ(KvGetISPImageProcessingReadOnly(camera, ISP_IMAGE_WHITEBALANCE_TEMPERATURE, readOnly, mode), 0);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(mode, ISP_IMAGE_WHITEBALANCE_MODE);

    // The starting values are the wrong way round, so outputs the call leaves unwritten fail the
    // checks.
    uint16_t lowest = 1, highest = 0;
    EXPECT_EQ(KvGetThroughPutRange(camera, lowest, highest), 0);
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 65535);
    uint8_t slowest = 1, fastest = 0;
    EXPECT_EQ(KvGetMaxFPSRange(camera, slowest, fastest), 0);
    EXPECT_EQ(slowest, 0);
    // 0 to 255 is the full range of the uint8_t outputs.
    EXPECT_EQ(fastest, 255);
    KvClose(camera);

    // A camera of no maker has none of them.
    auto uvc = KvInitialCameraDevice(0);
    // The UVC camera is not opened. All four maker calls fail on it with -1.
    ASSERT_TRUE(uvc);
    EXPECT_EQ(KvGetThroughPutRange(uvc, lowest, highest), -1);
    EXPECT_EQ(KvGetMaxFPSRange(uvc, slowest, fastest), -1);
    EXPECT_EQ(KvIsISPImageProcessingSupported(uvc, ISP_IMAGE_BRIGHTNESS, supported), -1);
    EXPECT_EQ(KvGetISPImageProcessingReadOnly(uvc, ISP_IMAGE_BRIGHTNESS, readOnly, mode), -1);
}

TEST_F(KaveloControls, OutputFileOpenEmptiesRegularFilesAndRefusesWhatWouldHang)
{
    const std::string path = folder + "/out";
    std::ofstream(path) << "old text";
    // An existing regular file is emptied: after writing "new" only those 3 bytes remain.
    const int fd = KvOpenOutputFile(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(Slurp(path), "new");

    const std::string created = folder + "/created";
    // A missing file in an existing folder is created.
    const int made = KvOpenOutputFile(created);
    ASSERT_GE(made, 0);
    ::close(made);
    EXPECT_TRUE(std::filesystem::exists(created));

    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    // A FIFO with no reader is refused with ENXIO instead of blocking the open.
    EXPECT_EQ(KvOpenOutputFile(fifo), -1);
    EXPECT_EQ(errno, ENXIO);
    errno = 0;
    // The folder does not exist, and the open does not create it, so it fails with ENOENT.
    EXPECT_EQ(KvOpenOutputFile(folder + "/none/out"), -1);
    EXPECT_EQ(errno, ENOENT);
}

// ---- a generic camera off USB ---------------------------------------------------------------

// A PC's platform capture driver (a virtual one, as vivid): a generic camera on no USB bus, whose
// video node has some of the standard user controls, one of them disabled, and no automatic modes.
class KaveloPlatformCameraControls : public kavelotest::KaveloTestbed {
protected:
    // The machine starts empty; SetUp adds the board and the camera.
    KaveloPlatformCameraControls() : KaveloTestbed(Machine::Empty) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        // A skipped test must not go on to build the board and node.
        if (IsSkipped())
            return;
        kvtest::installBoard(bed, kvtest::Board::PlainPc);
        world = std::make_unique<kvtest::CameraWorld>(bed);
        // Node 0 is the device these tests select as /dev/video0.
        node = world->addPlatformNode(0, "vivid", "vivid", "platform:vivid-000");
        // The fields are the id, value, minimum, maximum, step, default, type, name and optional
        // flags, as the expected listing "0..255/1 default 128 = 128" shows for this control.
        node->addControl({V4L2_CID_BRIGHTNESS, 128, 0, 255, 1, 128, V4L2_CTRL_TYPE_INTEGER, "Brightness"});
        node->addControl({V4L2_CID_HUE, 0, -128, 128, 1, 0, V4L2_CTRL_TYPE_INTEGER, "Hue"});
        node->addControl({V4L2_CID_GAIN, 100, 0, 255, 1, 100, V4L2_CTRL_TYPE_INTEGER, "Gain"});
        node->addControl({V4L2_CID_SHARPNESS, 2, 0, 7, 1, 2, V4L2_CTRL_TYPE_INTEGER, "Sharpness",
                          V4L2_CTRL_FLAG_DISABLED});
        // The listing expected below holds neither this control nor the disabled Sharpness.
        node->addControl({V4L2_CID_AUTOGAIN, 1, 0, 1, 1, 1, V4L2_CTRL_TYPE_BOOLEAN, "Gain, Automatic"});
    }

    // world holds the simulated setup; node lets tests read and change control values directly,
    // bypassing the tool.
    std::unique_ptr<kvtest::CameraWorld> world;
    std::shared_ptr<kvtest::V4L2NodeModel> node;
};

TEST_F(KaveloPlatformCameraControls, ListsTheControlsOfItsVideoNodeAndWritesThere)
{
    const auto listed = kavelo({"controls", "-c", "/dev/video0", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const auto document = Parse(listed.out);
    std::vector<std::string> rows;
    for (const auto& c : document["controls"].GetArray())
        rows.push_back(std::string(c["name"].GetString()) + " " + std::to_string(c["minimum"].GetInt64()) + ".." +
                       std::to_string(c["maximum"].GetInt64()) + "/" + std::to_string(c["step"].GetInt64()) +
                       " default " + std::to_string(c["default"].GetInt64()) + " = " +
                       std::to_string(c["value"].GetInt64()) + (c["uvc"].GetBool() ? " uvc" : ""));
    EXPECT_EQ(rows, (std::vector<std::string>{"Brightness 0..255/1 default 128 = 128 uvc",
                                              "Hue -128..128/1 default 0 = 0 uvc",
                                              "Gain 0..255/1 default 100 = 100 uvc"}));

    const auto set = kavelo({"set", "-c", "/dev/video0", "Brightness=40", "hue=-7"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 40);
    EXPECT_EQ(node->controlValue(V4L2_CID_HUE), -7);
    // The value is changed directly on the node, so get must read the camera live rather than a
    // kept copy.
    node->setControlValue(V4L2_CID_GAIN, 33);
    const auto get = kavelo({"get", "-c", "/dev/video0", "Gain", "--json"});
    ASSERT_EQ(get.status, 0) << get.err;
    EXPECT_EQ(Parse(get.out)["controls"][0]["value"].GetInt64(), 33);

    const kavelotest::Refusal refusals[] = {
        {"beyond the node's range", {"set", "-c", "/dev/video0", "Brightness=256"}, 4, "Brightness takes 0 to 255"},
        {"a disabled control", {"get", "-c", "/dev/video0", "Sharpness"}, 2, "no control \"Sharpness\""},
        {"a control the node lacks", {"set", "-c", "/dev/video0", "Contrast=3"}, 2, "no control \"Contrast\""},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        kavelotest::ExpectRefused(kavelo(refusal.arguments), refusal.status, refusal.message);
    }
    // The refusals wrote nothing: Brightness keeps its 40, and the disabled Sharpness keeps its 2.
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 40);
    EXPECT_EQ(node->controlValue(V4L2_CID_SHARPNESS), 2);
}

// A control the driver marks inactive (the camera sets it itself now) is shown read-only and a
// write is refused before anything reaches the node.
TEST_F(KaveloPlatformCameraControls, AControlTheCameraSetsItselfIsReadOnlyNow)
{
    // The current value 70 differs from the default 64, so a reset that wrote this control would
    // show up.
    node->addControl({V4L2_CID_SATURATION, 70, 0, 100, 1, 64, V4L2_CTRL_TYPE_INTEGER, "Saturation",
                      V4L2_CTRL_FLAG_INACTIVE});
    const auto listed = kavelo({"controls", "-c", "/dev/video0"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // The columns are the value, minimum, maximum, step and default, then the access.
    EXPECT_THAT(listed.out, ::testing::ContainsRegex("Saturation +70 +0 +100 +1 +64 +read-only\n"));
    EXPECT_THAT(listed.out, ::testing::ContainsRegex("Brightness .* read-write\n"));
    // Brightness comes before the read-only Saturation, yet it stays at 128, because every control
    // is checked before any write.
    kavelotest::ExpectRefused(kavelo({"set", "-c", "/dev/video0", "Brightness=40", "Saturation=10"}), 4,
                              "Saturation is read-only now: the camera sets it itself; nothing was written");
    EXPECT_EQ(node->controlValue(V4L2_CID_SATURATION), 70);
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 128);

    // The other roads that write controls: a reset leaves it to the camera, a saved file leaves it
    // out, and a file that names it is refused before anything is written.
    node->setControlValue(V4L2_CID_BRIGHTNESS, 40);
    const auto reset = kavelo({"controls", "reset", "-c", "/dev/video0"});
    ASSERT_EQ(reset.status, 0) << reset.err;
    // The reset returns Brightness to its default, 128, but leaves the inactive Saturation at 70
    // instead of 64.
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 128);
    EXPECT_EQ(node->controlValue(V4L2_CID_SATURATION), 70);
    // The path "-" sends the saved file to stdout.
    const auto saved = kavelo({"controls", "save", "-c", "/dev/video0", "-"});
    ASSERT_EQ(saved.status, 0) << saved.err;
    EXPECT_THAT(saved.out, ::testing::Not(HasSubstr("Saturation")));
    EXPECT_THAT(saved.out, HasSubstr("Brightness"));
    const std::string path = file("controls.json");
    std::string naming = saved.out;
    // A replace of zero characters inserts the Saturation entry just before the Brightness key,
    // inside the controls object.
    naming.replace(naming.find("\"Brightness\""), 0, "\"Saturation\": 5, ");
    std::ofstream(path) << naming;
    kavelotest::ExpectRefused(kavelo({"controls", "load", "-c", "/dev/video0", path}), 4,
                              "Saturation is read-only now: the camera sets it itself; nothing was written");
    // The refused load leaves both controls as the reset left them.
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 128);
    EXPECT_EQ(node->controlValue(V4L2_CID_SATURATION), 70);
}

// ---- the documentation ---------------------------------------------------------------------

TEST(KaveloControlsDocs, EveryJsonKeyIsDocumented)
{
    // Every key set from the top of the file is passed to this check, and the test expects an
    // empty answer.
    const auto undocumented =
        kavelotest::UndocumentedKeys(
            {&kControlKeys, &kControlsAnswerKeys, &kSaveAnswerKeys, &kLeftOutKeys, &kFileKeys, &kFileCameraKeys});
    EXPECT_THAT(undocumented, ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("kavelo controls --json"));
}

}  // namespace

namespace {

// A control the camera has but gives no reading of when the save reads it (its range answered, its
// value refused once) is left out of the file, named, and not marked as outside its range: the
// file loads back whole, and the load leaves that control as the camera has it.
TEST_F(KaveloControls, AControlTheCameraGivesNoReadingOfIsLeftOutNamedAndTheFileLoadsBack)
{
    // These values give the save a Contrast of 40 to record, and give Brightness a value that is
    // not its power-up one.
    ASSERT_EQ(kavelo({"set", "-c", "0", "Brightness=20", "Contrast=40"}).status, 0);
    // Only one control read fails, with EIO. The range queries still answer, so the camera still
    // reports the control.
    simulated->uvcNode()->failNext(1, EIO, VIDIOC_G_CTRL);  // the first control read: Brightness
    const std::string path = file("uvc.json");
    const auto save = kavelo({"controls", "save", "-c", "0", path, "--json"});
    ASSERT_EQ(save.status, 0) << save.err;
    // The save warns on stderr and names the control, yet still exits with status 0.
    EXPECT_THAT(save.err, HasSubstr("kavelo: leaving out Brightness: the camera gives no reading of it now\n"));
    const rapidjson::Document answer = Parse(save.out);
    ASSERT_TRUE(answer.HasMember("left_out")) << save.out;
    ASSERT_EQ(answer["left_out"].Size(), 1u) << save.out;
    EXPECT_STREQ(answer["left_out"][0]["name"].GetString(), "Brightness");
    const rapidjson::Document saved = Parse(Slurp(path));
    EXPECT_FALSE(saved["controls"].HasMember("Brightness")) << Slurp(path);
    EXPECT_EQ(saved["controls"]["Contrast"].GetInt(), 40);
    // A control with no reading is not counted as outside its range.
    EXPECT_EQ(saved["outside_range"].Size(), 0u) << Slurp(path);

    // Both controls move. The load should bring back Contrast at 40 and leave Brightness at 5, as
    // the file holds no Brightness.
    ASSERT_EQ(kavelo({"set", "-c", "0", "Brightness=5", "Contrast=6"}).status, 0);
    const auto load = kavelo({"controls", "load", "-c", "0", path});
    EXPECT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(kavelo({"get", "-c", "0", "Brightness", "Contrast"}).out, "Brightness: 5\nContrast: 40\n");
}

}  // namespace
