// kavelo profile show, flag, reset, load and activate, run as a user runs them on the simulated
// machine, compared with the on-sensor profile image and the image registers of the maker
// camera's MCU.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "SensorTestbed.h"
#include "harness/BuildTree.h"

namespace {
namespace kavelo_profile {

using ::testing::HasSubstr;
using sensortest::Keys;
using sensortest::Parse;

// The exact top-level keys of each JSON answer: flag and reset answer with kFlagKeys, show adds
// the decoded profile, and load and activate answer with kApplyKeys. The docs test checks these
// same sets, so a key added to an answer must be added here and documented.
const std::set<std::string> kFlagKeys = {"camera", "flag", "flag_name"};
const std::set<std::string> kShowKeys = {"camera", "flag", "flag_name", "profile"};
const std::set<std::string> kApplyKeys = {"camera", "file", "applied"};

// Worked through the profile: ISP Brightness 5 in tenths is 0.5, plus 1 gives 1.5, and 1.5 × 4096
// = 6144 = 0x1800, the word load is expected to leave.
constexpr std::uint32_t kBrightness = 0x313E;  // s4.12, stored + 1: 0x1000 is 0.0

// A camera profile choosing the ISP settings, brightness 0.5 (in tenths) and 640 x 480 YUY2.
std::string ProfileText(const std::string& pixelFormat = "YUY2", int width = 640, const std::string& omitted = "")
{
    // The JSON is built by hand so that a field can be left out or changed.
    std::string text = "{";
    // Only "ProfileVersion" can be left out; any other `omitted` value leaves the text whole.
    if (omitted != "ProfileVersion")
        text += "\"ProfileVersion\": \"2\", ";
    text += "\"ProfileName\": \"test\", \"ProductName\": \"DRO Simulated\", \"GenerateDate\": \"\", "
            "\"ControlMode\": \"ISP\", "
            "\"CameraProfile\": {\"Width\": " + std::to_string(width) + ", \"Height\": 480, \"Framerate\": 30, "
            "\"PixelFormat\": \"" + pixelFormat + "\"}, \"UVCProfiles\": {";
    // Every UVC value is 0, so the only brightness change a load can make comes from the ISP part.
    const char* uvc[] = {"WhiteBalanceTemperature", "WhiteBalanceMode", "Brightness", "Contrast", "ExposureMode",
                         "ExposureTime", "ExposureGain", "Gamma", "Saturation", "Sharpness", "Zoom", "Pan", "Tilt",
                         "BacklightCompensation"};
    // Each name is compared with the first element by pointer, so only the first entry goes
    // without a leading comma.
    for (const char* name : uvc)
        text += std::string(name == uvc[0] ? "" : ", ") + "\"" + name + "\": 0";
    // Here Brightness 5 is the 0.5 that the brightness checks expect; the other ISP values only
    // need to make a complete profile.
    text += "}, \"ISPProfiles\": {\"ExposureGain\": 1, \"ExposureMode\": 1, \"ExposureTime\": 33333, "
            "\"ExposureMinTime\": 10, \"ExposureMaxTime\": 33333, \"WhiteBalanceMode\": 1, "
            "\"WhiteBalanceTemperature\": 5000, \"BacklightCompensation\": 10, \"Brightness\": 5, \"JpegQual\": 233, "
            "\"Contrast\": 0, \"Denoise\": 0, \"SpecialEffectMode\": 0, \"FlipMode\": 0, \"FlickMode\": 0, "
            "\"Gamma\": 22, \"Saturation\": 10, \"Sharpness\": 0, \"Zoom\": 10, \"Pan\": 5, \"Tilt\": 5}}";
    return text;
}

// Fixture on the simulated machine; mcu() is the maker camera's MCU model, whose profile image and
// registers the tests set before a run and read after it.
class KaveloProfile : public sensortest::SensorTestbed {
protected:
    // An on-sensor profile image of 1280 x 720 MJPG at 25 frames a second with `flag`, its
    // checksum right.
    void storeProfile(std::uint8_t flag)
    {
        // The image is 80 bytes; 78 and 79 hold a 16-bit little-endian sum of bytes 0 to 77.
        kvtest::Bytes image(80, 0);
        image[0] = flag;
        // 1280 is 0x0500, so the low byte 0x00 comes first.
        image[3] = 0x00, image[4] = 0x05;  // width 1280, little-endian
        // 720 is 0x02D0.
        image[5] = 0xD0, image[6] = 0x02;  // height 720
        image[7] = 0x01;                   // MJPG
        image[11] = 25;
        image[59] = 90;  // JPEG quality
        // For flag 1 the sum is 1+5+208+2+1+25+90 = 332 = 0x14C, so byte 78 is 0x4C and byte 79 is
        // 0x01.
        unsigned sum = 0;
        for (int i = 0; i < 78; ++i)
            sum += image[i];
        image[78] = sum & 0xFF;
        image[79] = (sum >> 8) & 0xFF;
        mcu().set(kvtest::MakerMcuModel::kOspProfile, image);
    }
    // Reads the profile's stored flag back from the model, the byte that storeProfile put at
    // offset 0.
    std::uint8_t storedFlag() { return mcu().get(kvtest::MakerMcuModel::kOspProfile); }
    // Returns the name so that a file can be written inside an argument list, as the refusal rows
    // do while the array is built, before any command runs.
    std::string write(const std::string& name, const std::string& text)
    {
        std::ofstream(file(name), std::ios::binary) << text;
        return name;
    }
};

// Every value checked here comes from the image storeProfile wrote, for example 1280 from bytes 3
// and 4.
TEST_F(KaveloProfile, ShowRendersTheStoredProfileAndItsFlag)
{
    storeProfile(1);
    const auto text = kavelo({"profile", "show", "-c", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_THAT(text.out, ::testing::StartsWith("flag: enabled (1)\n"));
    // The newline on each side makes each string match one whole line, so a longer value such as
    // 12800 cannot pass.
    for (const char* line : {"\nProfileName: OSPProfile\n", "\nCameraProfile.Width: 1280\n", "\nCameraProfile.Height: 720\n",
                             "\nCameraProfile.PixelFormat: MJPG\n", "\nCameraProfile.Framerate: 25\n",
                             "\nISPProfiles.JpegQual: 90\n"})
        EXPECT_THAT(text.out, HasSubstr(line));

    const auto json = kavelo({"profile", "show", "-c", "1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kShowKeys);
    EXPECT_EQ(document["flag"].GetInt(), 1);
    EXPECT_EQ(std::string(document["flag_name"].GetString()), "enabled");
    EXPECT_EQ(document["profile"]["CameraProfile"]["Width"].GetInt(), 1280);
    EXPECT_EQ(std::string(document["profile"]["CameraProfile"]["PixelFormat"].GetString()), "MJPG");
}

// Names match regardless of case, and a hyphen stands for an underscore. The rows run in order,
// and the last one leaves 1, which the read-back without a value below expects.
TEST_F(KaveloProfile, FlagIsSetByNameOrNumberAndReadBack)
{
    const struct {
        const char* value;
        std::uint8_t stored;
        const char* answer;
    } rows[] = {{"enabled_and_save", 2, "flag: enabled_and_save (2)\n"},
                {"0", 0, "flag: disabled (0)\n"},
                {"Enabled", 1, "flag: enabled (1)\n"},
                {"ENABLE-AND-SAVE", 2, "flag: enabled_and_save (2)\n"},
                {"1", 1, "flag: enabled (1)\n"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const auto result = kavelo({"profile", "flag", "-c", "1", row.value});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, row.answer);
        EXPECT_EQ(storedFlag(), row.stored);
    }
    // Without a value the command only reads the flag.
    const auto json = kavelo({"profile", "flag", "-c", "1", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kFlagKeys);
    EXPECT_EQ(document["flag"].GetInt(), 1);
    // A byte the camera holds that names no flag is shown as it is.
    storeProfile(7);
    // The byte 7 goes through the checksummed image, so the command reads it as a stored flag.
    const auto unknown = Parse(kavelo({"profile", "flag", "-c", "1", "--json"}).out);
    EXPECT_EQ(unknown["flag"].GetInt(), 7);
    EXPECT_TRUE(unknown["flag_name"].IsNull());
    EXPECT_EQ(kavelo({"profile", "flag", "-c", "1"}).out, "flag: 7 (no known flag)\n");
}

// A word that is no flag is a usage error (2); a number too large for a flag, however long, is
// refused with 4.
TEST_F(KaveloProfile, AMalformedOrOutOfRangeFlagWritesNothing)
{
    storeProfile(1);
    const struct {
        const char* value;
        int status;
    } rows[] = {{"maybe", 2}, {"1x", 2}, {"", 2}, {"3", 4}, {"256", 4}, {"99999999999999999999", 4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.value);
        const auto result = kavelo({"profile", "flag", "-c", "1", row.value, "--json"});
        EXPECT_EQ(result.status, row.status);
        EXPECT_EQ(Parse(result.out)["error"]["exit"].GetInt(), row.status);
    }
    // None of the six rows may change the stored flag.
    EXPECT_EQ(storedFlag(), 1);
    // Checked on the bridge's requests as well, so the refusal happens before any flag write is
    // sent.
    for (const auto& request : simulated->maker().bridge->requests())
        EXPECT_NE(request.selector, 7);  // the flag's selector: never sent
}

// Reset sets brightness back to 0x1000 and sets the flag to enabled_and_save.
TEST_F(KaveloProfile, ResetWritesTheDefaultsAndSavesTheProfile)
{
    mcu().setWord(kBrightness, 0x1800);
    const auto text = kavelo({"profile", "reset", "-c", "1"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "reset the on-sensor profile of 1 DRO Simulated (/dev/video1) to the image defaults; flag: "
                        "enabled_and_save (2)\n");
    EXPECT_EQ(mcu().word(kBrightness), 0x1000);

    // The flag is set to 0 first, so a 2 afterwards can only come from this reset.
    mcu().setWord(kBrightness, 0x1800);
    storeProfile(0);
    const auto result = kavelo({"profile", "reset", "-c", "1", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = Parse(result.out);
    EXPECT_EQ(Keys(document), kFlagKeys);
    EXPECT_EQ(std::string(document["flag_name"].GetString()), "enabled_and_save");
    EXPECT_EQ(storedFlag(), 2);
    EXPECT_EQ(mcu().word(kBrightness), 0x1000);  // brightness back to 0.0
}

// Brightness is set back to 0x1000 before each run, so each run's own effect shows. Load applies
// both parts, while activate applies only the parts it names.
TEST_F(KaveloProfile, LoadAppliesTheImageSettingsAndTheFormat)
{
    write("profile.json", ProfileText());
    const auto text = kavelo({"profile", "load", "-c", "1", "profile.json"});
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, "applied image-processing and streaming of profile.json to 1 DRO Simulated (/dev/video1)\n");
    EXPECT_EQ(mcu().word(kBrightness), 0x1800);  // 0.5 + 1 in s4.12

    mcu().setWord(kBrightness, 0x1000);
    const auto json = kavelo({"profile", "activate", "-c", "1", "image-processing", "profile.json", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto document = Parse(json.out);
    EXPECT_EQ(Keys(document), kApplyKeys);
    ASSERT_EQ(document["applied"].Size(), 1u);
    EXPECT_EQ(std::string(document["applied"][0].GetString()), "image-processing");
    EXPECT_EQ(mcu().word(kBrightness), 0x1800);

    mcu().setWord(kBrightness, 0x1000);
    // The streaming part alone must leave brightness untouched.
    const auto streaming = kavelo({"profile", "activate", "-c", "1", "streaming", "profile.json"});
    ASSERT_EQ(streaming.status, 0) << streaming.err;
    EXPECT_EQ(mcu().word(kBrightness), 0x1000);  // the format only
}

// After each refusal brightness must still be 0x1000. An empty message means only the status is
// checked.
TEST_F(KaveloProfile, AFileThatIsNoProfileIsRefusedUntouched)
{
    // One byte more than 1 MiB, so it is refused for its size alone.
    write("big.json", std::string(1024 * 1024 + 1, ' '));
    const kavelotest::Refusal rows[] = {
        {"missing", {"profile", "load", "-c", "1", "none.json"}, 4, "kavelo: cannot read none.json: No such file"},
        {"larger than 1 MiB", {"profile", "load", "-c", "1", "big.json"}, 4, "a camera profile is at most 1 MiB"},
        {"no JSON", {"profile", "load", "-c", "1", write("cut.json", ProfileText().substr(0, 100))}, 4,
         "kavelo: refused cut.json: no JSON document"},
        {"an array", {"profile", "load", "-c", "1", write("array.json", "[1, 2]")}, 4, "a camera profile is a JSON object"},
        {"without ProfileVersion", {"profile", "load", "-c", "1", write("partial.json", ProfileText("YUY2", 640, "ProfileVersion"))}, 4,
         "kavelo: refused partial.json: it is no camera profile (the library: "},
        {"a part of no name", {"profile", "activate", "-c", "1", "everything", "profile.json"}, 2, ""},
        {"another camera", {"profile", "load", "-c", "0", write("profile.json", ProfileText())}, 4,
         "is not one of the maker's cameras"},
        {"a format the camera lacks", {"profile", "activate", "-c", "1", "streaming", write("hd.json", ProfileText("YUY2", 1920))}, 1,
         "kavelo: cannot apply the streaming part of hd.json to 1 DRO Simulated (/dev/video1): the library: "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.message);
        EXPECT_EQ(mcu().word(kBrightness), 0x1000);
    }
}

// The key sets above must appear in docs/kavelo.md, along with the heading for profile show's
// JSON.
TEST(KaveloProfileDocs, EveryJsonKeyIsDocumented)
{
    EXPECT_THAT(kavelotest::UndocumentedKeys({&kFlagKeys, &kShowKeys, &kApplyKeys}), ::testing::IsEmpty());
    const std::string docs = kavelotest::Slurp(KAVELO_DOCS);
    EXPECT_THAT(docs, HasSubstr("kavelo profile show --json"));
}

}  // namespace kavelo_profile
}  // namespace
