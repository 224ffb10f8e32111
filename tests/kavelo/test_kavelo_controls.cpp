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
const std::set<std::string> kSaveAnswerKeys = {"camera", "controls", "file"};
const std::set<std::string> kFileKeys = {"format", "version", "camera", "controls", "outside_range"};
const std::set<std::string> kFileCameraKeys = {"name", "product_type", "serial_number", "vendor_id", "product_id"};

class KaveloControls : public kavelotest::KaveloTestbed {
protected:
    KaveloControls() : KaveloTestbed(Machine::TwoCameras, true) {}

    // The maker's camera, open, as the library gives it to this process.
    std::shared_ptr<KvCamera> openDro()
    {
        auto camera = KvInitialCameraDevice(1);
        EXPECT_TRUE(camera);
        if (camera)
            EXPECT_EQ(KvOpen(camera), 0);
        return camera;
    }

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
        const auto result = kavelo({"controls", "-c", selector, "--json"});
        EXPECT_EQ(result.status, 0) << result.err;
        std::map<std::string, std::string> byName;
        const auto document = Parse(result.out);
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
    EXPECT_EQ(result.err, "");  // not one control the camera lacks was asked for
    const auto document = Parse(result.out);
    EXPECT_EQ(Keys(document), kControlsAnswerKeys);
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
        EXPECT_FALSE(c["uvc"].GetBool());
    }
    uint16_t throughput = 0;
    ASSERT_EQ(KvGetThroughPut(camera, throughput), 0);
    EXPECT_EQ((*byName["Throughput"])["value"].GetInt(), 400);
    EXPECT_EQ((*byName["Throughput"])["value"].GetInt(), throughput);
    EXPECT_EQ((*byName["Throughput"])["maximum"].GetInt(), 65535);
    EXPECT_EQ((*byName["Max_FPS"])["value"].GetInt(), 30);
    EXPECT_TRUE((*byName["Max_FPS"])["default"].IsNull());
    KvClose(camera);

    // Power-up: automatic exposure and white balance leave these to the camera.
    EXPECT_TRUE((*byName["Exposure_Time"])["read_only"].GetBool());
    EXPECT_EQ(std::string((*byName["Exposure_Time"])["mode_control"].GetString()), "Exposure_Mode");
    EXPECT_TRUE((*byName["White_Balance_Temperature"])["read_only"].GetBool());
    EXPECT_FALSE((*byName["Exposure_Min_Time"])["read_only"].GetBool());
    EXPECT_TRUE((*byName["Brightness"])["mode_control"].IsNull());
    // The UVC controls of the maker's USB camera carry the prefix; its product has no eHDR.
    ASSERT_TRUE(byName.count("uvc.Brightness"));
    EXPECT_TRUE((*byName["uvc.Brightness"])["uvc"].GetBool());
    EXPECT_EQ((*byName["uvc.Brightness"])["maximum"].GetInt(), 64);
    EXPECT_TRUE((*byName["uvc.Exposure"])["read_only"].GetBool());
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
    ASSERT_EQ(rows.size(), 11u) << result.out;  // header, 8 controls, 2 automatic modes
    EXPECT_THAT(rows[0], ::testing::StartsWith("NAME"));
    EXPECT_THAT(result.out, HasSubstr("\nBrightness  "));
    EXPECT_THAT(result.out, HasSubstr("read-only (Exposure_Auto)"));
    EXPECT_THAT(result.out, HasSubstr("read-only (White_Balance_Auto)"));
    EXPECT_THAT(result.out, Not(HasSubstr("uvc.")));
    EXPECT_THAT(result.out, Not(HasSubstr("Exposure_Mode")));
}

// ---- get and set ---------------------------------------------------------------------------

TEST_F(KaveloControls, SetReadsBackAndGetShowsWhatTheLibraryReads)
{
    const auto set = kavelo({"set", "-c", "1", "brightness=5", "EXPOSURE-MODE=0", "exposure time=10000"});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(set.out, "Brightness: 5\nExposure_Mode: 0 (manual)\nExposure_Time: 10000\n");

    const auto get = kavelo({"get", "-c", "1", "Brightness", "Exposure_Time", "--json"});
    ASSERT_EQ(get.status, 0) << get.err;
    const auto document = Parse(get.out);
    ASSERT_EQ(document["controls"].Size(), 2u);
    EXPECT_EQ(document["controls"][1]["value"].GetInt(), 10000);
    EXPECT_FALSE(document["controls"][1]["read_only"].GetBool());

    auto camera = openDro();
    ASSERT_TRUE(camera);
    EXPECT_EQ(isp(camera, ISP_IMAGE_BRIGHTNESS), 5);
    EXPECT_EQ(isp(camera, ISP_IMAGE_EXPOSURE_TIME), 10000);
    KvClose(camera);

    const auto uvc = kavelo({"set", "-c", "0", "White_Balance_Auto=0", "White_Balance=3000", "--json"});
    ASSERT_EQ(uvc.status, 0) << uvc.err;
    EXPECT_EQ(Parse(uvc.out)["controls"][1]["value"].GetInt(), 3000);
    EXPECT_EQ(kavelo({"get", "-c", "0", "white_balance"}).out, "White_Balance: 3000\n");
}

TEST_F(KaveloControls, RefusalsNameTheirReasonAndStatus)
{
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
    const auto result = kavelo({"set", "-c", "1", "Contrast=3", "Exposure_Gain=2", "Saturation=20", "--json"});
    EXPECT_EQ(result.status, 4);
    EXPECT_THAT(result.err, HasSubstr("Exposure_Gain is read-only while Exposure_Mode is 1"));
    EXPECT_THAT(result.err, Not(HasSubstr("set before it")));
    const auto document = Parse(result.out);
    EXPECT_EQ(document["error"]["exit"].GetInt(), 4);

    auto camera = openDro();
    ASSERT_TRUE(camera);
    EXPECT_EQ(isp(camera, ISP_IMAGE_CONTRAST), 0);  // as at power-up
    EXPECT_EQ(isp(camera, ISP_IMAGE_SATURATION), 10);  // as at power-up
    KvClose(camera);
}

// ---- save and load -------------------------------------------------------------------------

TEST_F(KaveloControls, SavedControlsLoadBackToTheSameReadings)
{
    ASSERT_EQ(kavelo({"set", "-c", "1", "Exposure_Mode=0", "Exposure_Time=2000", "Brightness=-3", "uvc.Contrast=9"}).status, 0);
    const auto before = controlsOf("1");
    const std::string file = folder + "/dro.json";
    const auto save = kavelo({"controls", "save", "-c", "1", file, "--json"});
    ASSERT_EQ(save.status, 0) << save.err;
    EXPECT_EQ(Keys(Parse(save.out)), kSaveAnswerKeys);
    const auto saved = Parse(Slurp(file));
    EXPECT_EQ(Keys(saved), kFileKeys);
    EXPECT_EQ(Keys(saved["camera"]), kFileCameraKeys);
    EXPECT_EQ(std::string(saved["camera"]["product_type"].GetString()), "qapu");
    EXPECT_FALSE(saved["controls"].HasMember("Exposure_Min_Time"));  // read-only in manual exposure
    EXPECT_EQ(saved["controls"]["Exposure_Time"].GetInt(), 2000);

    // Everything moved, the automatic modes back on: the modes in the file come first on load.
    ASSERT_EQ(kavelo({"set", "-c", "1", "Exposure_Mode=1", "Brightness=4", "uvc.Contrast=1", "Throughput=300"}).status, 0);
    EXPECT_NE(controlsOf("1"), before);
    const auto load = kavelo({"controls", "load", "-c", "1", file});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_THAT(load.out, HasSubstr("loaded "));
    EXPECT_EQ(controlsOf("1"), before);
}

TEST_F(KaveloControls, BadLoadFilesAreRefusedBeforeTheCameraIsTouched)
{
    const std::string file = folder + "/dro.json";
    ASSERT_EQ(kavelo({"controls", "save", "-c", "1", file}).status, 0);
    const std::string text = Slurp(file);
    const auto write = [this](const std::string& name, const std::string& content) {
        const std::string path = folder + "/" + name;
        std::ofstream(path) << content;
        return path;
    };
    std::string other = text;
    other.replace(other.find("\"qapu\""), 6, "\"qapo\"");
    std::string outside = text;
    outside.replace(outside.find("\"Brightness\": 0"), 15, "\"Brightness\": 12");
    std::string twice = text;
    twice.replace(twice.find("\"Brightness\": 0"), 15, "\"Brightness\": 0, \"brightness\": 1");
    std::string fraction = text;
    fraction.replace(fraction.find("\"Contrast\": 0"), 13, "\"Contrast\": 0.5");
    const std::string huge = folder + "/huge.json";
    {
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

    const auto forced = kavelo({"controls", "load", "-c", "1", folder + "/other.json", "--force"});
    EXPECT_EQ(forced.status, 0) << forced.err;
}

TEST_F(KaveloControls, SaveGoesThroughTheGuardedOutputOpen)
{
    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto noReader = kavelo({"controls", "save", "-c", "1", fifo});
    EXPECT_EQ(noReader.status, 1);
    EXPECT_THAT(noReader.err, HasSubstr("kavelo: cannot write " + fifo + ": No such device or address"));
    const auto noFolder = kavelo({"controls", "save", "-c", "1", folder + "/none/x.json"});
    EXPECT_EQ(noFolder.status, 1);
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
        EXPECT_EQ(KvIsISPImageProcessingSupported(camera, row.property, supported), 0) << row.property;
        EXPECT_EQ(supported, row.has) << row.property;
    }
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
    EXPECT_EQ(mode, ISP_IMAGE_PROP_MAX);
    EXPECT_EQ(KvGetISPImageProcessingReadOnly(camera, ISP_IMAGE_WHITEBALANCE_TEMPERATURE, readOnly, mode), 0);
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(mode, ISP_IMAGE_WHITEBALANCE_MODE);

    uint16_t lowest = 1, highest = 0;
    EXPECT_EQ(KvGetThroughPutRange(camera, lowest, highest), 0);
    EXPECT_EQ(lowest, 0);
    EXPECT_EQ(highest, 65535);
    uint8_t slowest = 1, fastest = 0;
    EXPECT_EQ(KvGetMaxFPSRange(camera, slowest, fastest), 0);
    EXPECT_EQ(slowest, 0);
    EXPECT_EQ(fastest, 255);
    KvClose(camera);

    // A camera of no maker has none of them.
    auto uvc = KvInitialCameraDevice(0);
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
    const int fd = KvOpenOutputFile(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    EXPECT_EQ(Slurp(path), "new");

    const std::string created = folder + "/created";
    const int made = KvOpenOutputFile(created);
    ASSERT_GE(made, 0);
    ::close(made);
    EXPECT_TRUE(std::filesystem::exists(created));

    const std::string fifo = folder + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    errno = 0;
    EXPECT_EQ(KvOpenOutputFile(fifo), -1);
    EXPECT_EQ(errno, ENXIO);
    errno = 0;
    EXPECT_EQ(KvOpenOutputFile(folder + "/none/out"), -1);
    EXPECT_EQ(errno, ENOENT);
}

// ---- the documentation ---------------------------------------------------------------------

TEST(KaveloControlsDocs, EveryJsonKeyIsDocumented)
{
    const auto undocumented =
        kavelotest::UndocumentedKeys({&kControlKeys, &kControlsAnswerKeys, &kSaveAnswerKeys, &kFileKeys, &kFileCameraKeys});
    EXPECT_THAT(undocumented, ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("kavelo controls --json"));
}

}  // namespace
