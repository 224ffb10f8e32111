// kavelo set and controls load writing into the maker's camera ("DRO Simulated", index 1) while its
// MCU misbehaves: a register that does not take a value, refuses a write, or stops answering once
// written. What the program says and what the camera holds afterwards, read by the library here.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "KaveloTestbed.h"

namespace {
namespace kavelo_controls_write {

using ::testing::HasSubstr;
using ::testing::Not;
using kavelotest::Parse;

// MCU registers of the image controls, each word big-endian at its address.
constexpr std::uint32_t kBrightness = 0x313E;
// Contrast comes before Saturation in the camera's write order, so a fault on one or the other
// shows how far a load got before it stopped.
constexpr std::uint32_t kContrast = 0x3144;
constexpr std::uint32_t kSaturation = 0x314A;

using Fault = std::function<void(kvtest::MakerMcuModel&)>;

// The whole word at `address` keeps what it holds.
Fault KeepWord(std::uint32_t address)
{
    // The fault is a closure holding a copy of the address: a row can build it when the suite is
    // set up and apply it later to the fixture's MCU model. It does nothing until it is called.
    return [address](kvtest::MakerMcuModel& mcu) {
        // Both bytes of the big-endian word are held, so writing either half leaves the whole
        // value as it was, and the tests expect the old reading, 0, back.
        mcu.keepValueAt(address);
        mcu.keepValueAt(address + 1);
    };
}

Fault RefuseWrites(std::uint32_t address)
{
    // Only this one address is marked. For Saturation the load test expects "cannot set", not a
    // mismatch between the value set and the value read.
    return [address](kvtest::MakerMcuModel& mcu) { mcu.refuseWritesAt(address); };
}

Fault UnreadableOnceWritten(std::uint32_t address)
{
    // Writes still go through, and only reads that come after a write fail. That is why the
    // halfway test cannot read Contrast afterwards and leaves that row's contrast empty.
    return [address](kvtest::MakerMcuModel& mcu) { mcu.refuseReadsAfterWriteAt(address); };
}

// Fixture for every test here. It plants faults in the simulated maker's MCU, counts its bus
// accesses, and reads controls through the library in this process, so what the camera holds is
// checked apart from kavelo's own output.
class KaveloControlsWrite : public kavelotest::KaveloTestbed {
protected:
    // Every command here addresses the maker's camera with -c 1, and read opens index 1 to match.
    KaveloControlsWrite() : KaveloTestbed(Machine::TwoCameras, true) {}

    // Returns a reference into simulated, so a fault set through it stays on the model for the
    // rest of the test.
    kvtest::MakerMcuModel& mcu() { return *simulated->maker().mcu; }

    // The maker's controls as the library reads them in this process, by property.
    std::map<KV_ISP_IMAGE_PROPERTIES, int> read(std::initializer_list<KV_ISP_IMAGE_PROPERTIES> properties)
    {
        std::map<KV_ISP_IMAGE_PROPERTIES, int> values;
        // Each call opens its own handle and closes it before returning, so every read sees the
        // camera as the previous kavelo run left it.
        auto camera = KvInitialCameraDevice(1);
        // On a failed open the map comes back empty, so any comparison against it fails as well as
        // the added failure.
        if (!camera || KvOpen(camera) != 0) {
            ADD_FAILURE() << "cannot open the maker's camera";
            return values;
        }
        for (const auto property : properties) {
            // flag is passed to the call, but its result is not checked here.
            int value = 0, flag = 0;
            // A negative return counts as a failed read. The loop keeps going, so the remaining
            // properties are still read.
            EXPECT_GE(KvGetISPImageProcessing(camera, property, value, flag), 0) << property;
            values[property] = value;
        }
        KvClose(camera);
        return values;
    }

    // A controls file for the maker's camera holding `controls` (a JSON object's members).
    std::string controlsFile(const std::string& name, const std::string& controls)
    {
        // The path is in the fixture's folder, and opening it truncates, so a second call with the
        // same name replaces the file.
        const std::string path = file(name);
        // The members are inserted exactly as given, with nothing added between them, so a row
        // must supply text such as "Brightness": 4, "Exposure_Mode": 0.
        std::ofstream(path) << R"({"format": "kavelo-controls", "version": 1,)"
                            << R"( "camera": {"name": "DRO Simulated", "product_type": "qapu"},)"
                            << R"( "controls": {)" << controls << "}}\n";
        return path;
    }

    // The registers of the MCU that the bus read, each as often as it was read.
    std::multiset<std::uint32_t> registersRead()
    {
        // A multiset keeps repeats: a register read twice appears twice, so the cost test can
        // subtract get's reads one for one.
        std::multiset<std::uint32_t> read;
        // Only reads are counted. The access log grows until clearAccesses is called.
        for (const auto& access : mcu().accesses())
            if (!access.write)
                read.insert(access.address);
        return read;
    }
};

// ---- set: the whole command judged before anything is written ---------------------------------

// Each assignment is judged in the order of the words; the first fault gives the status, whatever
// faults follow, and nothing is written.
TEST_F(KaveloControlsWrite, SetGivesTheStatusOfTheFirstFaultInWordOrderAndWritesNothing)
{
    struct Row {
        std::vector<std::string> assignments;
        int status;
        std::string says;
    };
    // Pairs of rows swap the order of two faults to show that the earlier word decides.
    // Brightness=99 first gives 4 (out of range), and Nothing=1 first gives 2 (unknown control).
    // Names match regardless of case, so brightness=1 counts as a second Brightness.
    const std::vector<Row> rows = {
        {{"Brightness=1", "Brightness=2"}, 2, "kavelo: Brightness is set twice (Brightness=1 and Brightness=2)"},
        {{"Brightness=1", "Contrast=0", "brightness=1"}, 2, "Brightness is set twice (Brightness=1 and brightness=1)"},
        {{"Brightness=default", "Brightness=3"}, 2, "Brightness is set twice (Brightness="},
        {{"Brightness=99", "Nothing=1"}, 4, "Brightness takes -10 to 10; 99 is outside that range"},
        {{"Nothing=1", "Brightness=99"}, 2, "the camera has no control \"Nothing\""},
        {{"Brightness=99", "Contrast=abc"}, 4, "Brightness takes -10 to 10; 99 is outside that range"},
        {{"Contrast=abc", "Brightness=99"}, 2, "the value of Contrast is \"abc\", not a whole number"},
        {{"Nothing=1", "Brightness=99999999999999999999"}, 2, "the camera has no control \"Nothing\""},
        {{"Brightness=99999999999999999999", "Nothing=1"}, 4, "99999999999999999999"},
        {{"Throughput=default", "Nothing=1"}, 4, "Throughput has no default this camera gives"},
        {{"Contrast=1", "Brightness=2", "Contrast=3"}, 2, "Contrast is set twice (Contrast=1 and Contrast=3)"},
        {{"Exposure_Mode=0", "Exposure_Time=100", "Exposure_Mode=1", "Exposure_Time=200"}, 2,
         "Exposure_Time is set twice (Exposure_Time=100 and Exposure_Time=200)"},
    };
    // Read once before all the rows. Since no row may write, each row must leave both values as
    // they are here.
    const auto before = read({ISP_IMAGE_BRIGHTNESS, ISP_IMAGE_CONTRAST});
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.assignments));
        std::vector<std::string> arguments = {"set", "-c", "1"};
        arguments.insert(arguments.end(), row.assignments.begin(), row.assignments.end());
        const auto result = kavelo(arguments);
        EXPECT_EQ(result.status, row.status) << result.err;
        EXPECT_THAT(result.err, HasSubstr(row.says));
        // A refused command prints nothing on standard output; its message is on standard error
        // only.
        EXPECT_EQ(result.out, "");
        // Checked after each row, so a row that wrote anything fails in its own iteration.
        EXPECT_EQ(read({ISP_IMAGE_BRIGHTNESS, ISP_IMAGE_CONTRAST}), before);
    }
}

// ---- set: a value that did not take ----------------------------------------------------------

struct SetRow {
    const char* name;
    // Applied to the MCU before kavelo runs, and it stays in place for the rest of that test.
    Fault fault;
    std::vector<std::string> assignments;
    std::vector<std::string> errors;  // each a part of standard error
};

// Named by its name in test listings.
void PrintTo(const SetRow& row, std::ostream* os) { *os << row.name; }

// Parameterised over SetRow, so each row runs as its own test with its own fixture object and no
// fault carries over from another row.
class KaveloSetReadBack : public KaveloControlsWrite, public ::testing::WithParamInterface<SetRow> {};

TEST_P(KaveloSetReadBack, FailsWhenWhatItReadsBackIsNotWhatItSet)
{
    const SetRow& row = GetParam();
    // The fault is set before the command runs, so the very first write to that register meets it.
    row.fault(mcu());
    std::vector<std::string> arguments = {"set", "-c", "1"};
    arguments.insert(arguments.end(), row.assignments.begin(), row.assignments.end());
    const auto result = kavelo(arguments);
    // Status 1 marks a write that failed on the camera. Refusals found before anything is written
    // use 2 or 4 instead.
    EXPECT_EQ(result.status, 1) << result.err;
    for (const std::string& error : row.errors)
        EXPECT_THAT(result.err, HasSubstr(error));
    EXPECT_EQ(result.out, "");
    // Nothing after the failure was written: Saturation as at power-up.
    EXPECT_EQ(read({ISP_IMAGE_SATURATION})[ISP_IMAGE_SATURATION], 10);
}

// The last argument names each test after row.name, e.g.
// Faults/KaveloSetReadBack.FailsWhenWhatItReadsBackIsNotWhatItSet/SecondOfThree. In that row
// Contrast is written first and reported as set before the failure, while Saturation is never
// reached.
INSTANTIATE_TEST_SUITE_P(
    Faults, KaveloSetReadBack,
    ::testing::Values(
        SetRow{"ValueNotTaken", KeepWord(kBrightness), {"Brightness=3"}, {"kavelo: Brightness was set to 3 but reads 0"}},
        SetRow{"SecondOfThree", KeepWord(kBrightness), {"Contrast=2", "Brightness=-4", "Saturation=20"},
               {"Brightness was set to -4 but reads 0", "(set before it: Contrast=2)"}},
        SetRow{"ReadBackFails", UnreadableOnceWritten(kBrightness), {"Brightness=3"},
               {"cannot read Brightness back after setting it"}}),
    [](const ::testing::TestParamInfo<SetRow>& info) { return std::string(info.param.name); });

TEST_F(KaveloControlsWrite, SetsJsonFailureNamesTheValueSetAndRead)
{
    KeepWord(kBrightness)(mcu());
    const auto result = kavelo({"set", "-c", "1", "Brightness=3", "--json"});
    EXPECT_EQ(result.status, 1);
    // With --json the error is a document on standard output, and its error object repeats the
    // exit status.
    const auto document = Parse(result.out);
    ASSERT_TRUE(document.HasMember("error"));
    EXPECT_EQ(document["error"]["exit"].GetInt(), 1);
    // The JSON message has no "kavelo:" prefix and adds the reason, "the camera did not take it".
    EXPECT_EQ(std::string(document["error"]["message"].GetString()), "Brightness was set to 3 but reads 0: the camera did not take it");
}

// ---- controls load: the whole file judged first -------------------------------------------

struct JudgeRow {
    const char* name;
    std::vector<std::string> before;  // assignments of set, first
    std::string controls;
    int status;
    std::string error;
};

// Named by its name in test listings.
void PrintTo(const JudgeRow& row, std::ostream* os) { *os << row.name; }

// Each JudgeRow runs as its own named test on its own fixture.
class KaveloLoadJudge : public KaveloControlsWrite, public ::testing::WithParamInterface<JudgeRow> {};

TEST_P(KaveloLoadJudge, RefusesAFileThatLeavesAControlReadOnlyBeforeWritingAnything)
{
    const JudgeRow& row = GetParam();
    // Brightness=7 comes first in every row, so a refused load can be shown to leave it alone. The
    // row's own assignments follow and set the mode its case needs.
    std::vector<std::string> before = {"set", "-c", "1", "Brightness=7"};
    before.insert(before.end(), row.before.begin(), row.before.end());
    ASSERT_EQ(kavelo(before).status, 0);
    // Modes and UVC readings are taken after the set, so they record the row's starting state.
    const auto modes = read({ISP_IMAGE_EXPOSURE_MODE, ISP_IMAGE_WHITEBALANCE_MODE});
    // uvc. controls are read through kavelo, because read takes only ISP image properties.
    const auto uvcBefore = kavelo({"get", "-c", "1", "uvc.Brightness", "uvc.Exposure_Auto"}).out;

    const std::string path = controlsFile("file.json", row.controls);
    const auto result = kavelo({"controls", "load", "-c", "1", path});
    EXPECT_EQ(result.status, row.status) << result.err;
    // The accepted row only needs Exposure_Time to have landed at 100. That requires the file's
    // Exposure_Mode 0 to be written before the time.
    if (row.status == 0) {
        EXPECT_EQ(read({ISP_IMAGE_EXPOSURE_TIME})[ISP_IMAGE_EXPOSURE_TIME], 100);
        return;
    }
    EXPECT_THAT(result.err, HasSubstr("kavelo: refused " + path + ": " + row.error + "; nothing was written"));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(read({ISP_IMAGE_BRIGHTNESS})[ISP_IMAGE_BRIGHTNESS], 7);
    EXPECT_EQ(read({ISP_IMAGE_EXPOSURE_MODE, ISP_IMAGE_WHITEBALANCE_MODE}), modes);
    EXPECT_EQ(kavelo({"get", "-c", "1", "uvc.Brightness", "uvc.Exposure_Auto"}).out, uvcBefore);
}

// Rows cover a mode the file sets ("which the file sets") and a mode left as the camera holds it
// ("as the camera has it now"). The last row lists Exposure_Time before Exposure_Mode, showing
// that the file's order does not decide the write order.
INSTANTIATE_TEST_SUITE_P(
    Files, KaveloLoadJudge,
    ::testing::Values(
        JudgeRow{"TimeUnderAutomaticExposure", {"Exposure_Mode=0"},
                 R"("Brightness": 4, "Exposure_Mode": 1, "Exposure_Time": 100)", 4,
                 "Exposure_Time is read-only while Exposure_Mode is 1, which the file sets"},
        JudgeRow{"LimitsUnderManualExposure", {},
                 R"("Exposure_Mode": 0, "Exposure_Min_Time": 100, "Exposure_Max_Time": 20000)", 4,
                 "Exposure_Min_Time is read-only while Exposure_Mode is 0, which the file sets"},
        JudgeRow{"GainUnderAutomaticGain", {"Exposure_Mode=0"}, R"("Exposure_Gain": 3, "Exposure_Mode": 2)", 4,
                 "Exposure_Gain is read-only while Exposure_Mode is 2, which the file sets"},
        JudgeRow{"TemperatureUnderAutomaticWhiteBalance", {"White_Balance_Mode=0"},
                 R"("White_Balance_Mode": 1, "White_Balance_Temperature": 4000)", 4,
                 "White_Balance_Temperature is read-only while White_Balance_Mode is 1, which the file sets"},
        JudgeRow{"TimeUnderTheCamerasMode", {}, R"("Brightness": 4, "Exposure_Time": 100)", 4,
                 "Exposure_Time is read-only while Exposure_Mode is 1, as the camera has it now"},
        JudgeRow{"UvcExposureUnderItsAutomaticMode", {"uvc.Exposure_Auto=0"},
                 R"("uvc.Brightness": 5, "uvc.Exposure_Auto": 1, "uvc.Exposure": 100)", 4,
                 "uvc.Exposure is read-only while uvc.Exposure_Auto is 1, which the file sets"},
        // The file's own mode makes the time writable: loaded.
        JudgeRow{"TimeUnderManualExposure", {}, R"("Exposure_Time": 100, "Exposure_Mode": 0, "Brightness": 4)", 0, ""}),
    [](const ::testing::TestParamInfo<JudgeRow>& info) { return std::string(info.param.name); });

// ---- controls load: a write refused halfway ------------------------------------------------

struct HalfwayRow {
    const char* name;
    Fault fault;
    std::vector<std::string> errors;  // each a part of standard error
    std::optional<int> contrast;      // as read afterwards; none where its reads are refused
};

// Named by its name in test listings.
void PrintTo(const HalfwayRow& row, std::ostream* os) { *os << row.name; }

// Each HalfwayRow runs as its own named test on its own fixture.
class KaveloLoadHalfway : public KaveloControlsWrite, public ::testing::WithParamInterface<HalfwayRow> {};

TEST_P(KaveloLoadHalfway, PutsBackWhatItWroteWhenTheCameraFails)
{
    const HalfwayRow& row = GetParam();
    // Brightness is set to 7, not the file's 4, so a put-back can be told apart from the file's
    // value.
    ASSERT_EQ(kavelo({"set", "-c", "1", "Brightness=7"}).status, 0);
    row.fault(mcu());
    // Written in this order: Exposure_Mode (a mode), then Brightness, Contrast, Saturation and
    // Exposure_Time as the camera lists them.
    const auto result = kavelo({"controls", "load", "-c", "1",
                                controlsFile("file.json", R"("Saturation": 20, "Exposure_Time": 100, "Contrast": 2, )"
                                                          R"("Brightness": 4, "Exposure_Mode": 0)")});
    EXPECT_EQ(result.status, 1) << result.err;
    for (const std::string& error : row.errors)
        EXPECT_THAT(result.err, HasSubstr(error));
    EXPECT_EQ(result.out, "");
    // After the failure, each control written before it is back: Exposure_Mode 1 and Brightness 7.
    // Saturation keeps its power-up 10.
    const auto now = read({ISP_IMAGE_EXPOSURE_MODE, ISP_IMAGE_BRIGHTNESS, ISP_IMAGE_SATURATION});
    EXPECT_EQ(now.at(ISP_IMAGE_EXPOSURE_MODE), 1);
    EXPECT_EQ(now.at(ISP_IMAGE_BRIGHTNESS), 7);
    EXPECT_EQ(now.at(ISP_IMAGE_SATURATION), 10);
    // Contrast is checked only where its reads still work; the value put back is 0, its reading
    // before the load.
    if (row.contrast) {
        EXPECT_EQ(read({ISP_IMAGE_CONTRAST})[ISP_IMAGE_CONTRAST], *row.contrast);
    }
}

// For WriteRefused, Exposure_Mode, Brightness and Contrast were written before Saturation failed,
// so all three are put back, latest first. When Contrast cannot be read back, it is named as not
// put back and only Brightness and Exposure_Mode are restored.
INSTANTIATE_TEST_SUITE_P(
    Faults, KaveloLoadHalfway,
    ::testing::Values(
        HalfwayRow{"WriteRefused", RefuseWrites(kSaturation),
                   {"kavelo: cannot set Saturation to 20", "; put back Contrast=0, Brightness=7, Exposure_Mode=1"}, 0},
        HalfwayRow{"ValueNotTaken", KeepWord(kContrast),
                   {"kavelo: Contrast was set to 2 but reads 0", "; put back Contrast=0, Brightness=7, Exposure_Mode=1"}, 0},
        HalfwayRow{"ReadBackFails", UnreadableOnceWritten(kContrast),
                   {"kavelo: cannot read Contrast back after setting it", "; put back Brightness=7, Exposure_Mode=1",
                    "; could not put back Contrast=0 (cannot read Contrast back after setting it"},
                   std::nullopt}),
    [](const ::testing::TestParamInfo<HalfwayRow>& info) { return std::string(info.param.name); });

// ---- controls load: a file that cannot be read ----------------------------------------------

TEST_F(KaveloControlsWrite, AMissingFileOrAFolderIsRefusedAsEveryCommandsInputIs)
{
    const std::string missing = file("missing.json");
    // A missing file, a folder, and another command's missing input all give status 4, and each
    // message ends with the system's error text.
    const kavelotest::Refusal rows[] = {
        {"Missing", {"controls", "load", "-c", "1", missing}, 4, "kavelo: cannot read " + missing + ": No such file or directory"},
        {"Folder", {"controls", "load", "-c", "1", folder}, 4, "kavelo: cannot read " + folder + ": Is a directory"},
        // Another command's missing input file: the same status.
        {"OtherCommand", {"intrinsics", "write", "-c", "1", missing, "--yes"}, 4, "kavelo: cannot read " + missing + ": No such file or directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        kavelotest::ExpectRefused(kavelo(row.arguments), row.status, row.message);
    }
}

// ---- the cost of a write -----------------------------------------------------------------

TEST_F(KaveloControlsWrite, AWriteReadsBackOnlyTheControlAndThoseItsModeGoverns)
{
    const struct {
        const char* name;
        std::string assignment;
        // Registers that set reads beyond get's reads, compared without counts.
        std::set<std::uint32_t> reread;  // the registers set reads beyond those get reads
    } rows[] = {
        {"Brightness", "Brightness=3", {kBrightness, kBrightness + 1}},
        {"Contrast", "Contrast=2", {kContrast, kContrast + 1}},
        {"ExposureMode", "Exposure_Mode=0",
         {0x3116, 0x3117, 0x3118, 0x3119, 0x311A, 0x311B, 0x310C, 0x310D, 0x310E, 0x310F, 0x3110, 0x3111, 0x3112,
          0x3113, 0x3124, 0x3125}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The control's name is the text before '=', e.g. Exposure_Mode from Exposure_Mode=0, so
        // get reads the same control.
        const std::string name = row.assignment.substr(0, row.assignment.find('='));
        // Clearing the log before each command keeps their reads apart; get's reads are the
        // baseline cost of reading that one control.
        mcu().clearAccesses();
        ASSERT_EQ(kavelo({"get", "-c", "1", name}).status, 0);
        const auto get = registersRead();
        mcu().clearAccesses();
        const auto set = kavelo({"set", "-c", "1", row.assignment});
        ASSERT_EQ(set.status, 0) << set.err;
        auto extra = registersRead();
        // Each register that get read is removed once, so a register that set reads more often
        // than get keeps its extra copies in extra.
        for (const std::uint32_t address : get) {
            const auto found = extra.find(address);
            if (found != extra.end())
                extra.erase(found);
        }
        // Repeats collapse here, so the expectation names which registers were read in addition,
        // not how often. For Brightness that is just its two bytes; for Exposure_Mode it is a
        // longer list of registers.
        EXPECT_EQ(std::set<std::uint32_t>(extra.begin(), extra.end()), row.reread);
    }
}

}  // namespace kavelo_controls_write
}  // namespace
