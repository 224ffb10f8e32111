// What kavelo's control commands show and write beyond the bare numbers: the labels of the values
// that name states, the units, set's judgement of a whole assignment list before it writes, the
// camera's defaults (set NAME=default, controls reset), and controls and info answering for every
// camera when no camera is chosen. On the simulated machine: the UVC camera at index 0, the
// maker's "DRO Simulated" at 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera/ControlLabels.h"
#include "KaveloSDK.h"
#include "KaveloTestbed.h"

namespace {
namespace kavelo_control_labels {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Parse;

// The MCU register of the maker's Saturation control.
constexpr std::uint32_t kSaturation = 0x314A;

// Fixture on the two-camera simulated machine whose helpers run kavelo as a child process and read
// its answers back: ok checks the exit status, readings snapshots a camera's controls, and control
// picks one control out of get's JSON.
class KaveloControlLabels : public kavelotest::KaveloTestbed {
protected:
    KaveloControlLabels() : KaveloTestbed(Machine::TwoCameras, true) {}

    // Runs kavelo and expects status 0.
    kavelotest::RunResult ok(const std::vector<std::string>& arguments)
    {
        // The failure is an EXPECT, not an ASSERT, so the test goes on and the caller can still
        // compare the output of a refused run.
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << ": " << result.err;
        return result;
    }

    // The controls of `kavelo controls -c CAMERA --json` by name: value and read-only state.
    std::map<std::string, std::string> readings(const std::string& camera)
    {
        // Each entry is the value and, for a read-only control, " ro" after it: a read-only
        // Exposure_Time at 33333 reads "33333 ro". Comparing two whole maps therefore catches a
        // change of value and a change of writability alike.
        std::map<std::string, std::string> byName;
        const auto document = Parse(ok({"controls", "-c", camera, "--json"}).out);
        // Guards the member lookups below, so output that is not the expected object yields an
        // empty map.
        if (!document.IsObject() || !document.HasMember("controls"))
            return byName;
        for (const auto& c : document["controls"].GetArray())
            byName[c["name"].GetString()] = std::to_string(c["value"].GetInt64()) + (c["read_only"].GetBool() ? " ro" : "");
        return byName;
    }

    // One control of `kavelo get -c CAMERA NAME --json`.
    rapidjson::Document control(const std::string& camera, const std::string& name)
    {
        // get is asked for one name, so any answer other than a single control leaves `one` a null
        // document; callers assert IsObject on it.
        rapidjson::Document document = Parse(ok({"get", "-c", camera, name, "--json"}).out);
        rapidjson::Document one;
        if (document.IsObject() && document.HasMember("controls") && document["controls"].Size() == 1)
            one.CopyFrom(document["controls"][0], one.GetAllocator());
        return one;
    }
};

std::string TextOrNull(const rapidjson::Value& value)
{
    // A JSON string gives its text, JSON null gives "null", and any other type gives "<not a
    // text>", so a wrong type fails the comparison readably instead of failing in GetString.
    return value.IsString() ? value.GetString() : value.IsNull() ? "null" : "<not a text>";
}

// ---- labels and units ------------------------------------------------------------------------

struct LabelRow {
    std::string camera;
    std::string assignment;  // NAME=VALUE
    std::string line;        // what get prints
    std::string label;       // the JSON label, "null" for none
};

TEST_F(KaveloControlLabels, ValuesThatNameAStateShowTheirLabelInGetSetAndJson)
{
    // Rows run in order against the same cameras and their writes persist. Camera 1's last rows
    // leave Exposure_Mode at 1, Flip_Mode at 1 and Brightness at 5, which the several-controls get
    // and the table checks after the loop rely on.
    const LabelRow rows[] = {
        {"1", "Exposure_Mode=0", "Exposure_Mode: 0 (manual)", "manual"},
        {"1", "Exposure_Mode=2", "Exposure_Mode: 2 (automatic gain)", "automatic gain"},
        {"1", "Exposure_Mode=1", "Exposure_Mode: 1 (automatic)", "automatic"},
        {"1", "White_Balance_Mode=0", "White_Balance_Mode: 0 (manual temperature)", "manual temperature"},
        {"1", "Flick_Mode=2", "Flick_Mode: 2 (60 Hz)", "60 Hz"},
        {"1", "Special_Effect=3", "Special_Effect: 3 (negative)", "negative"},
        {"1", "Flip_Mode=1", "Flip_Mode: 1 (horizontal mirror)", "horizontal mirror"},
        {"1", "Trigger_mode=2", "Trigger_mode: 2 (periodic)", "periodic"},
        {"1", "uvc.Exposure_Auto=0", "uvc.Exposure_Auto: 0 (manual)", "manual"},
        {"0", "White_Balance_Auto=0", "White_Balance_Auto: 0 (manual)", "manual"},
        {"0", "White_Balance_Auto=1", "White_Balance_Auto: 1 (automatic)", "automatic"},
        // Values that name no state print as ever.
        {"1", "Brightness=5", "Brightness: 5", "null"},
        {"1", "Throughput=300", "Throughput: 300", "null"},
        {"0", "Brightness=3", "Brightness: 3", "null"},
    };
    for (const LabelRow& row : rows) {
        SCOPED_TRACE(row.assignment);
        // The name is the text before '='; "uvc.Exposure_Auto=0" gives "uvc.Exposure_Auto".
        const std::string name = row.assignment.substr(0, row.assignment.find('='));
        // set answers with the same line get prints, label included, so both are compared to
        // row.line.
        EXPECT_EQ(ok({"set", "-c", row.camera, row.assignment}).out, row.line + "\n");
        EXPECT_EQ(ok({"get", "-c", row.camera, name}).out, row.line + "\n");
        const auto json = control(row.camera, name);
        ASSERT_TRUE(json.IsObject());
        EXPECT_EQ(TextOrNull(json["label"]), row.label);
    }
    // Several controls at once, each with its own.
    EXPECT_EQ(ok({"get", "-c", "1", "Flip_Mode", "Brightness", "Exposure_Mode"}).out,
              "Flip_Mode: 1 (horizontal mirror)\nBrightness: 5\nExposure_Mode: 1 (automatic)\n");
    // The table shows the label in its value column, beside the number.
    const std::string table = ok({"controls", "-c", "1"}).out;
    // The leading newline pins the name to the start of a line, and the padding puts the value in
    // a fixed column.
    EXPECT_THAT(table, HasSubstr("\nExposure_Mode              1 (automatic)"));
    // The trailing space shows the value is exactly 5 with nothing beside it: no longer number and
    // no label.
    EXPECT_THAT(table, HasSubstr("\nBrightness                 5 "));
}

TEST_F(KaveloControlLabels, EveryControlObjectHasTheSameKeysAndTheUnitsTheLibraryKnows)
{
    // Expected unit per control name, "null" where the JSON unit is null. A name is checked only
    // on the cameras whose controls include it.
    const std::map<std::string, std::string> units = {
        {"Exposure_Time", "µs"},          {"Exposure_Min_Time", "µs"}, {"Exposure_Max_Time", "µs"},
        {"White_Balance_Temperature", "K"}, {"Max_FPS", "fps"},         {"Brightness", "null"},
        {"Exposure_Mode", "null"},         {"Throughput", "null"},      {"uvc.Exposure", "null"}};
    for (const char* camera : {"0", "1"}) {
        const auto document = Parse(ok({"controls", "-c", camera, "--json"}).out);
        // The key set of every control object; a single distinct set means every object of the
        // camera has the same keys.
        std::set<std::set<std::string>> shapes;
        for (const auto& c : document["controls"].GetArray()) {
            shapes.insert(kavelotest::Keys(c));
            const std::string name = c["name"].GetString();
            if (units.count(name)) {
                EXPECT_EQ(TextOrNull(c["unit"]), units.at(name)) << name;
            }
        }
        EXPECT_EQ(shapes.size(), 1u) << "camera " << camera << ": one shape of control object";
        // The one shape must include "label" and "unit", even for controls whose label or unit is
        // null.
        EXPECT_TRUE(shapes.begin()->count("label") && shapes.begin()->count("unit"));
    }
}

// The table of labels on its own: a value it does not name, and a control of another kind that
// shares the property's number, have no label.
TEST(KaveloControlLabelTable, ValuesOutsideTheTableAndOtherKindsHaveNoLabel)
{
    using kavelo::Control;
    // Builds a Control with only kind and property set and every other member left at its default.
    const auto make = [](Control::Kind kind, int property) {
        Control control;
        control.kind = kind;
        control.property = property;
        return control;
    };
    // described is what Describe gives: "N (label)" when a label exists, otherwise the bare
    // number.
    const struct {
        Control control;
        int64_t value;
        std::optional<std::string> label;
        std::string described;
    } rows[] = {
        {make(Control::Kind::Isp, ISP_IMAGE_FLICK_MODE), 3, "automatic", "3 (automatic)"},
        {make(Control::Kind::Isp, ISP_IMAGE_FLICK_MODE), 4, std::nullopt, "4"},
        {make(Control::Kind::Isp, ISP_IMAGE_EXPOSURE_MODE), -1, std::nullopt, "-1"},
        {make(Control::Kind::Isp, ISP_IMAGE_EHDR_MODE), 0, "on", "0 (on)"},
        {make(Control::Kind::Isp, ISP_IMAGE_BRIGHTNESS), 0, std::nullopt, "0"},
        {make(Control::Kind::Uvc, ISP_IMAGE_EXPOSURE_MODE), 1, std::nullopt, "1"},
        {make(Control::Kind::UvcAutomatic, UVC_IMAGE_EXPOSURE), 2, std::nullopt, "2"},
        {make(Control::Kind::Throughput, ISP_IMAGE_EXPOSURE_MODE), 0, std::nullopt, "0"},
    };
    for (const auto& row : rows) {
        // Kind is traced as its integer, since the enum has no printer of its own.
        SCOPED_TRACE(std::to_string(static_cast<int>(row.control.kind)) + "/" + std::to_string(row.control.property) +
                     "=" + std::to_string(row.value));
        EXPECT_EQ(kavelo::ControlLabels::Label(row.control, row.value), row.label);
        EXPECT_EQ(kavelo::ControlLabels::Describe(row.control, row.value), row.described);
    }
    // Unit also depends on the kind: the Uvc kind with the ISP exposure-time property has none,
    // while the ISP Exposure_Time shows µs.
    EXPECT_EQ(kavelo::ControlLabels::Unit(make(Control::Kind::Uvc, ISP_IMAGE_EXPOSURE_TIME)), std::nullopt);
}

TEST_F(KaveloControlLabels, SavedFilesHoldNumbersOnlyAndLoadBack)
{
    // Exposure_Mode=0 and Flip_Mode=3 are values that carry labels, so the saved file could show
    // label text if it held any.
    ok({"set", "-c", "1", "Exposure_Mode=0", "Flip_Mode=3"});
    const std::string path = file("dro.json");
    ok({"controls", "save", "-c", "1", path});
    const std::string text = kavelotest::Slurp(path);
    EXPECT_THAT(text, Not(HasSubstr("label")));
    EXPECT_THAT(text, Not(HasSubstr("manual")));
    // The saved file's "controls" is an object keyed by control name, unlike the array --json
    // prints.
    EXPECT_EQ(Parse(text)["controls"]["Flip_Mode"].GetInt(), 3);
    // Other values are written in between, so the get below shows what load wrote back.
    ok({"set", "-c", "1", "Exposure_Mode=1", "Flip_Mode=0"});
    ok({"controls", "load", "-c", "1", path});
    EXPECT_EQ(ok({"get", "-c", "1", "Flip_Mode", "Exposure_Mode"}).out,
              "Flip_Mode: 3 (rotated 180 degrees)\nExposure_Mode: 0 (manual)\n");
}

// ---- set judged whole before any write ---------------------------------------------------------

struct JudgedRow {
    const char* name;
    std::string camera;
    // Assignments set, and required to succeed, before the judged list, to put the camera in a
    // known mode.
    std::vector<std::string> before;  // set first, on their own
    std::vector<std::string> assignments;
    // The exit status kavelo must return for the refused list.
    int status;
    std::string error;
};

TEST_F(KaveloControlLabels, SetRefusesAListThatLeavesAControlReadOnlyBeforeWritingAny)
{
    // Each list is refused whole, with exit 4, before any of it is written. The message says
    // whether the governing mode comes from an earlier assignment in the list or from the camera
    // as it is now. In TimeAfterTheModeSetsAutomatic, Exposure_Mode=1 would make Exposure_Time
    // read-only, so Brightness=3, written first in the list, is not written either. In
    // TheLastModeBeforeItCounts the mode nearest before Exposure_Time, 1, decides.
    const JudgedRow rows[] = {
        {"TimeAfterTheModeSetsAutomatic", "1", {"Exposure_Mode=0"}, {"Brightness=3", "Exposure_Mode=1", "Exposure_Time=100"}, 4,
         "Exposure_Time is read-only while Exposure_Mode is 1, which an assignment before it sets; nothing was written"},
        {"TimeBeforeTheModeIsSet", "1", {"Exposure_Mode=1"}, {"Brightness=3", "Exposure_Time=100", "Exposure_Mode=0"}, 4,
         "Exposure_Time is read-only while Exposure_Mode is 1, as the camera has it now; nothing was written"},
        {"GainUnderAutomaticGain", "1", {"Exposure_Mode=0"}, {"Exposure_Mode=2", "Exposure_Gain=3"}, 4,
         "Exposure_Gain is read-only while Exposure_Mode is 2, which an assignment before it sets"},
        {"TheLastModeBeforeItCounts", "1", {}, {"Exposure_Mode=0", "Exposure_Mode=1", "Exposure_Time=100"}, 4,
         "Exposure_Time is read-only while Exposure_Mode is 1, which an assignment before it sets"},
        {"LimitsUnderManualExposure", "1", {}, {"Contrast=2", "Exposure_Mode=0", "Exposure_Min_Time=10"}, 4,
         "Exposure_Min_Time is read-only while Exposure_Mode is 0, which an assignment before it sets"},
        {"UvcValueUnderItsAutomaticMode", "0", {"White_Balance_Auto=0"}, {"White_Balance_Auto=1", "White_Balance=3000"}, 4,
         "White_Balance is read-only while White_Balance_Auto is 1, which an assignment before it sets"},
        {"RangeOfALaterValue", "1", {}, {"Exposure_Mode=0", "Brightness=11"}, 4, "Brightness takes -10 to 10"},
        {"DefaultOfALaterValueWithoutOne", "1", {}, {"Exposure_Mode=0", "Max_FPS=default"}, 4,
         "Max_FPS has no default this camera gives"},
    };
    for (const JudgedRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (!row.before.empty()) {
            std::vector<std::string> first = {"set", "-c", row.camera};
            first.insert(first.end(), row.before.begin(), row.before.end());
            ok(first);
        }
        // The snapshot is taken after the before step, so the comparison below sees only what the
        // refused list changed.
        const auto held = readings(row.camera);
        std::vector<std::string> arguments = {"set", "-c", row.camera};
        arguments.insert(arguments.end(), row.assignments.begin(), row.assignments.end());
        kavelotest::ExpectRefused(kavelo(arguments), row.status, row.error);
        EXPECT_EQ(readings(row.camera), held) << "nothing is written";
    }
    // The same list in an order that keeps every control writable when its turn comes is set.
    EXPECT_EQ(ok({"set", "-c", "1", "Exposure_Mode=0", "Exposure_Time=100", "Exposure_Mode=1"}).out,
              "Exposure_Mode: 0 (manual)\nExposure_Time: 100\nExposure_Mode: 1 (automatic)\n");
}

// ---- defaults ----------------------------------------------------------------------------------

TEST_F(KaveloControlLabels, SetDefaultWritesTheDefaultTheCameraGives)
{
    // Each row first moves the controls off their defaults so writing "default" changes them
    // visibly. Names match regardless of case and with '-' for '_': "gamma" and "JPEG-QUALITY" are
    // answered as Gamma and JPEG_Quality. In the last row, Exposure_Mode=0 earlier in the same
    // list makes Exposure_Time and Exposure_Gain writable for their defaults.
    const struct {
        std::vector<std::string> before;
        std::vector<std::string> assignments;
        std::string answer;
    } rows[] = {
        {{"Saturation=20"}, {"Saturation=default"}, "Saturation: 10\n"},
        {{"Gamma=30", "JPEG_Quality=9"}, {"gamma=default", "JPEG-QUALITY=default"}, "Gamma: 22\nJPEG_Quality: 233\n"},
        {{"Exposure_Mode=0"}, {"Exposure_Mode=default"}, "Exposure_Mode: 1 (automatic)\n"},
        {{"Exposure_Mode=1"}, {"Exposure_Mode=0", "Exposure_Time=default", "Exposure_Gain=default"},
         "Exposure_Mode: 0 (manual)\nExposure_Time: 33333\nExposure_Gain: 1\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.assignments));
        std::vector<std::string> first = {"set", "-c", "1"};
        first.insert(first.end(), row.before.begin(), row.before.end());
        ok(first);
        std::vector<std::string> arguments = {"set", "-c", "1"};
        arguments.insert(arguments.end(), row.assignments.begin(), row.assignments.end());
        EXPECT_EQ(ok(arguments).out, row.answer);
    }
    // Exit 4 where the camera gives no default or the control is read-only; exit 2 where the value
    // is neither a whole number nor exactly the lower-case word "default".
    const kavelotest::Refusal refusals[] = {
        {"NoDefault", {"set", "-c", "1", "Throughput=default"}, 4, "Throughput has no default this camera gives"},
        {"NoDefaultOfAnAutomaticMode", {"set", "-c", "0", "Exposure_Auto=default"}, 4, "Exposure_Auto has no default"},
        {"TheWordIsLowerCase", {"set", "-c", "1", "Brightness=Default"}, 2, "not a whole number"},
        {"TheWordWhole", {"set", "-c", "1", "Brightness=defaults"}, 2, "not a whole number"},
        {"ReadOnlyInThePresentMode", {"set", "-c", "1", "Exposure_Mode=1", "Exposure_Time=default"}, 4,
         "Exposure_Time is read-only while Exposure_Mode is 1"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        kavelotest::ExpectRefused(kavelo(refusal.arguments), refusal.status, refusal.message);
    }
}

TEST_F(KaveloControlLabels, ControlsResetSetsEveryWritableControlToItsDefaultModesFirst)
{
    // Exposure_Min_Time and Exposure_Max_Time come before Exposure_Mode=0 because the limits are
    // read-only under manual exposure, as LimitsUnderManualExposure shows.
    ok({"set", "-c", "1", "Exposure_Min_Time=20", "Exposure_Max_Time=40000", "Exposure_Mode=0", "Exposure_Time=2000",
        "Exposure_Gain=7", "White_Balance_Mode=0", "White_Balance_Temperature=3000", "Brightness=-3", "Saturation=20",
        "Special_Effect=3", "Flick_Mode=2", "uvc.Contrast=9", "Throughput=300"});
    // The JSON answer's "kept" lists each control left as it was, with the reason.
    const auto result = ok({"controls", "reset", "-c", "1", "--json"});
    const auto document = Parse(result.out);
    ASSERT_TRUE(document.HasMember("kept")) << result.out;
    std::map<std::string, std::string> kept;
    for (const auto& k : document["kept"].GetArray())
        kept[k["name"].GetString()] = k["reason"].GetString();
    EXPECT_EQ(kept["Throughput"], "no default");
    EXPECT_EQ(kept["Max_FPS"], "no default");
    // Modes are reset first: Exposure_Mode returns to its default 1, after which Exposure_Time is
    // read-only and is kept, not reset.
    EXPECT_EQ(kept["Exposure_Time"], "read-only while Exposure_Mode is 1");
    EXPECT_EQ(kept["White_Balance_Temperature"], "read-only while White_Balance_Mode is 1");
    EXPECT_FALSE(kept.count("Brightness"));

    // Throughput stays at 300 because it has no default; the exposure limits, writable again under
    // automatic exposure, return to 10 and 33333.
    const auto now = readings("1");
    const std::map<std::string, std::string> expected = {
        {"Exposure_Mode", "1"},   {"White_Balance_Mode", "1"}, {"Brightness", "0"},  {"Saturation", "10"},
        {"Special_Effect", "0"},  {"Flick_Mode", "0"},         {"Throughput", "300"}, {"Exposure_Min_Time", "10"},
        {"Exposure_Max_Time", "33333"}, {"uvc.Contrast", "32"}};
    for (const auto& [name, value] : expected)
        EXPECT_EQ(now.at(name), value) << name;
    // The answer's controls are those reset, as read back.
    std::set<std::string> reset;
    // "controls" holds only the controls that were reset, so the kept Throughput and Exposure_Time
    // are absent.
    for (const auto& c : document["controls"].GetArray())
        reset.insert(c["name"].GetString());
    EXPECT_TRUE(reset.count("Exposure_Mode") && reset.count("Brightness") && reset.count("uvc.Contrast"));
    EXPECT_FALSE(reset.count("Throughput") || reset.count("Exposure_Time"));

    // The text names what it kept; the UVC camera resets too.
    EXPECT_THAT(ok({"controls", "reset", "-c", "1"}).out,
                ::testing::MatchesRegex("reset [0-9]+ controls of 1 DRO Simulated \\(/dev/video1\\) to their defaults; "
                                        "kept as they are: .*Throughput \\(no default\\).*\n"));
    // On the UVC camera, White_Balance_Auto has no default and stays at 0, so White_Balance
    // remains writable and is reset to 4600.
    ok({"set", "-c", "0", "White_Balance_Auto=0", "White_Balance=3000"});
    ok({"controls", "reset", "-c", "0"});
    // Its automatic mode has no default: it stays off, and the value it governs is writable.
    EXPECT_EQ(readings("0").at("White_Balance_Auto"), "0");
    EXPECT_EQ(readings("0").at("White_Balance"), "4600");
}

TEST_F(KaveloControlLabels, ControlsResetPutsBackWhatItWroteWhenTheCameraRefusesHalfway)
{
    // Exposure_Mode=0 and Brightness=-3 are off their defaults, so the reset changes both before
    // it reaches Saturation.
    ok({"set", "-c", "1", "Exposure_Mode=0", "Brightness=-3"});
    // The maker's MCU refuses writes at Saturation's register, so the reset fails partway through.
    simulated->maker().mcu->refuseWritesAt(kSaturation);
    const auto result = kavelo({"controls", "reset", "-c", "1"});
    // Exit 1 and no output: the error names the failed write, Saturation to its default 10, and
    // the assignments put back.
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr("cannot set Saturation to 10"));
    EXPECT_THAT(result.err, HasSubstr("put back "));
    EXPECT_THAT(result.err, HasSubstr("Brightness=-3"));
    EXPECT_THAT(result.err, HasSubstr("Exposure_Mode=0"));
    EXPECT_EQ(result.out, "");
    // Read back, the controls the reset had changed hold their earlier values again.
    const auto now = readings("1");
    EXPECT_EQ(now.at("Brightness"), "-3");
    EXPECT_EQ(now.at("Exposure_Mode"), "0");
}

// ---- every camera ------------------------------------------------------------------------------

TEST_F(KaveloControlLabels, ControlsInfoAndFormatsWithoutACameraAnswerForEveryCamera)
{
    // Without -c the text answer is each camera's own -c answer under a "camera N NAME (device):"
    // header, with a blank line between cameras.
    for (const std::string command : {"controls", "info", "formats"}) {
        SCOPED_TRACE(command);
        const std::string zero = ok({command, "-c", "0"}).out;
        const std::string one = ok({command, "-c", "1"}).out;
        EXPECT_EQ(ok({command}).out, "camera 0 Simulated UVC Camera (/dev/video0):\n" + zero +
                                         "\ncamera 1 DRO Simulated (/dev/video1):\n" + one);

        // The JSON answer has the single key "cameras", whose items equal each camera's own -c
        // answer; rapidjson's == compares values deeply.
        const auto all = Parse(ok({command, "--json"}).out);
        ASSERT_TRUE(all.IsObject() && all.HasMember("cameras"));
        EXPECT_EQ(kavelotest::Keys(all), std::set<std::string>{"cameras"});
        ASSERT_EQ(all["cameras"].Size(), 2u);
        EXPECT_TRUE(all["cameras"][0] == Parse(ok({command, "-c", "0", "--json"}).out));
        EXPECT_TRUE(all["cameras"][1] == Parse(ok({command, "-c", "1", "--json"}).out));
    }
}

TEST_F(KaveloControlLabels, ACameraThatCannotBeReadIsNamedAndTheOthersAreStillAnswered)
{
    // The write lock on camera 1 is taken in the test process and held by `lock` until the test
    // ends, so each kavelo child finds the camera being written.
    auto camera = KvInitialCameraDevice(1);
    ASSERT_TRUE(camera);
    KvWriteLockRefusal refusal;
    const std::shared_ptr<void> lock = KvLockCameraForWrite(camera, refusal);
    ASSERT_TRUE(lock);
    for (const std::string command : {"controls", "info", "formats"}) {
        SCOPED_TRACE(command);
        const auto json = kavelo({command, "--json"});
        // Exit 1 even though camera 0 was answered; the JSON still names both cameras.
        EXPECT_EQ(json.status, 1);
        EXPECT_THAT(json.err, HasSubstr("kavelo: camera 1 DRO Simulated (/dev/video1) is being written by"));
        const auto document = Parse(json.out);
        ASSERT_TRUE(document.HasMember("cameras"));
        ASSERT_EQ(document["cameras"].Size(), 2u);
        EXPECT_TRUE(document["cameras"][0] == Parse(ok({command, "-c", "0", "--json"}).out));
        const auto& failed = document["cameras"][1];
        // The failed camera's item holds exactly "camera" and "error"; the error carries its exit
        // status and message.
        EXPECT_EQ(kavelotest::Keys(failed), (std::set<std::string>{"camera", "error"}));
        EXPECT_EQ(failed["camera"]["index"].GetInt(), 1);
        EXPECT_EQ(failed["error"]["exit"].GetInt(), 1);
        EXPECT_THAT(std::string(failed["error"]["message"].GetString()), HasSubstr("is being written by"));

        const auto text = kavelo({command});
        EXPECT_EQ(text.status, 1);
        EXPECT_THAT(text.out, ::testing::StartsWith("camera 0 Simulated UVC Camera (/dev/video0):\n"));
        // In the text answer the failed camera's section reads "unavailable: " followed by the
        // message.
        EXPECT_THAT(text.out, HasSubstr("\ncamera 1 DRO Simulated (/dev/video1):\nunavailable: camera 1 DRO Simulated"));
    }
}

// Fixture on a machine with only the UVC camera, built without the second argument the two-camera
// fixtures pass.
class KaveloControlLabelsOneCamera : public kavelotest::KaveloTestbed {
protected:
    KaveloControlLabelsOneCamera() : KaveloTestbed(Machine::UvcOnly) {}
};

// With one camera, the answer without -c equals the -c 0 answer, in text and in JSON: no
// per-camera header and no "cameras" wrapper.
TEST_F(KaveloControlLabelsOneCamera, WithOneCameraTheAnswerIsAsEver)
{
    for (const std::string command : {"controls", "info", "formats"}) {
        for (const bool json : {false, true}) {
            SCOPED_TRACE(command + (json ? " --json" : ""));
            std::vector<std::string> alone = {command}, chosen = {command, "-c", "0"};
            if (json) {
                alone.push_back("--json");
                chosen.push_back("--json");
            }
            const auto answer = kavelo(alone);
            EXPECT_EQ(answer.status, 0) << answer.err;
            EXPECT_EQ(answer.out, kavelo(chosen).out);
        }
    }
}

// ---- the documentation -------------------------------------------------------------------------

TEST(KaveloControlLabelsDocs, EveryNewJsonKeyIsDocumented)
{
    // The JSON keys that the labels, units, every-camera answers and resets add; every one must
    // appear in the documentation.
    const std::set<std::string> keys = {"label", "unit", "cameras", "kept", "reason"};
    EXPECT_THAT(kavelotest::UndocumentedKeys({&keys}), ::testing::IsEmpty());
}

}  // namespace kavelo_control_labels
}  // namespace
