// The controls kavelosrc writes into its camera (SrcControls): a `controls` structure and a
// `controls-file`, on the simulated machine's two cameras ("Simulated UVC Camera", the maker's
// "DRO Simulated" with its MCU). What the camera holds afterwards is read through the library's
// public interface here, and each refusal is one warning naming the control, the value and the range.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gst/gst.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "KaveloTestbed.h"
#include "CameraCatalog.h"
#include "SelectError.h"
#include "gst/SrcControls.h"

namespace {
namespace gst_controls {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// MCU registers of image controls, each word big-endian at its address.
constexpr std::uint32_t kContrast = 0x3144;
// Used only by KeepWord in CameraKeepsItsValue, which holds both bytes of the word at this
// address, so the register keeps reading 10 after Saturation=20 is written.
constexpr std::uint32_t kSaturation = 0x314A;
// The JPEG quality: a plain word, its low byte the value.
constexpr std::uint32_t kJpegQuality = 0x3180;

// Every control of the DRO, as `kavelo controls -c 1` lists them.
const char* const kDroControls =
    "Brightness, Contrast, Saturation, Gamma, Sharpness, Backlight, Noise, White_Balance_Mode, "
    "White_Balance_Temperature, JPEG_Quality, Exposure_Mode, Exposure_Time, Exposure_Min_Time, Exposure_Max_Time, "
    "Exposure_Gain, Flick_Mode, Special_Effect, Flip_Mode, Pan_Target, Tilt_Target, Zoom_Target, Throughput, "
    "Max_FPS, Trigger_mode, uvc.Brightness, uvc.Contrast, uvc.Saturation, uvc.Sharpness, uvc.Gamma, "
    "uvc.White_Balance_Auto, uvc.White_Balance, uvc.Gain, uvc.Exposure_Auto, uvc.Exposure";

// camera() maps Uvc to the first catalog entry and Dro to the second, the order SetUp asserts by
// name.
enum class Camera { Uvc, Dro };

// What the camera holds, read through the library: an ISP control of the DRO, or a UVC control's
// value or its automatic flag.
struct Reading {
    // The camera whose handle read() passes to the library.
    Camera camera;
    // Chooses the library call read() makes and, for UVC readings, whether the value or the
    // automatic flag is returned.
    enum class Kind { Isp, Uvc, UvcAutomatic } kind;
    // Held as a plain int so both the ISP and the UVC enumerations fit; read() casts it back to
    // the type its kind needs.
    int property;

    // Fixes the camera to Camera::Dro, so no reading here ever calls KvGetISPImageProcessing on
    // the UVC camera.
    static Reading Isp(KV_ISP_IMAGE_PROPERTIES property) { return {Camera::Dro, Kind::Isp, property}; }
    // Reads the UVC value of either camera, e.g. uvc.Brightness=-20 on the DRO reads back as -20.
    static Reading Uvc(Camera camera, KV_UVC_IMAGE_PROPERTIES property) { return {camera, Kind::Uvc, property}; }
    // Makes read() return the flag of KvGetUVCImageProcessing rather than its value, e.g. 0 once
    // uvc.Exposure_Auto=false was written.
    static Reading Automatic(Camera camera, KV_UVC_IMAGE_PROPERTIES property)
    {
        // The property is the value control's own, such as UVC_IMAGE_EXPOSURE, not a separate
        // automatic control.
        return {camera, Kind::UvcAutomatic, property};
    }
};

// One row of expectHolds: what read() must return for this reading after the controls were
// applied.
struct Expected {
    // Which camera, call and property to read.
    Reading reading;
    // The value read() must return: the control's value, or 0 or 1 for an automatic flag.
    int64_t value;
};

using Fault = std::function<void(kvtest::MakerMcuModel&)>;

// Leaves the MCU model as simulated, for rows whose refusal comes from the element itself (range,
// name, mode, duplicate, parse).
Fault NoFault()
{
    // Takes the model only to share the Fault signature; it changes nothing.
    return [](kvtest::MakerMcuModel&) {};
}

// A word is two big-endian bytes, so both address and address+1 are held; a write to either byte
// is then ignored and the register keeps reading its old value.
Fault KeepWord(std::uint32_t address)
{
    // Captures the address by value, because the lambda runs after KeepWord has returned.
    return [address](kvtest::MakerMcuModel& mcu) {
        // The first byte of the big-endian word.
        mcu.keepValueAt(address);
        // The second byte of the same word.
        mcu.keepValueAt(address + 1);
    };
}

// Refuses the write at one address only, so the warning says the camera did not take it and gives
// no value read back.
Fault RefuseWrites(std::uint32_t address)
{
    // Every other register still takes its writes, so Brightness=3 in the same row is written.
    return [address](kvtest::MakerMcuModel& mcu) { mcu.refuseWritesAt(address); };
}

// The write goes through but reads of the address fail once it was written, which gives the
// warning that the value cannot be read back.
Fault UnreadableOnceWritten(std::uint32_t address)
{
    // Only reads after a write fail here, so the first reading of the controls still succeeds.
    return [address](kvtest::MakerMcuModel& mcu) { mcu.refuseReadsAfterWriteAt(address); };
}

// The register answers `before` to the reads of the controls' first reading (the value and its
// read-only state: two), `written` to the read back, and `later` to every read after that: a
// setting the camera drops again.
Fault DriftsAfterReadBack(std::uint32_t address, std::uint8_t before, std::uint8_t written, std::uint8_t later)
{
    // In ValueThatDoesNotHold, kJpegQuality+1 is the low byte of the word that holds the JPEG
    // quality: 233 twice for the first reading, then 200, equal to the 200 written, so the read
    // back passes, then 150 at the final check, giving the warning that it did not hold and the
    // reading of 150.
    return [=](kvtest::MakerMcuModel& mcu) { mcu.scriptReads(address, {before, before, written, later}); };
}

// Deleter for std::unique_ptr, so each structure a test makes is freed on every path, a failed
// assertion included.
struct StructureFree {
    // Frees the structures made by gst_structure_from_string and gst_structure_new_empty.
    void operator()(GstStructure* structure) const { gst_structure_free(structure); }
};

// Each test runs on the two simulated cameras, both opened in SetUp and closed in TearDown.
class GstControls : public kavelotest::KaveloTestbed {
protected:
    // This process reads the cameras as kavelo and the element do.
    GstControls() : KaveloTestbed(Machine::TwoCameras, true) {}

    // Order matters: the testbed is set up first so that the catalog sees the simulated machine.
    void SetUp() override
    {
        KaveloTestbed::SetUp();
        // A skipped testbed leaves cameras_ empty, so TearDown closes nothing.
        if (IsSkipped())
            return;
        // GStreamer must be initialised before structures are parsed in apply().
        gst_init(nullptr, nullptr);
        // Read after the testbed is up, so these are the simulated cameras.
        cameras_ = kavelo::CameraCatalog::Read();
        // camera() indexes 0 and 1 directly, so there must be exactly two.
        ASSERT_EQ(cameras_.size(), 2u);
        // These name checks fix which index camera() gives for Camera::Uvc.
        ASSERT_EQ(cameras_[0].name, "Simulated UVC Camera");
        // And which index it gives for Camera::Dro.
        ASSERT_EQ(cameras_[1].name, "DRO Simulated");
        // Opened here so that apply() and read() work on open devices;
        // ClosedCameraGivesWarningsNotAnException closes the DRO on purpose and opens it again.
        for (const kavelo::CameraEntry& camera : cameras_)
            ASSERT_EQ(KvOpen(camera.camera), 0) << camera.name;
    }

    // Closes the cameras before the testbed tears down the simulated machine beneath them.
    void TearDown() override
    {
        // Only cameras_ that SetUp filled are closed.
        for (const kavelo::CameraEntry& camera : cameras_)
            KvClose(camera.camera);
        // Emptied so that camera() cannot index handles that are closed.
        cameras_.clear();
        // Last, after the cameras are closed.
        KaveloTestbed::TearDown();
    }

    // Returns a reference into cameras_, which is valid only between SetUp and TearDown.
    const kavelo::CameraEntry& camera(Camera which) const { return cameras_[which == Camera::Uvc ? 0 : 1]; }
    // The model the Fault rows change, which the DRO's MCU registers come from.
    kvtest::MakerMcuModel& mcu() { return *simulated->maker().mcu; }

    // The structure of `text` (as gst-launch and gst_structure_from_string read it) applied.
    std::vector<std::string> apply(const std::string& text, Camera which = Camera::Dro)
    {
        // A text that does not parse yields null; EXPECT_NE records the failure but the test goes
        // on, and Apply gets null.
        std::unique_ptr<GstStructure, StructureFree> structure(gst_structure_from_string(text.c_str(), nullptr));
        // The text is streamed so that a parse failure names the row.
        EXPECT_NE(structure, nullptr) << text;
        // The returned warnings, in the order the values were given; empty means every value was
        // written.
        return kavelo::SrcControls::Apply(camera(which), structure.get());
    }

    // How the value is read depends on the reading's kind.
    int64_t read(const Reading& reading)
    {
        // The handle of the camera the reading names.
        const auto& device = camera(reading.camera).camera;
        // ISP readings go through KvGetISPImageProcessing and ignore its flag.
        if (reading.kind == Reading::Kind::Isp) {
            // The flag is read but never returned for ISP readings.
            int value = 0, flag = 0;
            // For ISP readings any result of 0 or more counts as success, while the UVC call below
            // must return exactly 0.
            EXPECT_GE(KvGetISPImageProcessing(device, static_cast<KV_ISP_IMAGE_PROPERTIES>(reading.property), value, flag), 0);
            // The ISP value the camera reports.
            return value;
        }
        // The UVC value is 64-bit, so an exposure such as 500 or a white balance of 4000 fits.
        int64_t value = 0;
        // The automatic flag of the UVC control.
        int flag = 0;
        // Both the value and its automatic flag come from this one call.
        EXPECT_EQ(KvGetUVCImageProcessing(device, static_cast<KV_UVC_IMAGE_PROPERTIES>(reading.property), value, flag), 0);
        // The kind selects the value or the flag, e.g. 0 for uvc.White_Balance_Auto=0.
        return reading.kind == Reading::Kind::Uvc ? value : flag;
    }

    // Every row is checked, even after one fails.
    void expectHolds(const std::vector<Expected>& expected)
    {
        // The property number is streamed so that the failing row can be told apart.
        for (const Expected& e : expected)
            EXPECT_EQ(read(e.reading), e.value) << "property " << e.reading.property;
    }

    // A file in the working folder holding `text`.
    std::string write(const std::string& name, const std::string& text)
    {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is handed on.
        std::ofstream(file(name)) << text;
        // The same path written above, for ApplyFile to read.
        return file(name);
    }

    // The file `kavelo controls save` writes of the DRO as it is now.
    std::string saved(const std::string& name)
    {
        // -c 1 selects the DRO, the second camera in catalog order, as kDroControls was listed.
        const kavelotest::RunResult result = kavelo({"controls", "save", "-c", "1", file(name)});
        // A failing save shows the tool's error output.
        EXPECT_EQ(result.status, 0) << result.err;
        // The path the tool wrote, which ApplyFile reads back later.
        return file(name);
    }

private:
    // Filled in catalog order: the UVC camera first, then the DRO.
    std::vector<kavelo::CameraEntry> cameras_;
};

// ---- the values written -------------------------------------------------------------------

struct WriteRow {
    // The test name, which must have no spaces.
    const char* name;
    // The camera the controls are applied to.
    Camera camera;
    // Text in gst_structure_from_string form; its type annotations test each kind of value the
    // element takes.
    std::string controls;
    // Read after the apply, each through the library.
    std::vector<Expected> holds;
};

// Makes gtest print the row's name instead of its bytes.
void PrintTo(const WriteRow& row, std::ostream* os) { *os << row.name; }

// Parameterised on WriteRow with the shared fixture.
class GstControlsWrite : public GstControls, public ::testing::WithParamInterface<WriteRow> {};

TEST_P(GstControlsWrite, WritesEveryValueAndWarnsOfNone)
{
    // The row this instance of the test runs.
    const WriteRow& row = GetParam();
    // Any warning fails the row; these values are all in range and writable.
    EXPECT_THAT(apply(row.controls, row.camera), IsEmpty());
    // Shows that the values reached the camera, not only that none was refused.
    expectHolds(row.holds);
}

// The name generator returns the row names as they stand.
INSTANTIATE_TEST_SUITE_P(
    Values, GstControlsWrite,
    ::testing::Values(
        WriteRow{"Int", Camera::Dro, "controls,Brightness=3,Contrast=-4",
                 {{Reading::Isp(ISP_IMAGE_BRIGHTNESS), 3}, {Reading::Isp(ISP_IMAGE_CONTRAST), -4}}},
        WriteRow{"Int64", Camera::Dro, "controls,Exposure_Max_Time=(gint64)20000",
                 {{Reading::Isp(ISP_IMAGE_EXPOSURE_MAX_TIME), 20000}}},
        WriteRow{"Uint", Camera::Dro, "controls,Saturation=(uint)20", {{Reading::Isp(ISP_IMAGE_SATURATION), 20}}},
        WriteRow{"Uint64", Camera::Dro, "controls,Sharpness=(guint64)5", {{Reading::Isp(ISP_IMAGE_SHARPNESS), 5}}},
        WriteRow{"DigitsString", Camera::Dro, "controls,Gamma=(string)30,Noise=(string)-7",
                 {{Reading::Isp(ISP_IMAGE_GAMMA), 30}, {Reading::Isp(ISP_IMAGE_DENOISE), -7}}},
        WriteRow{"WholeDouble", Camera::Dro, "controls,Exposure_Min_Time=100.0",
                 {{Reading::Isp(ISP_IMAGE_EXPOSURE_MIN_TIME), 100}}},
        WriteRow{"Boolean", Camera::Dro, "controls,uvc.Exposure_Auto=false,uvc.Exposure=500",
                 {{Reading::Automatic(Camera::Dro, UVC_IMAGE_EXPOSURE), 0},
                  {Reading::Uvc(Camera::Dro, UVC_IMAGE_EXPOSURE), 500}}},
        WriteRow{"NamesAsKaveloTakesThem", Camera::Dro, "controls,SATURATION=21,white-balance-mode=0,uvc.brightness=-20",
                 {{Reading::Isp(ISP_IMAGE_SATURATION), 21},
                  {Reading::Isp(ISP_IMAGE_WHITEBALANCE_MODE), 0},
                  {Reading::Uvc(Camera::Dro, UVC_IMAGE_BRIGHTNESS), -20}}},
        // A mode given after the controls it unlocks is still written before them.
        WriteRow{"ExposureModeAfterTime", Camera::Dro, "controls,Exposure_Time=100,Exposure_Mode=0",
                 {{Reading::Isp(ISP_IMAGE_EXPOSURE_MODE), 0}, {Reading::Isp(ISP_IMAGE_EXPOSURE_TIME), 100}}},
        WriteRow{"WhiteBalanceModeAfterTemperature", Camera::Dro,
                 "controls,White_Balance_Temperature=4000,White_Balance_Mode=0",
                 {{Reading::Isp(ISP_IMAGE_WHITEBALANCE_MODE), 0},
                  {Reading::Isp(ISP_IMAGE_WHITEBALANCE_TEMPERATURE), 4000}}},
        WriteRow{"UvcAutomaticAfterValue", Camera::Uvc, "controls,White_Balance=4000,White_Balance_Auto=0",
                 {{Reading::Automatic(Camera::Uvc, UVC_IMAGE_WHITEBALANCE), 0},
                  {Reading::Uvc(Camera::Uvc, UVC_IMAGE_WHITEBALANCE), 4000}}},
        WriteRow{"UvcCamera", Camera::Uvc, "controls,Brightness=10,Gain=(uint)7",
                 {{Reading::Uvc(Camera::Uvc, UVC_IMAGE_BRIGHTNESS), 10}, {Reading::Uvc(Camera::Uvc, UVC_IMAGE_GAIN), 7}}}),
    [](const ::testing::TestParamInfo<WriteRow>& info) { return std::string(info.param.name); });

// Saturation and uvc.Gamma are first moved off their defaults, so that "default" is seen to write
// the camera's defaults: 10 and 100.
TEST_F(GstControls, DefaultWritesTheCamerasDefault)
{
    // Shows that the values first written were accepted.
    ASSERT_THAT(apply("controls,Saturation=20,uvc.Gamma=200"), IsEmpty());
    // Writing "default" gives no warning here, unlike Throughput in the NoDefault row.
    EXPECT_THAT(apply("controls,Saturation=default,uvc.Gamma=default"), IsEmpty());
    // 10 is the camera's default for Saturation, also the value kept in the KeepWord row.
    EXPECT_EQ(read(Reading::Isp(ISP_IMAGE_SATURATION)), 10);
    // 100 is the default for uvc.Gamma, the value that stays in the BelowTheRange row.
    EXPECT_EQ(read(Reading::Uvc(Camera::Dro, UVC_IMAGE_GAMMA)), 100);
}

// ---- what is refused, and the rest written all the same -----------------------------------

struct RefusalRow {
    // The test name, which must have no spaces.
    const char* name;
    // Changes the MCU model before the controls are applied.
    Fault fault;
    // The controls text, always applied to the DRO.
    std::string controls;
    // Compared whole: count, order and exact text.
    std::vector<std::string> warnings;
    // Includes values written next to the refused ones, to show that one refusal stops nothing
    // else.
    std::vector<Expected> holds;
};

// Makes gtest print the row's name instead of its bytes.
void PrintTo(const RefusalRow& row, std::ostream* os) { *os << row.name; }

// Parameterised on RefusalRow with the shared fixture.
class GstControlsRefusal : public GstControls, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(GstControlsRefusal, WarnsNamingControlValueAndRangeAndWritesTheOthers)
{
    // The row this instance of the test runs.
    const RefusalRow& row = GetParam();
    // The fault is installed before the apply, so the MCU model misbehaves during the writes.
    row.fault(mcu());
    // The warnings must equal the row's list, element by element.
    EXPECT_EQ(apply(row.controls), row.warnings);
    // Then each value the row expects is read.
    expectHolds(row.holds);
}

// Brightness reading 3 shows that a value after a refused one was still written.
const Expected kBrightnessWritten{Reading::Isp(ISP_IMAGE_BRIGHTNESS), 3};
// Brightness reading 0 shows that it was not written; NoStructureWritesNothing reads 0 with
// nothing applied.
const Expected kBrightnessAsItWas{Reading::Isp(ISP_IMAGE_BRIGHTNESS), 0};

// Each row applies to the DRO with one fault installed.
INSTANTIATE_TEST_SUITE_P(
    Values, GstControlsRefusal,
    ::testing::Values(
        RefusalRow{"OutsideTheRange", NoFault(), "controls,Brightness=99,Contrast=5",
                   {"Brightness=99 refused: range -10..10"},
                   {kBrightnessAsItWas, {Reading::Isp(ISP_IMAGE_CONTRAST), 5}}},
        RefusalRow{"BelowTheRange", NoFault(), "controls,uvc.Gamma=71,Brightness=3",
                   {"uvc.Gamma=71 refused: range 72..500"},
                   {kBrightnessWritten, {Reading::Uvc(Camera::Dro, UVC_IMAGE_GAMMA), 100}}},
        RefusalRow{"ReadOnlyInTheModeGiven", NoFault(), "controls,Exposure_Mode=1,Exposure_Time=100,Brightness=3",
                   {"Exposure_Time=100 refused: read-only while Exposure_Mode is 1 (range 1..1000000)"},
                   {kBrightnessWritten, {Reading::Isp(ISP_IMAGE_EXPOSURE_TIME), 33333}}},
        RefusalRow{"ReadOnlyInThePresentMode", NoFault(), "controls,Brightness=3,Exposure_Gain=4",
                   {"Exposure_Gain=4 refused: read-only while Exposure_Mode is 1 (range 1..255)"},
                   {kBrightnessWritten, {Reading::Isp(ISP_IMAGE_EXPOSURE_GAIN), 1}}},
        RefusalRow{"ReadOnlyUnderUvcAutomatic", NoFault(), "controls,uvc.Exposure=500,Brightness=3",
                   {"uvc.Exposure=500 refused: read-only while uvc.Exposure_Auto is 1 (range 3..2047)"},
                   {kBrightnessWritten, {Reading::Uvc(Camera::Dro, UVC_IMAGE_EXPOSURE), 250}}},
        RefusalRow{"UnknownName", NoFault(), "controls,Brightnes=3,Contrast=5",
                   {std::string("Brightnes=3 refused: the camera has no control \"Brightnes\"; it has: ") + kDroControls},
                   {kBrightnessAsItWas, {Reading::Isp(ISP_IMAGE_CONTRAST), 5}}},
        RefusalRow{"Fraction", NoFault(), "controls,Brightness=1.5,Contrast=5",
                   {"Brightness=1.5 refused: not a whole number (range -10..10)"},
                   {kBrightnessAsItWas, {Reading::Isp(ISP_IMAGE_CONTRAST), 5}}},
        RefusalRow{"GstFraction", NoFault(), "controls,Brightness=3/2", {"Brightness=3/2 refused: not a whole number (range -10..10)"},
                   {kBrightnessAsItWas}},
        RefusalRow{"Word", NoFault(), "controls,Brightness=bright,Contrast=(string)5x",
                   {"Brightness=bright refused: not a whole number (range -10..10)",
                    "Contrast=5x refused: not a whole number (range -50..50)"},
                   {kBrightnessAsItWas, {Reading::Isp(ISP_IMAGE_CONTRAST), 0}}},
        RefusalRow{"EmptyString", NoFault(), "controls,Brightness=(string)\"\"",
                   {"Brightness= refused: not a whole number (range -10..10)"}, {kBrightnessAsItWas}},
        RefusalRow{"BeyondEveryInteger", NoFault(),
                   "controls,Brightness=99999999999999999999,Contrast=(string)-99999999999999999999,"
                   "Saturation=(guint64)18446744073709551615",
                   {"Brightness=1e+20 refused: range -10..10", "Contrast=-99999999999999999999 refused: range -50..50",
                    "Saturation=18446744073709551615 refused: range 0..50"},
                   {kBrightnessAsItWas, {Reading::Isp(ISP_IMAGE_CONTRAST), 0}, {Reading::Isp(ISP_IMAGE_SATURATION), 10}}},
        RefusalRow{"NoDefault", NoFault(), "controls,Throughput=default,Brightness=3",
                   {"Throughput=default refused: the camera gives no default for it (range 0..65535)"},
                   {kBrightnessWritten}},
        RefusalRow{"GivenTwice", NoFault(), "controls,Brightness=3,brightness=4",
                   {"brightness=4 refused: Brightness is given twice; only the first, Brightness=3, counts"},
                   {kBrightnessWritten}},
        // The first refused, the second is no second chance.
        RefusalRow{"GivenTwiceTheFirstRefused", NoFault(), "controls,Brightness=99,BRIGHTNESS=3",
                   {"Brightness=99 refused: range -10..10",
                    "BRIGHTNESS=3 refused: Brightness is given twice; only the first, Brightness=99, counts"},
                   {kBrightnessAsItWas}},
        // The warnings come in the order the values were given, whenever each is found.
        RefusalRow{"WarningsInTheOrderGiven", NoFault(), "controls,Exposure_Time=100,Brightnes=1,Contrast=99",
                   {"Exposure_Time=100 refused: read-only while Exposure_Mode is 1 (range 1..1000000)",
                    std::string("Brightnes=1 refused: the camera has no control \"Brightnes\"; it has: ") + kDroControls,
                    "Contrast=99 refused: range -50..50"},
                   {kBrightnessAsItWas}},
        RefusalRow{"CameraRefusesTheWrite", RefuseWrites(kContrast), "controls,Contrast=5,Brightness=3",
                   {"Contrast=5 refused: the camera did not take it (range -50..50)"},
                   {kBrightnessWritten, {Reading::Isp(ISP_IMAGE_CONTRAST), 0}}},
        RefusalRow{"CameraKeepsItsValue", KeepWord(kSaturation), "controls,Saturation=20,Brightness=3",
                   {"Saturation=20 refused: the camera did not take it: it reads 10 (range 0..50)"},
                   {kBrightnessWritten, {Reading::Isp(ISP_IMAGE_SATURATION), 10}}},
        RefusalRow{"ReadBackFails", UnreadableOnceWritten(kContrast), "controls,Contrast=5,Brightness=3",
                   {"Contrast=5 refused: it cannot be read back (range -50..50)"}, {kBrightnessWritten}},
        RefusalRow{"ValueThatDoesNotHold", DriftsAfterReadBack(kJpegQuality + 1, 233, 200, 150),
                   "controls,JPEG_Quality=200,Brightness=3",
                   {"JPEG_Quality=200 did not hold: it reads 150 once every value was written (range 0..255)"},
                   {kBrightnessWritten, {Reading::Isp(ISP_IMAGE_JPEG_QUALITY), 150}}}),
    [](const ::testing::TestParamInfo<RefusalRow>& info) { return std::string(info.param.name); });

// A null structure and an empty one both yield no warnings.
TEST_F(GstControls, NoStructureWritesNothing)
{
    // Apply is called directly, since apply() cannot pass null.
    EXPECT_THAT(kavelo::SrcControls::Apply(camera(Camera::Dro), nullptr), IsEmpty());
    // An empty structure named "controls" holds no fields to write.
    std::unique_ptr<GstStructure, StructureFree> empty(gst_structure_new_empty("controls"));
    // Neither the null nor the empty case names a control.
    EXPECT_THAT(kavelo::SrcControls::Apply(camera(Camera::Dro), empty.get()), IsEmpty());
    // Brightness still 0 shows that neither call wrote anything.
    EXPECT_EQ(read(Reading::Isp(ISP_IMAGE_BRIGHTNESS)), 0);
}

// A camera closed under the element (pulled, or closed by a state change on another thread): the
// values are warnings, nothing is thrown.
TEST_F(GstControls, ClosedCameraGivesWarningsNotAnException)
{
    // The DRO is closed beneath Apply, as the comment above the test describes.
    ASSERT_EQ(KvClose(camera(Camera::Dro).camera), 0);
    // Assigned inside EXPECT_NO_THROW, so it must be declared first.
    std::vector<std::string> warnings;
    // Must return warnings and throw nothing.
    EXPECT_NO_THROW(warnings = apply("controls,Brightness=3"));
    // A closed camera lists no controls, so each value is refused as an unknown name, with "none"
    // as its list.
    EXPECT_THAT(warnings, ElementsAre("Brightness=3 refused: the camera has no control \"Brightness\"; it has: none"));
    // Opened again, because read() and TearDown both need the DRO open.
    ASSERT_EQ(KvOpen(camera(Camera::Dro).camera), 0);
    // Brightness still 0 shows that nothing was written while the camera was closed.
    EXPECT_EQ(read(Reading::Isp(ISP_IMAGE_BRIGHTNESS)), 0);
}

// ---- controls-file ------------------------------------------------------------------------

TEST_F(GstControls, SavedFileLoadsBackToTheSameReadings)
{
    // Exposure_Mode=0 and uvc.White_Balance_Auto=0 unlock the values after them, so all of them
    // hold before the save.
    ASSERT_THAT(apply("controls,Brightness=4,Exposure_Mode=0,Exposure_Time=100,uvc.White_Balance_Auto=0,"
                      "uvc.White_Balance=3000"),
                IsEmpty());
    // The saved file records the DRO's state after the apply above.
    const std::string path = saved("dro.json");
    // Every saved value is moved away, and the modes lock their controls again, so loading the
    // file must write each mode before the value it unlocks.
    ASSERT_THAT(apply("controls,Brightness=-2,Exposure_Mode=1,uvc.White_Balance_Auto=1"), IsEmpty());

    // No warnings, although Exposure_Time and uvc.White_Balance are read-only before the file's
    // modes are written.
    EXPECT_THAT(kavelo::SrcControls::ApplyFile(camera(Camera::Dro), path), IsEmpty());
    // Each reading equals its value before the save.
    expectHolds({{Reading::Isp(ISP_IMAGE_BRIGHTNESS), 4},
                 {Reading::Isp(ISP_IMAGE_EXPOSURE_MODE), 0},
                 {Reading::Isp(ISP_IMAGE_EXPOSURE_TIME), 100},
                 {Reading::Automatic(Camera::Dro, UVC_IMAGE_WHITEBALANCE), 0},
                 {Reading::Uvc(Camera::Dro, UVC_IMAGE_WHITEBALANCE), 3000}});
}

// One value is written and three are refused, each for a different reason.
TEST_F(GstControls, FileValuesTheCameraRefusesAreWarnings)
{
    // A file written by hand in the layout that saved() produces, for the DRO.
    const std::string path = write("dro.json", R"({"format": "kavelo-controls", "version": 1,
        "camera": {"name": "DRO Simulated", "product_type": "qapu"},
        "controls": {"Brightness": 3, "Contrast": 99, "Focus_Target": 2, "Exposure_Time": 100}})");
    // The warnings follow the file's order of controls, and values are not thrown as errors.
    EXPECT_THAT(kavelo::SrcControls::ApplyFile(camera(Camera::Dro), path),
                ElementsAre("Contrast=99 refused: range -50..50",
                            std::string("Focus_Target=2 refused: the camera has no control \"Focus_Target\"; it has: ") +
                                kDroControls,
                            "Exposure_Time=100 refused: read-only while Exposure_Mode is 1 (range 1..1000000)"));
    // Brightness was written despite the refusals; Contrast kept 0.
    expectHolds({kBrightnessWritten, {Reading::Isp(ISP_IMAGE_CONTRAST), 0}});
}

// One way a controls file cannot be used; each row must throw SelectError.
struct FileRow {
    // The test name, which must have no spaces.
    const char* name;
    // An empty text writes no file.
    std::string text;     // the file's; none: no file
    // When set, a folder is made at the path instead of a file.
    bool folder;          // the path a folder
    // The SelectError text the row expects, with PATH standing in for the path.
    std::string message;  // PATH for the path
};

// Makes gtest print the row's name instead of its bytes.
void PrintTo(const FileRow& row, std::ostream* os) { *os << row.name; }

// Parameterised on FileRow with the shared fixture.
class GstControlsFile : public GstControls, public ::testing::WithParamInterface<FileRow> {};

TEST_P(GstControlsFile, UnusableFileThrowsNamingItAndWritesNothing)
{
    // The row this instance of the test runs.
    const FileRow& row = GetParam();
    // The same path is used whether the row makes a folder, a file or nothing.
    std::string path = file("dro.json");
    // A folder at the path gives the "Is a directory" error.
    if (row.folder)
        std::filesystem::create_directory(path);
    else if (!row.text.empty())
        write("dro.json", row.text);
    // Copied so that the row's message stays untouched.
    std::string message = row.message;
    // Every row's message holds PATH once; it is replaced by the real path the error names.
    message.replace(message.find("PATH"), 4, path);
    // A return without a throw fails the test.
    try {
        // Any return value is ignored, since the call must throw.
        kavelo::SrcControls::ApplyFile(camera(Camera::Dro), path);
        // Reached only when ApplyFile returned normally.
        ADD_FAILURE() << "no SelectError";
    } catch (const kavelo::SelectError& error) {
        // The whole message must match, e.g. the parser's byte offset for the cut-short file.
        EXPECT_EQ(std::string(error.what()), message);
    }
    // Brightness still 0 shows that nothing was written, even from the FromAnotherProduct file,
    // which holds Brightness: 3.
    EXPECT_EQ(read(Reading::Isp(ISP_IMAGE_BRIGHTNESS)), 0);
}

// Each row's file or folder is placed at dro.json in the working folder.
INSTANTIATE_TEST_SUITE_P(
    Files, GstControlsFile,
    ::testing::Values(
        FileRow{"Missing", "", false, "cannot read PATH: No such file or directory"},
        FileRow{"Folder", "", true, "cannot read PATH: Is a directory"},
        FileRow{"CutShort", R"({"format": "kavelo-controls", "version": 1, "camera": {"name": "DRO Sim)", false,
                "refused PATH: it is no whole JSON document (Missing a closing quotation mark in string. at byte 71); "
                "was it cut short?"},
        FileRow{"OtherFormat", R"({"format": "pictures", "version": 1, "camera": {}, "controls": {}})", false,
                "refused PATH: it is no controls file of kavelo controls save"},
        FileRow{"FromAnotherProduct",
                R"({"format": "kavelo-controls", "version": 1, "camera": {"name": "Simulated UVC Camera",)"
                R"( "product_type": "generic"}, "controls": {"Brightness": 3}})",
                false,
                "refused PATH: it was saved from Simulated UVC Camera (product type generic), not from a DRO Simulated "
                "(product type qapu)"}),
    [](const ::testing::TestParamInfo<FileRow>& info) { return std::string(info.param.name); });

}  // namespace gst_controls
}  // namespace
