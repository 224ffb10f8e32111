// kavelosrc's `controls` and `controls-file` in pipelines of this process, on the simulated machine
// of ./dev tool (camera 0 "Simulated UVC Camera", camera 1 the maker's "DRO Simulated"): written
// before the first frame, written again when set while the pipeline plays, a refusal a warning
// while the frames go on, a file of `kavelo controls save` loaded, a file that cannot be used an
// error. What the cameras hold is read afterwards through the library.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "KaveloSDK.h"
#include "KaveloTestbed.h"
#include "SrcPipeline.h"

namespace {
namespace kavelosrc_controls {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using gsttest::SrcPipeline;

// The camera's name as the element begins its errors; the bad-file test expects it, then ": ",
// then the row's error.
const std::string kMakerCamera = "camera 1 DRO Simulated (/dev/video1)";
// The MCU register of the DRO's Brightness.
constexpr std::uint32_t kBrightnessRegister = 0x313E;

// A value a camera holds, read through the library: an ISP control of the DRO, or a UVC control.
struct Reading {
    // Index passed to KvInitialCameraDevice: 1 for the DRO, 0 for the UVC camera in the readings
    // below.
    int camera;
    // Chooses KvGetISPImageProcessing when true and KvGetUVCImageProcessing when false.
    bool isp;
    // Cast to KV_ISP_IMAGE_PROPERTIES or KV_UVC_IMAGE_PROPERTIES, according to isp.
    int property;
};

// A reading and the value it must give once the pipeline has let the camera go.
struct Expected {
    Reading reading;
    int64_t value;
};

// The five ISP readings are all of camera 1; only kUvcBrightness reads camera 0.
const Reading kBrightness{1, true, ISP_IMAGE_BRIGHTNESS};
const Reading kContrast{1, true, ISP_IMAGE_CONTRAST};
const Reading kSaturation{1, true, ISP_IMAGE_SATURATION};
const Reading kExposureMode{1, true, ISP_IMAGE_EXPOSURE_MODE};
const Reading kExposureTime{1, true, ISP_IMAGE_EXPOSURE_TIME};
const Reading kUvcBrightness{0, false, UVC_IMAGE_BRIGHTNESS};

class KaveloSrcControls : public kavelotest::KaveloTestbed {
protected:
    KaveloSrcControls() : KaveloTestbed(Machine::TwoCameras, true) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        // A skipped testbed returns before the plugin is chosen and before KVFAKE_DEFAULTS is set;
        // the test body then does not run.
        if (IsSkipped())
            return;
        ASSERT_TRUE(gsttest::UseKaveloPlugin());
        // The fake capture source tells the node when the stream starts.
        setenv("KVFAKE_DEFAULTS", "v4l2src, seed=(uint)5, stream-on=(boolean)true", 1);
    }

    // `count` buffers of the appsink "sink", which must all come.
    void expectFrames(SrcPipeline& pipeline, int count)
    {
        // An empty pull fails the frame, and the message appends the text of any error the
        // pipeline posted.
        for (int i = 0; i < count; ++i)
            ASSERT_FALSE(pipeline.pull("sink").bytes.empty()) << "frame " << i << ": " << pipeline.waitForError({}).text;
    }

    // What the cameras hold, read through the library once the pipeline has let them go.
    void expectHolds(const std::vector<Expected>& expected)
    {
        for (const Expected& e : expected) {
            // Each reading opens the camera anew and closes it at the end. The pipeline must
            // therefore be in NULL or destroyed first, or the open would meet a camera still in
            // use.
            auto camera = KvInitialCameraDevice(e.reading.camera);
            // An ASSERT here returns from expectHolds, so readings after a camera that fails to
            // open go unchecked.
            ASSERT_TRUE(camera && KvOpen(camera) == 0) << "camera " << e.reading.camera;
            int64_t value = 0;
            int flag = 0, isp = 0;
            if (e.reading.isp) {
                // The ISP getter counts any result of 0 or more as success and returns an int,
                // which is widened into value; the UVC getter must return exactly 0.
                EXPECT_GE(KvGetISPImageProcessing(camera, static_cast<KV_ISP_IMAGE_PROPERTIES>(e.reading.property), isp, flag), 0);
                value = isp;
            } else {
                EXPECT_EQ(KvGetUVCImageProcessing(camera, static_cast<KV_UVC_IMAGE_PROPERTIES>(e.reading.property), value, flag), 0);
            }
            EXPECT_EQ(value, e.value) << "camera " << e.reading.camera << " property " << e.reading.property;
            KvClose(camera);
        }
    }

    // The texts of the warnings posted so far.
    static std::vector<std::string> Warnings(SrcPipeline& pipeline)
    {
        std::vector<std::string> texts;
        for (const gsttest::BusMessage& warning : pipeline.warnings()) {
            // Every warning must be a RESOURCE/SETTINGS warning from the element named "source",
            // which is why every pipeline here names its kavelosrc so.
            EXPECT_EQ(warning.domain, GST_RESOURCE_ERROR);
            EXPECT_EQ(warning.code, GST_RESOURCE_ERROR_SETTINGS);
            EXPECT_EQ(warning.source, "source");
            texts.push_back(warning.text);
        }
        return texts;
    }

    static void SetControls(SrcPipeline& pipeline, const std::string& text)
    {
        // Text that does not parse gives null and fails the set, printing the text.
        GstStructure* controls = gst_structure_from_string(text.c_str(), nullptr);
        ASSERT_NE(controls, nullptr) << text;
        g_object_set(pipeline.element("source"), "controls", controls, nullptr);
        // The structure is freed right after the set; the element receives it through the property
        // alone.
        gst_structure_free(controls);
    }
};

// ---- at start ---------------------------------------------------------------------------------

struct StartRow {
    const char* name;
    // Everything before the appsink; the test appends " ! appsink name=sink sync=false".
    std::string pipeline;
    std::vector<Expected> holds;
};

// Lets gtest print a row by its name instead of its bytes.
void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

class KaveloSrcControlsAtStart : public KaveloSrcControls, public ::testing::WithParamInterface<StartRow> {};

TEST_P(KaveloSrcControlsAtStart, AreWrittenAndReadBackWithoutWarnings)
{
    // In TwoCamerasEachItsOwn this sink takes the second kavelosrc, which has no name, so warnings
    // from it would fail the source check in Warnings.
    SrcPipeline pipeline(GetParam().pipeline + " ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    expectFrames(pipeline, 2);
    EXPECT_THAT(Warnings(pipeline), IsEmpty());
    // NULL releases the cameras, so expectHolds can open them.
    ASSERT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    expectHolds(GetParam().holds);
}

// Rows: lowercase "brightness" still reaches the DRO's Brightness. Exposure_Time=100 is held even
// though it comes before Exposure_Mode=0 in the text, while the refusal test shows Exposure_Time
// is read-only under mode 1. Two sources each write only their own camera.
INSTANTIATE_TEST_SUITE_P(
    Pipelines, KaveloSrcControlsAtStart,
    ::testing::Values(
        StartRow{"MakerCamera",
                 "kavelosrc name=source camera=1 controls=\"controls,Exposure_Time=100,Exposure_Mode=0,brightness=3\"",
                 {{kExposureMode, 0}, {kExposureTime, 100}, {kBrightness, 3}}},
        StartRow{"UvcCamera", "kavelosrc name=source camera=0 controls=controls,Brightness=10",
                 {{kUvcBrightness, 10}}},
        StartRow{"TwoCamerasEachItsOwn",
                 "kavelosrc name=source camera=1 controls=controls,Brightness=-4 ! appsink name=other sync=false "
                 "kavelosrc camera=0 controls=controls,Brightness=-20",
                 {{kBrightness, -4}, {kUvcBrightness, -20}}}),
    [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

// The camera holds the values when its stream starts: no frame is taken before them.
TEST_F(KaveloSrcControls, AreWrittenBeforeTheStreamStarts)
{
    // -1 means the stream-on callback never counted; only the first stream-on is counted.
    std::atomic<int> writesAtStreamOn{-1};
    kvtest::MakerMcuModel& mcu = *simulated->maker().mcu;
    simulated->maker().node->setStreamListener([&](bool streaming) {
        // Stream-off events, and any stream-on after the first, are ignored.
        if (!streaming || writesAtStreamOn >= 0)
            return;
        // Counts the MCU writes to the Brightness register that happened before the stream turned
        // on.
        int writes = 0;
        for (const auto& access : mcu.accesses())
            writes += access.write && access.address == kBrightnessRegister ? 1 : 0;
        writesAtStreamOn = writes;
    });
    {
        // The inner scope destroys the pipeline before the listener, which captures locals by
        // reference, is cleared and before the camera is read.
        SrcPipeline pipeline("kavelosrc name=source camera=1 controls=controls,Brightness=3 ! appsink name=sink sync=false");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        expectFrames(pipeline, 1);
    }
    simulated->maker().node->setStreamListener(nullptr);
    // Exactly one Brightness write before stream-on: the control arrived ahead of the first frame
    // and was not written twice.
    EXPECT_EQ(writesAtStreamOn, 1);
    expectHolds({{kBrightness, 3}});
}

// ---- in each state ----------------------------------------------------------------------------

// Set before the pipeline plays, in NULL, READY (no camera open yet) or PAUSED (the camera open, no
// frame fetched yet), the structure set last is written before the first frame.
TEST_F(KaveloSrcControls, SetInEachStateBeforePlayingAreWrittenBeforeTheFirstFrame)
{
    struct Row {
        GstState state;
        std::string controls;
        int brightness, contrast;
    };
    // Each state sets a distinct pair, overriding the description's Brightness=2 and adding
    // Contrast, so the values held show that the structure set last won.
    const std::vector<Row> rows = {
        {GST_STATE_NULL, "controls,Brightness=-1,Contrast=1", -1, 1},
        {GST_STATE_READY, "controls,Brightness=-2,Contrast=2", -2, 2},
        {GST_STATE_PAUSED, "controls,Brightness=-3,Contrast=3", -3, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(gst_element_state_get_name(row.state));
        SrcPipeline pipeline("kavelosrc name=source camera=1 controls=controls,Brightness=2 ! appsink name=sink sync=false");
        // For NULL this changes nothing, since a new pipeline already starts in NULL.
        ASSERT_NE(pipeline.set(row.state), GST_STATE_CHANGE_FAILURE);
        SetControls(pipeline, row.controls);
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        expectFrames(pipeline, 1);
        EXPECT_THAT(Warnings(pipeline), IsEmpty());
        ASSERT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        expectHolds({{kBrightness, row.brightness}, {kContrast, row.contrast}});
    }
}

// ---- while playing ----------------------------------------------------------------------------

TEST_F(KaveloSrcControls, SetWhilePlayingAreWrittenBeforeTheNextFrames)
{
    SrcPipeline pipeline("kavelosrc name=source camera=1 controls=controls,Brightness=3 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    expectFrames(pipeline, 2);
    // Set while frames flow; the later pulls give the streaming thread time to write them.
    SetControls(pipeline, "controls,Brightness=-5,Exposure_Time=200,Exposure_Mode=0");
    expectFrames(pipeline, 3);
    // This structure names only Contrast, and Brightness stays -5 afterwards: a later structure
    // does not undo the earlier values.
    SetControls(pipeline, "controls,Contrast=7");
    expectFrames(pipeline, 3);
    EXPECT_THAT(Warnings(pipeline), IsEmpty());
    ASSERT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    expectHolds({{kBrightness, -5}, {kExposureMode, 0}, {kExposureTime, 200}, {kContrast, 7}});
}

// A camera that sends no frame (one waiting for its trigger) takes the controls all the same, soon.
TEST_F(KaveloSrcControls, SetWhileTheCameraSendsNoFrameAreWrittenAtOnce)
{
    // One frame, then none (of two made before a slow start, the library would keep the second only).
    setenv("KVFAKE_DEFAULTS", "v4l2src, seed=(uint)5, frame-budget=(int)1", 1);
    kvtest::MakerMcuModel& mcu = *simulated->maker().mcu;
    // No controls property here, so the check below must find no Brightness writes before the set.
    SrcPipeline pipeline("kavelosrc name=source camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    expectFrames(pipeline, 1);
    const auto brightnessWrites = [&mcu] {
        int writes = 0;
        for (const auto& access : mcu.accesses())
            writes += access.write && access.address == kBrightnessRegister ? 1 : 0;
        return writes;
    };
    ASSERT_EQ(brightnessWrites(), 0);
    SetControls(pipeline, "controls,Brightness=-5");
    // Polls for up to two seconds, since the write happens on the element's own thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (brightnessWrites() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Exactly one write, although no frame came to carry it.
    EXPECT_EQ(brightnessWrites(), 1);
    // The frame budget is spent, so the write did not wait for a frame.
    EXPECT_TRUE(pipeline.pull("sink", std::chrono::milliseconds(100)).bytes.empty()) << "the camera sent a frame";
    EXPECT_THAT(Warnings(pipeline), IsEmpty());
    ASSERT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    expectHolds({{kBrightness, -5}});
}

TEST_F(KaveloSrcControls, RefusedValuesAreWarningsAndTheFramesGoOn)
{
    // Brightness=99 lies outside -10..10 and is refused, while Contrast=5 is still written and
    // held.
    SrcPipeline pipeline("kavelosrc name=source camera=1 controls=\"controls,Brightness=99,Contrast=5\" ! "
                         "appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    expectFrames(pipeline, 2);
    EXPECT_THAT(Warnings(pipeline), ::testing::ElementsAre("Brightness=99 refused: range -10..10"));

    // Three entries: Exposure_Time is read-only while Exposure_Mode is 1, Saturation=20 is taken,
    // and "Brightnes" names no control.
    SetControls(pipeline, "controls,Exposure_Time=100,Saturation=20,Brightnes=1");
    expectFrames(pipeline, 5);
    // The frames pulled may have been queued before the streaming thread took the controls: the
    // warnings come once it has.
    std::vector<std::string> warnings = Warnings(pipeline);
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         warnings.size() < 3 && std::chrono::steady_clock::now() < deadline; warnings = Warnings(pipeline))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One warning from the start plus two from this set; warnings[0] is the Brightness refusal.
    ASSERT_EQ(warnings.size(), 3u);
    EXPECT_EQ(warnings[1], "Exposure_Time=100 refused: read-only while Exposure_Mode is 1 (range 1..1000000)");
    EXPECT_THAT(warnings[2], ::testing::StartsWith("Brightnes=1 refused: the camera has no control \"Brightnes\"; it has: "
                                                   "Brightness, Contrast, Saturation,"));
    EXPECT_THAT(pipeline.waitForError({}).text, IsEmpty());
    ASSERT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    // Refused values leave the camera's values unchanged, so Brightness stays 0 and Exposure_Time
    // 33333.
    expectHolds({{kBrightness, 0}, {kContrast, 5}, {kExposureTime, 33333}, {kSaturation, 20}});
}

// ---- controls-file ----------------------------------------------------------------------------

TEST_F(KaveloSrcControls, AFileOfKaveloControlsSaveIsLoadedThenTheStructure)
{
    ASSERT_EQ(kavelo({"set", "-c", "1", "Brightness=5", "Exposure_Mode=0", "Exposure_Time=300", "Contrast=4"}).status, 0);
    const kavelotest::RunResult saved = kavelo({"controls", "save", "-c", "1", file("dro.json")});
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_EQ(kavelo({"set", "-c", "1", "Brightness=0", "Exposure_Mode=1", "Contrast=0"}).status, 0);

    // The file is applied before the structure: the file's Contrast=4 gives way to -6, while
    // Brightness, mode and time come from the file.
    SrcPipeline pipeline("kavelosrc name=source camera=1 controls-file=" + file("dro.json") +
                         " controls=controls,Contrast=-6 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    expectFrames(pipeline, 2);
    EXPECT_THAT(Warnings(pipeline), IsEmpty());
    ASSERT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    expectHolds({{kBrightness, 5}, {kExposureMode, 0}, {kExposureTime, 300}, {kContrast, -6}});
}

struct BadFileRow {
    const char* name;
    // Empty text with folder false leaves no file at that path.
    std::string text;  // none: no file
    // Makes the path a directory instead of a file.
    bool folder;
    // Every row's error must contain PATH, otherwise find returns npos and replace throws
    // std::out_of_range.
    std::string error;  // after the camera's name; PATH for the file's path
};

void PrintTo(const BadFileRow& row, std::ostream* os) { *os << row.name; }

class KaveloSrcControlsBadFile : public KaveloSrcControls, public ::testing::WithParamInterface<BadFileRow> {};

TEST_P(KaveloSrcControlsBadFile, IsAnErrorOfTheElementNamingTheCameraAndTheFile)
{
    const BadFileRow& row = GetParam();
    // The same path for each row, so the file, folder or missing entry is found where the element
    // looks.
    const std::string path = file("dro.json");
    if (row.folder)
        std::filesystem::create_directory(path);
    else if (!row.text.empty())
        std::ofstream(path) << row.text;
    std::string error = row.error;
    error.replace(error.find("PATH"), 4, path);

    SrcPipeline pipeline("kavelosrc name=source camera=1 controls-file=" + path +
                         " controls=controls,Brightness=3 ! appsink name=sink sync=false");
    // The file is read during the state change, so going to PLAYING itself fails.
    EXPECT_EQ(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    const gsttest::BusMessage message = pipeline.waitForError(std::chrono::seconds(5));
    EXPECT_EQ(message.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(message.code, GST_RESOURCE_ERROR_SETTINGS);
    // The text is the camera's name, ": ", then the row's error with its path.
    EXPECT_EQ(message.text, kMakerCamera + ": " + error);
    EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    // Nothing was written, the structure neither.
    expectHolds({{kBrightness, 0}});
}

// NoControlsFile has a format other than kavelo-controls. FromTheOtherCamera was saved from camera
// 0, so name and product type both differ from camera 1.
INSTANTIATE_TEST_SUITE_P(
    Files, KaveloSrcControlsBadFile,
    ::testing::Values(
        BadFileRow{"Missing", "", false, "cannot read PATH: No such file or directory"},
        BadFileRow{"Folder", "", true, "cannot read PATH: Is a directory"},
        BadFileRow{"NoControlsFile", R"({"format": "pictures"})", false,
                   "refused PATH: it is no controls file of kavelo controls save"},
        BadFileRow{"FromTheOtherCamera",
                   R"({"format": "kavelo-controls", "version": 1, "camera": {"name": "Simulated UVC Camera",)"
                   R"( "product_type": "generic"}, "controls": {"Brightness": 3}})",
                   false,
                   "refused PATH: it was saved from Simulated UVC Camera (product type generic), not from a DRO "
                   "Simulated (product type qapu)"}),
    [](const ::testing::TestParamInfo<BadFileRow>& info) { return std::string(info.param.name); });

}  // namespace kavelosrc_controls
}  // namespace
