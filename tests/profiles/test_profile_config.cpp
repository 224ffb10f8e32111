// JSON camera profiles: the schema check of a loaded text with its five error lines, the held
// profile across loads, and the activation of the capture format and the image settings on a
// camera that records the setters it is given.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "KvControlApi.h"
#include "harness/LogCapture.h"
#include "models/KvDROCamera.h"
#include "camera/ProfileConfig.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::Not;

// Builds the description the camera under test is constructed from: a USB interface, a fixed
// product name and video node, and a caller-chosen product id. The eHDR test passes 0x0821 for the
// case it traces as an eHDR product and the default 0x1234 for the other product.
cameraInfo UsbCamera(uint16_t productId)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_USB;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.productName = "DRO-AR0234";
    info.cardName = "Maker Camera";
    info.videoNode = "/dev/video0";
    info.vendorId = 0x2b03;
    info.productId = productId;
    return info;
}

// Packs one entry of a format list. The format arrives as a plain int so the tables can name codes
// directly; for example Format(320, 240, 15, 0) is the entry with format code 0 that the UYVY case
// must skip.
KvFormat Format(uint16_t width, uint16_t height, uint16_t rate, int format)
{
    KvFormat f;
    f.width = width;
    f.height = height;
    f.framerate = rate;
    f.format = static_cast<KV_IMAGE_FORMAT>(format);
    return f;
}

// A maker USB camera that is never opened: it records every ISP setter, the frame-rate setter and
// the format it is set to, and hands out a format list.
class ActivationCamera : public KvDROCamera {
public:
    // The base class takes the USB description. Nothing here opens a device, so only the
    // overridden methods below are reached.
    explicit ActivationCamera(uint16_t productId = 0x1234) : KvDROCamera(UsbCamera(productId)) {}

    // Every setter call appears here as text, in call order. Tests compare the whole vector, so
    // both the order and the number formatting fmt gives to a double (0.5, 2.2, -1) are part of
    // what is checked.
    std::vector<std::string> calls;
    // Copied out on each GetFormatList call. Tests fill it before activating streaming.
    std::vector<KvFormat> formats;
    // Return value of GetFormatList. The StreamingNeedsTheFormatList test sets it to -1 to show
    // that streaming stops before any SetFormat call.
    int listResult = 0;
    // SetFormat returns this value. A value such as 7 shows that ActivateProfileStreaming passes
    // SetFormat's result through unchanged.
    int setResult = 0;

    // Hands back the whole list even when listResult reports failure. This lets a test show that
    // the result code alone makes streaming fail.
    int GetFormatList(std::vector<KvFormat>& list) override
    {
        list = formats;
        return listResult;
    }
    // Records the chosen entry as "SetFormat(WxH@rate code)", so the tests can see which list
    // entry was picked, including its frame rate.
    int SetFormat(KvFormat f) override
    {
        return Call(fmt::format("SetFormat({}x{}@{} {})", f.width, f.height, f.framerate, static_cast<int>(f.format)),
                    setResult);
    }
    // fps is a uint8_t, and fmt prints it as a number. A profile MaxFPS of 30 is therefore
    // recorded as "SetMaxFPS(30)".
    int SetMaxFPS(uint8_t fps) override { return Call(fmt::format("SetMaxFPS({})", fps)); }
    int SetExposureMode(int v) override { return Call(fmt::format("SetExposureMode({})", v)); }
    int SetExposure(int v) override { return Call(fmt::format("SetExposure({})", v)); }
    int SetExposureMinimum(int v) override { return Call(fmt::format("SetExposureMinimum({})", v)); }
    int SetExposureMaximum(int v) override { return Call(fmt::format("SetExposureMaximum({})", v)); }
    int SetGain(int v) override { return Call(fmt::format("SetGain({})", v)); }
    int SetBacklightCompensation(double v) override { return Call(fmt::format("SetBacklightCompensation({})", v)); }
    int SetWhiteBalanceMode(int v) override { return Call(fmt::format("SetWhiteBalanceMode({})", v)); }
    int SetWhiteBalanceTemperature(int v) override { return Call(fmt::format("SetWhiteBalanceTemperature({})", v)); }
    int SetBrightness(double v) override { return Call(fmt::format("SetBrightness({})", v)); }
    int SetGamma(double v) override { return Call(fmt::format("SetGamma({})", v)); }
    int SetSaturation(double v) override { return Call(fmt::format("SetSaturation({})", v)); }
    int SetContrast(double v) override { return Call(fmt::format("SetContrast({})", v)); }
    int SetSharpness(double v) override { return Call(fmt::format("SetSharpness({})", v)); }
    int SetDenoise(double v) override { return Call(fmt::format("SetDenoise({})", v)); }
    int SetDigitalZoom(double v) override { return Call(fmt::format("SetDigitalZoom({})", v)); }
    int SetPan(double v) override { return Call(fmt::format("SetPan({})", v)); }
    int SetTilt(double v) override { return Call(fmt::format("SetTilt({})", v)); }
    int SetSpecialEffects(int v) override { return Call(fmt::format("SetSpecialEffects({})", v)); }
    int SetFlip(int v) override { return Call(fmt::format("SetFlip({})", v)); }
    int SetJPEGQuality(int v) override { return Call(fmt::format("SetJPEGQuality({})", v)); }
    int SetFlickMode(int v) override { return Call(fmt::format("SetFlickMode({})", v)); }
    int SetTriggerMode(int v) override { return Call(fmt::format("SetTriggerMode({})", v)); }
    int SeteHDRMode(int v) override { return Call(fmt::format("SeteHDRMode({})", v)); }
    int SeteHDRMinimum(int v) override { return Call(fmt::format("SeteHDRMinimum({})", v)); }
    int SeteHDRMaximum(int v) override { return Call(fmt::format("SeteHDRMaximum({})", v)); }
    int SeteHDRRatioMin(int v) override { return Call(fmt::format("SeteHDRRatioMin({})", v)); }
    int SeteHDRRatioMax(int v) override { return Call(fmt::format("SeteHDRRatioMax({})", v)); }
    int SeteHDRAtmWeight(double v) override { return Call(fmt::format("SeteHDRAtmWeight({})", v)); }
    int SeteHDRAtmMax(double v) override { return Call(fmt::format("SeteHDRAtmMax({})", v)); }

private:
    // Setters fail: activation goes on regardless.
    int Call(std::string call, int result = -1)
    {
        calls.push_back(std::move(call));
        return result;
    }
};

// The base profile used by every test. Its UVCProfiles and ISPProfiles carry different values for
// the same names (ExposureMode 0 against 1, Brightness 10 against 5), so a recorded call or UVC
// write shows which section was applied.
const char kProfile[] = R"({
  "ProfileName": "Day", "ProductName": "DRO-AR0234", "GenerateDate": "2026-01-01", "ControlMode": "ISP",
  "ProfileVersion": "2",
  "CameraProfile": {"Width": 1920, "Height": 1080, "Framerate": 30, "PixelFormat": "YUY2"},
  "UVCProfiles": {"ExposureTime": 400, "ExposureGain": 16, "ExposureMode": 0, "WhiteBalanceMode": 1,
                  "WhiteBalanceTemperature": 4600, "BacklightCompensation": 1, "Brightness": 10, "Contrast": 20,
                  "Saturation": 30, "Gamma": 120, "Sharpness": 3, "Zoom": 100, "Pan": 0, "Tilt": 0},
  "ISPProfiles": {"ExposureGain": 16, "ExposureMode": 1, "ExposureTime": 400, "ExposureMinTime": 100,
                  "ExposureMaxTime": 33000, "WhiteBalanceMode": 0, "WhiteBalanceTemperature": 4600,
                  "BacklightCompensation": 10, "Brightness": 5, "JpegQual": 90, "Contrast": -10, "Denoise": 0,
                  "SpecialEffectMode": 2, "FlipMode": 3, "FlickMode": 1, "Gamma": 22, "Saturation": 15,
                  "Sharpness": -5, "Zoom": 20, "Pan": 5, "Tilt": 3}
})";

// The setter calls expected from the base ISPProfiles, in the order of its members. Members sent
// to double setters appear at a tenth of their profile value: Brightness 5 becomes 0.5, Gamma 22
// becomes 2.2, Contrast -10 becomes -1 and Zoom 20 becomes 2. Integer members pass through
// unchanged, as Gain 16 and Exposure 400 do.
const std::vector<std::string> kIspCalls = {
    "SetGain(16)", "SetExposureMode(1)", "SetExposure(400)", "SetExposureMinimum(100)", "SetExposureMaximum(33000)",
    "SetWhiteBalanceMode(0)", "SetWhiteBalanceTemperature(4600)", "SetBacklightCompensation(1)", "SetBrightness(0.5)",
    "SetJPEGQuality(90)", "SetContrast(-1)", "SetDenoise(0)", "SetSpecialEffects(2)", "SetFlip(3)", "SetFlickMode(1)",
    "SetGamma(2.2)", "SetSaturation(1.5)", "SetSharpness(-0.5)", "SetDigitalZoom(2)", "SetPan(0.5)", "SetTilt(0.3)",
};

// The UVC property, value and automatic flag of each UVC write, in order, from the camera's log.
const std::vector<std::string> kUvcCalls = {
    "PropID: 14, Value: 400, Flag: 0", "PropID: 9, Value: 16, Flag: 0", "PropID: 7, Value: 4600, Flag: 1",
    "PropID: 8, Value: 1, Flag: 0",    "PropID: 0, Value: 10, Flag: 0", "PropID: 1, Value: 20, Flag: 0",
    "PropID: 3, Value: 30, Flag: 0",   "PropID: 5, Value: 120, Flag: 0", "PropID: 4, Value: 3, Flag: 0",
    "PropID: 13, Value: 100, Flag: 0", "PropID: 10, Value: 0, Flag: 0", "PropID: 11, Value: 0, Flag: 0",
};

// Keeps the text after the marker from each captured log message that contains it. The result
// follows log order, which is the order in which UVC writes were made.
std::vector<std::string> UvcWrites(const kvtest::LogCapture& log)
{
    const std::string marker = "SetUVCImageProcessing: ";
    std::vector<std::string> out;
    for (const auto& m : log.messages()) {
        const auto at = m.find(marker);
        if (at != std::string::npos)
            out.push_back(m.substr(at + marker.size()));
    }
    return out;
}

// The base profile with one change made through a JSON Pointer (an empty value removes).
std::string Edited(const char* pointer, const rapidjson::Value* value)
{
    // Every edit starts from a fresh parse of kProfile, so edits never build on each other.
    rapidjson::Document document;
    document.Parse(kProfile);
    if (value) {
        // The value belongs to another document's allocator. It is deep-copied into this
        // document's allocator before Set stores it, because it must live as long as this
        // document.
        rapidjson::Value copy(*value, document.GetAllocator());
        // Set builds any missing path, so "/Extra" or "/ISPProfiles/TriggerMode" add a member at
        // the end of its object, while an existing member keeps its place.
        rapidjson::Pointer(pointer).Set(document, copy);
    } else {
        rapidjson::Pointer(pointer).Erase(document);
    }
    // The Writer writes compact text with no spaces, such as "ISPProfiles":{. The escaped-zero
    // test relies on this when it searches for a section by its compact spelling.
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    return buffer.GetString();
}

// Parses the JSON fragment and uses it as the new value at the pointer. For example,
// With("/ISPProfiles/Zoom", "-7") yields the base profile with Zoom set to -7.
std::string With(const char* pointer, const char* json)
{
    rapidjson::Document value;
    value.Parse(json);
    return Edited(pointer, &value);
}

// Removes the member at the pointer, such as a required member, to make a profile the schema must
// refuse.
std::string Without(const char* pointer) { return Edited(pointer, nullptr); }

// The base profile text with `member` (name, colon, value) written first into the root, byte for byte.
std::string WithRootMember(const std::string& member) { return std::string(kProfile).insert(1, member + ","); }

// The five lines a refused text produces, in order. The pointer into the document appears in both
// the "Invalid document" and "Error at" lines.
std::vector<std::string> ValidationLines(const std::string& schema, const std::string& keyword,
                                         const std::string& document)
{
    return {"Validation of schema failed, here is why: ", "Invalid schema: " + schema, "Invalid keyword: " + keyword,
            "Invalid document: " + document, "Error at: " + document};
}

// Each case loads one text into a fresh camera. An accepted text must return 0, leave a held
// document and log nothing. A refused text must return -1, hold nothing and log exactly the five
// validation lines naming the schema path, the keyword and the document path.
TEST(ProfileSchema, TextsAreCheckedAgainstTheSchema)
{
    struct Case {
        const char* name;
        std::string text;
        std::string schema;  // empty: accepted
        std::string keyword;
        std::string document;
    };
    // 4294967296 is 2^32, one past the 32-bit unsigned range. The schema accepts it as an integer;
    // the activation tests show such values skipped later, when settings are applied.
    const std::string big = std::to_string(4294967296LL);
    // Texts that are not a JSON object at all (empty text, bad syntax, invalid UTF-8, a byte-order
    // mark, text after the root) are all reported at the root as "#" with keyword "type". A
    // missing or mistyped member is instead reported at its own schema path and document path.
    const Case cases[] = {
        {"the base profile, without any optional member", kProfile, "", "", ""},
        {"with serial number and UID", With("/SerialNumber", R"("S1")"), "", "", ""},
        {"with trigger mode", With("/ISPProfiles/TriggerMode", "2"), "", "", ""},
        {"with an unlisted root member", With("/Extra", R"({"a": [1, 2.5, "x"]})"), "", "", ""},
        {"with out-of-range integers", With("/ISPProfiles/Brightness", big.c_str()), "", "", ""},
        {"with a negative integer", With("/ISPProfiles/Zoom", "-7"), "", "", ""},
        {"empty text", "", "#", "type", "#"},
        {"not JSON", "profile", "#", "type", "#"},
        {"an array", "[]", "#", "type", "#"},
        {"trailing comma", std::string(kProfile).insert(std::string(kProfile).rfind('}'), ","), "#", "type", "#"},
        {"a comment", std::string("/* day */") + kProfile, "#", "type", "#"},
        {"text after the root", std::string(kProfile) + " x", "#", "type", "#"},
        // The text ends at its length: a zero byte is not its end.
        {"a zero byte and text after the root", std::string(kProfile) + std::string(1, '\0') + "x", "#", "type",
         "#"},
        {"a zero byte after the root", std::string(kProfile) + std::string(1, '\0'), "#", "type", "#"},
        {"white space after the root", std::string(kProfile) + " \n\t", "", "", ""},
        {"a byte-order mark before the root", std::string("\xEF\xBB\xBF") + kProfile, "#", "type", "#"},
        {"without ProfileVersion", Without("/ProfileVersion"), "#", "required", "#"},
        {"without UVCProfiles", Without("/UVCProfiles"), "#", "required", "#"},
        {"without PixelFormat", Without("/CameraProfile/PixelFormat"), "#/properties/CameraProfile", "required",
         "#/CameraProfile"},
        {"without Tilt in ISPProfiles", Without("/ISPProfiles/Tilt"), "#/properties/ISPProfiles", "required",
         "#/ISPProfiles"},
        {"without Zoom in UVCProfiles", Without("/UVCProfiles/Zoom"), "#/properties/UVCProfiles", "required",
         "#/UVCProfiles"},
        {"Width with a fraction", With("/CameraProfile/Width", "1920.0"),
         "#/properties/CameraProfile/properties/Width", "type", "#/CameraProfile/Width"},
        {"Width as text", With("/CameraProfile/Width", R"("1920")"), "#/properties/CameraProfile/properties/Width",
         "type", "#/CameraProfile/Width"},
        {"ControlMode as a number", With("/ControlMode", "1"), "#/properties/ControlMode", "type", "#/ControlMode"},
        {"SerialNumber as a number", With("/SerialNumber", "5"), "#/properties/SerialNumber", "type",
         "#/SerialNumber"},
        {"MaxFPS as text", With("/ISPProfiles/MaxFPS", R"("30")"), "#/properties/ISPProfiles/properties/MaxFPS",
         "type", "#/ISPProfiles/MaxFPS"},
        {"UVCProfiles as a list", With("/UVCProfiles", "[]"), "#/properties/UVCProfiles", "type", "#/UVCProfiles"},
        // Names and texts are strict UTF-8.
        {"a name of two- and four-byte characters", WithRootMember("\"Bel\xC3\xA9\xF0\x9F\x98\x80\": 1"), "", "", ""},
        {"an escaped surrogate pair", WithRootMember("\"\\uD83D\\uDE00\": 1"), "", "", ""},
        {"U+FFFF and U+10FFFF", WithRootMember("\"\xEF\xBF\xBF\xF4\x8F\xBF\xBF\": 1"), "", "", ""},
        {"a stray continuation byte in a name", WithRootMember("\"a\x80\": 1"), "#", "type", "#"},
        {"a byte that is never UTF-8", WithRootMember("\"a\xFF\": 1"), "#", "type", "#"},
        {"an overlong slash", WithRootMember("\"\xC0\xAF\": 1"), "#", "type", "#"},
        {"an overlong three-byte form", WithRootMember("\"\xE0\x80\xAF\": 1"), "#", "type", "#"},
        {"a surrogate half", WithRootMember("\"\xED\xA0\x80\": 1"), "#", "type", "#"},
        {"an escaped low surrogate alone", WithRootMember("\"\\uDC00\": 1"), "#", "type", "#"},
        {"above U+10FFFF", WithRootMember("\"\xF4\x90\x80\x80\": 1"), "#", "type", "#"},
        {"an overlong four-byte form of U+FFFF", WithRootMember("\"\xF0\x8F\xBF\xBF\": 1"), "#", "type", "#"},
        {"an overlong four-byte slash", WithRootMember("\"\xF0\x80\x80\xAF\": 1"), "#", "type", "#"},
        {"the lead byte F5", WithRootMember("\"\xF5\x80\x80\x80\": 1"), "#", "type", "#"},
        {"the lead byte F6", WithRootMember("\"\xF6\x90\x80\x80\": 1"), "#", "type", "#"},
        {"the lead byte F7 in a text", With("/ProfileName", "\"Day\xF7\xBF\xBF\xBF\""), "#", "type", "#"},
        {"a sequence cut by the quote", WithRootMember("\"\xE2\x82\": 1"), "#", "type", "#"},
        {"a sequence cut in a text", With("/ProfileName", "\"Day\xE2\x82\""), "#", "type", "#"},
        {"an overlong form in a nested name", With("/ISPProfiles/\xC1\x81", "1"), "#", "type", "#"},
    };
    // A new camera and log capture for each case keep one case's held document and log lines out
    // of the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActivationCamera camera;
        kvtest::LogCapture log;
        // The text is passed as a std::string, so its length, not the first zero byte, bounds it.
        // This is what the zero-byte cases depend on.
        const int result = camera.GetProfileConfig().LoadProfileConfig(c.text);
        if (c.schema.empty()) {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(camera.GetProfileConfig().HasDocument());
            EXPECT_THAT(log.messages(), IsEmpty());
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_FALSE(camera.GetProfileConfig().HasDocument());
            EXPECT_EQ(log.messages(), ValidationLines(c.schema, c.keyword, c.document));
        }
    }
}

// A text nested deeper than a profile can sensibly be is refused while it is read, with one line,
// whatever the depth (a megabyte of nesting returns as soon as the bound is passed); nesting up to
// the bound inside a member the schema does not name is still a valid profile.
TEST(ProfileSchema, DeeplyNestedTextsAreRefusedWhileRead)
{
    // 2^20 bytes, so the refused texts are far larger than the sixteen-level bound they pass.
    constexpr std::size_t kMegabyte = 1 << 20;
    // The single expected line. It replaces the five validation lines, so the depth refusal
    // happens while the text is read and before any schema check.
    const std::vector<std::string> refused = {"Profile text refused: nested deeper than 16 levels"};
    // Inserts a member named "Deep" holding depth nested empty arrays as the first member of the
    // root. With the root object as level 1, nestedMember(15) reaches level 16 and
    // nestedMember(16) reaches level 17.
    auto nestedMember = [](std::size_t depth) {
        std::string profile = kProfile;
        return profile.insert(1, "\"Deep\": " + std::string(depth, '[') + std::string(depth, ']') + ",");
    };
    // Repeats an unclosed object opener until the text is at least a megabyte. The text is never
    // closed, so only an early depth refusal can produce the single expected line.
    std::string deepObject;
    while (deepObject.size() < kMegabyte)
        deepObject += "{\"a\":";
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"1 MB of arrays", std::string(kMegabyte / 2, '[') + std::string(kMegabyte / 2, ']')},
        {"1 MB of unclosed arrays", std::string(kMegabyte, '[')},
        {"1 MB of objects in an unnamed member", std::string(kProfile).insert(1, "\"Deep\": " + deepObject)},
        {"one level past the bound", nestedMember(16)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActivationCamera camera;
        // A valid profile is loaded first so the test can then show that the refused text leaves
        // it held.
        ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(kProfile), 0);
        kvtest::LogCapture log;
        // The refusal itself returns -1 and logs exactly the one depth line.
        EXPECT_EQ(camera.GetProfileConfig().LoadProfileConfig(c.text), -1);
        EXPECT_EQ(log.messages(), refused);
        // The profile held before stays.
        camera.calls.clear();
        // Activation still succeeds with the earlier profile, and its Gain of 16 shows that
        // profile is the one applied.
        ASSERT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
        EXPECT_THAT(camera.calls, Contains("SetGain(16)"));
    }

    ActivationCamera camera;
    kvtest::LogCapture log;
    // Sixteen levels, counting the root, are within the bound, and the schema ignores the unnamed
    // "Deep" member, so the text loads silently.
    EXPECT_EQ(camera.GetProfileConfig().LoadProfileConfig(nestedMember(15)), 0);
    EXPECT_THAT(log.messages(), IsEmpty());
}

// Only open values count towards the bound: a value closes back to the depth it opened at, so
// nesting to the bound after the profile's own objects, and any number of values side by side,
// still load.
TEST(ProfileSchema, ClosedValuesDoNotCountTowardsTheDepth)
{
    // Appends the member just before the root's closing brace. At that point the profile's own
    // section objects are already closed.
    auto atTheEnd = [](const std::string& member) {
        std::string profile = kProfile;
        return profile.insert(profile.rfind('}'), ", " + member);
    };
    // Wrapping "1" fifteen times gives fifteen nested objects; under the root the innermost one
    // sits at level 16, the bound itself.
    std::string objects = "1";
    for (int level = 0; level < 15; ++level)  // the root is level 1, the deepest object level 16
        objects = "{\"a\": " + objects + "}";
    std::string siblingObjects;
    std::string siblingArrays;
    // Forty siblings, each only two levels deep. Had each closed value still counted, their total
    // would pass sixteen many times over.
    for (int i = 0; i < 40; ++i) {
        siblingObjects += (i ? ", " : "") + std::string("\"S") + std::to_string(i) + "\": {\"a\": {}}";
        siblingArrays += std::string(i ? ", " : "") + "[[]]";
    }
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"objects to the bound after the profile's own", atTheEnd("\"Deep\": " + objects)},
        {"arrays to the bound after the profile's own", atTheEnd("\"Deep\": " + std::string(15, '[') +
                                                                      std::string(15, ']'))},
        {"40 objects side by side", atTheEnd(siblingObjects)},
        {"40 arrays side by side", atTheEnd("\"List\": [" + siblingArrays + "]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ActivationCamera camera;
        kvtest::LogCapture log;
        // Loading succeeds only if depth falls back as values close.
        EXPECT_EQ(camera.GetProfileConfig().LoadProfileConfig(c.text), 0);
        EXPECT_THAT(log.messages(), IsEmpty());
    }
}

// Two refused loads in a row, one of them a syntactically valid profile missing a required ISP
// member, must leave the first profile held and usable.
TEST(ProfileSchema, AFailedLoadKeepsTheHeldProfile)
{
    ActivationCamera camera;
    ProfileConfig& holder = camera.GetProfileConfig();
    ASSERT_EQ(holder.LoadProfileConfig(kProfile), 0);
    // A text that is not an object, refused at the root.
    EXPECT_EQ(holder.LoadProfileConfig("[]"), -1);
    // Passes syntax but fails the schema on a missing required member.
    EXPECT_EQ(holder.LoadProfileConfig(Without("/ISPProfiles/Gamma")), -1);
    ASSERT_EQ(holder.ActivateProfileImageProcessing(), 0);
    EXPECT_THAT(camera.calls, Contains("SetGain(16)"));

    // A second valid profile replaces the first.
    camera.calls.clear();
    // A valid load replaces the held document. Activation then applies Gain 20, and no call with
    // the old value is left.
    ASSERT_EQ(holder.LoadProfileConfig(With("/ISPProfiles/ExposureGain", "20")), 0);
    ASSERT_EQ(holder.ActivateProfileImageProcessing(), 0);
    EXPECT_THAT(camera.calls, Contains("SetGain(20)"));
    EXPECT_THAT(camera.calls, Not(Contains("SetGain(16)")));
}

// Only ControlMode changes between cases. The result is 0 even when no section is applied, and the
// mode text is logged as given.
TEST(ProfileActivation, ControlModeChoosesTheSettings)
{
    struct Case {
        const char* mode;
        bool uvc;
        bool isp;
    };
    // As traced by the cases: "UVC+ISP" applies UVC alone, lower-case "uvc" and the empty string
    // apply nothing, and "Use the ISP" applies ISP. So the match is case-sensitive and not limited
    // to the whole value.
    const Case cases[] = {
        {"ISP", false, true}, {"UVC", true, false}, {"UVC+ISP", true, false},
        {"uvc", false, false}, {"", false, false}, {"Use the ISP", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        ActivationCamera camera;
        const std::string mode = "\"" + std::string(c.mode) + "\"";
        ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(With("/ControlMode", mode.c_str())), 0);
        kvtest::LogCapture log;
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
        // ISP settings reach the camera as setter calls, while UVC settings show up only as logged
        // writes, so each case checks both channels.
        EXPECT_EQ(camera.calls, c.isp ? kIspCalls : std::vector<std::string>{});
        EXPECT_EQ(UvcWrites(log), c.uvc ? kUvcCalls : std::vector<std::string>{});
        EXPECT_THAT(log.messages(), Contains("contorlMode: " + std::string(c.mode)));
    }
}

// Edits the parsed UVC profile directly to add names beyond the base set and a value too large for
// 32 bits.
TEST(ProfileActivation, UvcMembersByName)
{
    ActivationCamera camera;
    std::string profile = With("/ControlMode", R"("UVC")");
    rapidjson::Document document;
    document.Parse(profile.c_str());
    // A reference into the document's root, valid while the document lives. AddMember appends, so
    // Hue and Focus come after Tilt in document order.
    auto& uvc = document["UVCProfiles"];
    uvc.AddMember("Hue", 7, document.GetAllocator());
    uvc.AddMember("Focus", 3, document.GetAllocator());
    // 2^31 is one past the largest 32-bit signed value, so this Brightness is skipped with a
    // message instead of being written.
    uvc["Brightness"].SetInt64(2147483648LL);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(buffer.GetString()), 0);

    kvtest::LogCapture log;
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    std::vector<std::string> expected = kUvcCalls;
    expected.erase(expected.begin() + 4);  // Brightness does not fit 32 bits
    // Hue is known to the UVC name table and is written as property 2 at the end of the writes,
    // following its place in the document.
    expected.push_back("PropID: 2, Value: 7, Flag: 0");
    EXPECT_EQ(UvcWrites(log), expected);
    EXPECT_THAT(log.messages(), Contains("UVC profile Brightness is not a 32-bit integer, skipping"));
    // Focus has no UVC property, so it is logged and skipped, and activation still returns 0.
    EXPECT_THAT(log.messages(), Contains("UVC profile name is not found Focus"));
    EXPECT_THAT(log.messages(), Contains("uvc_profile name: WhiteBalanceTemperature, value: 4600"));
}

// Each case puts a MaxFPS member first in ISPProfiles and checks both the frame-rate call that
// comes before the usual calls and the one log line about MaxFPS.
TEST(ProfileActivation, MaxFPS)
{
    struct Case {
        const char* value;
        std::vector<std::string> first;  // the calls before the rest of the members
        std::string message;             // empty: none about MaxFPS
    };
    // Values 1 to 255 are applied and logged. 256 and 300 are logged as out of range. 0 and -4
    // yield neither a call nor any line naming MaxFPS.
    const Case cases[] = {
        {"30", {"SetMaxFPS(30)"}, "Setting MaxFPS to: 30"},
        {"1", {"SetMaxFPS(1)"}, "Setting MaxFPS to: 1"},
        {"255", {"SetMaxFPS(255)"}, "Setting MaxFPS to: 255"},
        {"0", {}, ""},
        {"-4", {}, ""},
        {"256", {}, "MaxFPS value 256 is out of valid range (1-255), skipping"},
        {"300", {}, "MaxFPS value 300 is out of valid range (1-255), skipping"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ActivationCamera camera;
        // MaxFPS first in document order.
        std::string profile = kProfile;
        // The searched text includes ExposureMode 1, which only ISPProfiles has (UVCProfiles has
        // ExposureMode 0), so the insertion lands in the ISP section of the raw, spaced kProfile.
        profile.insert(profile.find("\"ExposureGain\": 16, \"ExposureMode\": 1"),
                       std::string("\"MaxFPS\": ") + c.value + ", ");
        ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(profile), 0);
        kvtest::LogCapture log;
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
        std::vector<std::string> expected = c.first;
        expected.insert(expected.end(), kIspCalls.begin(), kIspCalls.end());
        EXPECT_EQ(camera.calls, expected);
        // Only log lines naming MaxFPS are kept, so other activation messages do not affect the
        // comparison.
        std::vector<std::string> aboutMaxFPS;
        for (const auto& m : log.messages()) {
            if (m.find("MaxFPS") != std::string::npos)
                aboutMaxFPS.push_back(m);
        }
        if (c.message.empty())
            EXPECT_THAT(aboutMaxFPS, IsEmpty());
        else
            EXPECT_THAT(aboutMaxFPS, ElementsAre(c.message));
    }
}

// Adds the seven eHDR members at the end of ISPProfiles and applies the same profile to a product
// the test treats as supporting eHDR and to one it treats as not supporting it.
TEST(ProfileActivation, EhdrMembersNeedEhdrSupport)
{
    rapidjson::Document document;
    document.Parse(kProfile);
    auto& isp = document["ISPProfiles"];
    auto& a = document.GetAllocator();
    isp.AddMember("eHDRMode", 1, a).AddMember("eHDRExposureMinNumber", 2, a).AddMember("eHDRExposureMaxNumber", 3, a);
    isp.AddMember("eHDRRatioMin", 4, a).AddMember("eHDRRatioMax", 8, a).AddMember("eHDRAtmWeight", 10, a);
    isp.AddMember("eHDRAtmMax", 25, a);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);
    // Expected after the base ISP calls, in document order. AtmWeight 10 is expected as 0.4 and
    // AtmMax 25 as 2.5.
    const std::vector<std::string> ehdr = {"SeteHDRMode(1)",     "SeteHDRMinimum(2)",    "SeteHDRMaximum(3)",
                                           "SeteHDRRatioMin(4)", "SeteHDRRatioMax(8)",   "SeteHDRAtmWeight(0.4)",
                                           "SeteHDRAtmMax(2.5)"};
    const std::vector<std::string> names = {"eHDRMode",     "eHDRExposureMinNumber", "eHDRExposureMaxNumber",
                                            "eHDRRatioMin", "eHDRRatioMax",          "eHDRAtmWeight",
                                            "eHDRAtmMax"};
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "eHDR product" : "other product");
        // Only the product id changes between the two passes, so it alone decides whether the eHDR
        // setters are called.
        ActivationCamera camera(supported ? 0x0821 : 0x1234);
        ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(buffer.GetString()), 0);
        kvtest::LogCapture log;
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
        std::vector<std::string> expected = kIspCalls;
        if (supported)
            expected.insert(expected.end(), ehdr.begin(), ehdr.end());
        EXPECT_EQ(camera.calls, expected);
        // On the unsupported product, each of the seven members gets its own skip line and no
        // setter call.
        for (const auto& name : names) {
            const std::string skipped = "Skipping EHDR profile " + name + ": EHDR not supported on this device";
            if (supported)
                EXPECT_THAT(log.messages(), Not(Contains(skipped)));
            else
                EXPECT_THAT(log.messages(), Contains(skipped));
        }
    }
}

// Sends names of each kind through ISP activation: one outside the table (FlashMode), a wrong-case
// name (brightness), an over-wide integer (Zoom), a non-integer eHDR value (2.5), and TriggerMode,
// which the table does know.
TEST(ProfileActivation, IspMembersByName)
{
    rapidjson::Document document;
    document.Parse(kProfile);
    auto& isp = document["ISPProfiles"];
    auto& a = document.GetAllocator();
    isp.AddMember("TriggerMode", 2, a).AddMember("FlashMode", 1, a).AddMember("brightness", 3, a);
    // 4294967306 is 2^32 + 10. Its low 32 bits would equal a valid 10, so the test shows the value
    // is refused rather than cut down to 32 bits.
    isp["Zoom"].SetInt64(4294967306LL);
    // A double fails the 32-bit integer check even for a member the table knows and on an eHDR
    // product, so no SeteHDRAtmMax call appears.
    isp.AddMember("eHDRAtmMax", 2.5, a);
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    document.Accept(writer);

    ActivationCamera camera(0x0821);
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(buffer.GetString()), 0);
    kvtest::LogCapture log;
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
    std::vector<std::string> expected = kIspCalls;
    // Only the Zoom call is removed from the base list. TriggerMode, added after the other
    // members, is applied last.
    expected.erase(std::find(expected.begin(), expected.end(), "SetDigitalZoom(2)"));
    expected.push_back("SetTriggerMode(2)");
    EXPECT_EQ(camera.calls, expected);
    EXPECT_THAT(log.messages(), Contains("ISP profile name is not found FlashMode"));
    EXPECT_THAT(log.messages(), Contains("ISP profile name is not found brightness"));
    EXPECT_THAT(log.messages(), Contains("ISP profile Zoom is not a 32-bit integer, skipping"));
    EXPECT_THAT(log.messages(), Contains("ISP profile eHDRAtmMax is not a 32-bit integer, skipping"));
    EXPECT_THAT(log.messages(), Contains("isp_profile name: Gamma, value: 22"));
}

// An escaped zero is part of a name or text, not its end: "Gamma\u0000x" is a member the schema
// does not name and no property, "YUY2\u0000junk" no format.
TEST(ProfileActivation, AnEscapedZeroDoesNotCutATextShort)
{
    // The escaped zero is kept inside the name. Read as "Gamma", it would add an extra Gamma call
    // or UVC write and break the exact comparisons below.
    const std::string member = R"("Gamma\u0000x": 30, )";
    for (const char* mode : {"ISP", "UVC"}) {
        SCOPED_TRACE(mode);
        std::string profile = With("/ControlMode", (std::string("\"") + mode + "\"").c_str());
        // The compact spelling written by With, so the search and insertion put the member first
        // in that mode's section.
        const std::string section = std::string("\"") + mode + "Profiles\":{";
        ASSERT_NE(profile.find(section), std::string::npos);
        profile.insert(profile.find(section) + section.size(), member);
        ActivationCamera camera;
        ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(profile), 0);
        kvtest::LogCapture log;
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), 0);
        // The calls equal the base list exactly, so the member with the embedded zero caused no
        // setter call.
        EXPECT_EQ(camera.calls, std::string(mode) == "ISP" ? kIspCalls : std::vector<std::string>{});
        EXPECT_EQ(UvcWrites(log), std::string(mode) == "UVC" ? kUvcCalls : std::vector<std::string>{});
    }

    ActivationCamera camera;
    // The list holds the profile's exact size, rate and YUY2 entry. The only reason no format
    // matches is the pixel format text with the zero in it.
    camera.formats = {Format(1920, 1080, 30, 1)};
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(With("/CameraProfile/PixelFormat", R"("YUY2\u0000junk")")),
              0);
    kvtest::LogCapture log;
    // No match returns -1 without calling SetFormat.
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), -1);
    EXPECT_THAT(camera.calls, IsEmpty());
    EXPECT_THAT(log.messages(), Contains("Format is not found"));
}

// No document has been loaded, so both activation entry points must return -1, each logging one
// error, and call nothing on the camera.
TEST(ProfileActivation, WithoutAProfileOrItsMembers)
{
    ActivationCamera camera;
    // Capturing at error level keeps only error lines, so exactly the two expected lines must
    // appear.
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileImageProcessing(), -1);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), -1);
    EXPECT_THAT(log.messages(),
                ElementsAre("Document holder is not initialized", "Document holder is not initialized"));
    EXPECT_THAT(camera.calls, IsEmpty());
}

// The profile's Framerate stays 30 throughout, yet the first case picks the 60 fps entry. A match
// is the first list entry with the same width, height and format code, and the frame rate is not
// compared.
TEST(ProfileActivation, StreamingPicksTheFirstExactMatch)
{
    struct Case {
        const char* name;
        uint16_t width, height;
        const char* pixelFormat;
        int result;
        std::vector<std::string> calls;
    };
    // Pixel format names are compared case-sensitively: "nv12" and "BGRX" find nothing, while
    // "NV12" and "BGRx" pick codes 3 and 6.
    const Case cases[] = {
        {"first of two rates", 1920, 1080, "YUY2", 7, {"SetFormat(1920x1080@60 1)"}},
        {"NV12", 1280, 720, "NV12", 7, {"SetFormat(1280x720@30 3)"}},
        {"nv12 in lower case", 1280, 720, "nv12", -1, {}},
        {"BGRx", 640, 480, "BGRx", 7, {"SetFormat(640x480@30 6)"}},
        {"BGRX", 640, 480, "BGRX", -1, {}},
        {"UYVY skips the entry of no format", 320, 240, "UYVY", 7, {"SetFormat(320x240@10 2)"}},
        {"UYVY never picks YUY2", 1920, 1080, "UYVY", -1, {}},
        {"UYVY names formats above 9", 800, 600, "UYVY", 7, {"SetFormat(800x600@5 12)"}},
        {"wrong size", 1920, 1081, "YUY2", -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ActivationCamera camera;
        // 7 is not 0, so each case can see that streaming returns SetFormat's own result.
        camera.setResult = 7;
        camera.formats = {Format(1920, 1080, 60, 1), Format(1920, 1080, 30, 1), Format(1280, 720, 30, 3),
                          Format(640, 480, 30, 6),   Format(320, 240, 15, 0),   Format(320, 240, 10, 2),
                          Format(800, 600, 5, 12)};
        // With sets Width. Height and PixelFormat are then changed on a reparsed copy, so all
        // three come from the case.
        std::string profile = With("/CameraProfile/Width", std::to_string(c.width).c_str());
        rapidjson::Document document;
        document.Parse(profile.c_str());
        document["CameraProfile"]["Height"].SetInt(c.height);
        // StringRef stores a pointer without copying. The case's string literal outlives this
        // document, which is written out before the loop ends.
        document["CameraProfile"]["PixelFormat"].SetString(rapidjson::StringRef(c.pixelFormat));
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(buffer.GetString()), 0);
        kvtest::LogCapture log;
        // The profile's width, height and format are logged before the search, so the line appears
        // in matching and non-matching cases alike.
        EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), c.result);
        EXPECT_EQ(camera.calls, c.calls);
        EXPECT_THAT(log.messages(), Contains(fmt::format("osp profile width: {}, height: {}, format: {}", c.width,
                                                         c.height, c.pixelFormat)));
        if (c.result == -1) {
            EXPECT_THAT(log.messages(), Contains("Format is not found"));
        }
    }
}

// A list that matches the profile is still not used when GetFormatList reports failure. Only the
// failure line is logged, and SetFormat is never called.
TEST(ProfileActivation, StreamingNeedsTheFormatList)
{
    ActivationCamera camera;
    camera.listResult = -1;
    camera.formats = {Format(1920, 1080, 30, 1)};
    ASSERT_EQ(camera.GetProfileConfig().LoadProfileConfig(kProfile), 0);
    kvtest::LogCapture log(KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(camera.GetProfileConfig().ActivateProfileStreaming(), -1);
    EXPECT_THAT(log.messages(), ElementsAre("Get format list failed"));
    EXPECT_THAT(camera.calls, IsEmpty());
}

// The Kv entry points operate on the camera's own profile holder. A profile loaded through
// KvLoadProfileConfig is what the two activations then apply: the format first, then the ISP
// calls.
TEST(ProfileActivation, PublicFunctionsUseTheCamerasHolder)
{
    auto camera = std::make_shared<ActivationCamera>();
    camera->formats = {Format(1920, 1080, 30, 1)};
    camera->setResult = 0;
    EXPECT_EQ(KvLoadProfileConfig(camera, kProfile), 0);
    EXPECT_EQ(KvActivateProfileStreaming(camera), 0);
    EXPECT_EQ(KvActivateProfileImageProcessing(camera), 0);
    std::vector<std::string> expected = {"SetFormat(1920x1080@30 1)"};
    expected.insert(expected.end(), kIspCalls.begin(), kIspCalls.end());
    EXPECT_EQ(camera->calls, expected);
    // An empty object lacks the required members, so the public load returns -1 just as a direct
    // load would.
    EXPECT_EQ(KvLoadProfileConfig(camera, "{}"), -1);
}

// Name lookups are exact and case-sensitive. Any name not in a table maps to that table's PROP_MAX
// end marker, which activation treats as "not found".
TEST(ProfileActivation, NameTables)
{
    EXPECT_EQ(ProfileConfig::ProfileNameToISPProperty("JpegQual"), ISP_IMAGE_JPEG_QUALITY);
    EXPECT_EQ(ProfileConfig::ProfileNameToISPProperty("eHDRAtmMax"), ISP_EHDR_ATM_MAX);
    EXPECT_EQ(ProfileConfig::ProfileNameToISPProperty("FlashMode"), ISP_IMAGE_PROP_MAX);
    EXPECT_EQ(ProfileConfig::ProfileNameToISPProperty("brightness"), ISP_IMAGE_PROP_MAX);
    EXPECT_EQ(ProfileConfig::ProfileNameToUVCProperty("ExposureTime"), UVC_IMAGE_EXPOSURE);
    EXPECT_EQ(ProfileConfig::ProfileNameToUVCProperty("WhiteBalanceTemperature"), UVC_IMAGE_WHITEBALANCE);
    EXPECT_EQ(ProfileConfig::ProfileNameToUVCProperty("WhiteBalanceMode"), UVC_IMAGE_PROP_MAX);
    EXPECT_EQ(ProfileConfig::ProfileNameToUVCProperty("Focus"), UVC_IMAGE_PROP_MAX);
}

}  // namespace
