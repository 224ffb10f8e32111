// The libcamera activation pass: which devices of GStreamer's device monitor are libcamera
// cameras, when the pass runs at all, the one-buffer pipeline per camera and its failures.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DiscoveryGst.h"
#include "LibcameraWorld.h"
#include "discovery/KvMIPIEnumeratorLibcam.h"
#include "harness/BoardFixtures.h"
#include "harness/ForkedCall.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"
#include "io/GstPtr.h"

namespace kvtest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// ---- Which devices are libcamera cameras ----

TEST(TryGetLibcameraPath, DecidesFromTheDeviceProperties)
{
    // GStreamer is set up first because parsing the property strings below uses its structure
    // types.
    gst_init(nullptr, nullptr);
    // Each case pairs a device's property string with the fallback name handed in, the answer
    // expected, and the camera name expected back.
    struct Case {
        const char* what;
        const char* properties;  // nullptr: no property structure
        const char* fallback;
        bool libcamera;
        const char* cameraName;
    };
    // The cases fix these rules. A text device.api counts only when it is exactly "libcamera", in
    // that case. A non-text api is ignored, and any api.libcamera field then marks the device. A
    // non-empty api.libcamera.path is the name; otherwise the fallback is. With neither, the
    // device is refused.
    const std::vector<Case> cases = {
        {"no properties", nullptr, "Cam", false, ""},
        {"libcamera with path", "p, device.api=(string)libcamera, api.libcamera.path=(string)\"/base/qapu@48\"", "Cam",
         true, "/base/qapu@48"},
        {"libcamera without path", "p, device.api=(string)libcamera", "Cam", true, "Cam"},
        {"libcamera with empty path", "p, device.api=(string)libcamera, api.libcamera.path=(string)\"\"", "Cam", true,
         "Cam"},
        {"libcamera without any name", "p, device.api=(string)libcamera", "", false, ""},
        {"other api with libcamera fields", "p, device.api=(string)v4l2, api.libcamera.path=(string)\"/base/qapu@48\"",
         "Cam", false, ""},
        {"api text in other case", "p, device.api=(string)LibCamera", "Cam", false, ""},
        {"no api, model field", "p, api.libcamera.Model=(string)qapu", "Cam", true, "Cam"},
        {"no api, system devices field", "p, api.libcamera.SystemDevices=(string)\"<20736>\"", "Cam", true, "Cam"},
        {"no api, pixel array field", "p, api.libcamera.PixelArraySize=(string)\"<1920,1080>\"", "Cam", true, "Cam"},
        {"no api, path field", "p, api.libcamera.path=(string)\"/base/qapu@4a\"", "", true, "/base/qapu@4a"},
        {"no api, no libcamera field", "p, device.path=(string)\"/dev/video0\"", "Cam", false, ""},
        {"api that is no text", "p, device.api=(int)3, api.libcamera.Model=(string)qapu", "Cam", true, "Cam"},
    };
    for (const Case& c : cases) {
        kvgst::StructurePtr properties(c.properties ? gst_structure_from_string(c.properties, nullptr) : nullptr);
        // Without this check, a property string that fails to parse would pass as the "no
        // properties" case.
        ASSERT_TRUE(!c.properties || properties) << c.what;
        // The name is seeded with junk so each case shows it is overwritten. Every refused case
        // expects an empty name.
        std::string cameraName = "left over";
        EXPECT_EQ(kv::mipi::libcam::TryGetLibcameraPath(properties.get(), c.fallback, cameraName), c.libcamera)
            << c.what;
        EXPECT_EQ(cameraName, c.cameraName) << c.what;
    }
}

// ---- The pass ----

class LibcameraPass : public TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped())
            return;
        // The libcamera checks here run against the fake GStreamer plugins that the build folder
        // provides.
        ASSERT_TRUE(kDiscoveryFakeGst) << "KAVELO_BUILD_DIR must name the build folder";
        installBoard(bed, Board::Imx8mPlus);
    }

    // Runs one pass the way the camera list does: a new enumerator, one Enumerate.
    int RunPass()
    {
        // A fresh enumerator each time, so no state carries over from an earlier pass.
        KvMIPIEnumeratorLibcam enumerator;
        // A seeded entry at /dev/video9. The checks after Enumerate require the pass to leave the
        // list it is given unchanged in size and node.
        std::vector<cameraInfo> cameras(1);
        cameras[0].videoNode = "/dev/video9";
        const int result = enumerator.Enumerate(cameras);
        EXPECT_EQ(cameras.size(), 1u);
        EXPECT_EQ(cameras[0].videoNode, "/dev/video9");
        return result;
    }

    // Collects the library's log reports for the HasReport checks in each test.
    LogCapture logs;
};

TEST_F(LibcameraPass, ActivatesEveryLibcameraCameraOnceWithOneBuffer)
{
    InstallCameraGraph(bed, kNxpModel);
    // The rules in the table above select only Cam A (by its path) and Cam C (by its display
    // name). Webcam is a v4l2 device, and the fourth entry has no name at all. Mic carries the
    // libcamera api but is not activated; it is the only entry whose class is Audio/Source.
    SetLibcameraDevices({
        LibcameraDevice("Cam A", "/base/soc/i2c@30a40000/qapu@48"),
        "props, display-name=(string)\"Webcam\", device.api=(string)v4l2, api.libcamera.path=(string)\"/base/usb\"",
        "props, display-name=(string)\"Cam C\", api.libcamera.Model=(string)qapu",
        "props, device.api=(string)libcamera",
        "props, display-name=(string)\"Mic\", device-class=(string)Audio/Source, device.api=(string)libcamera",
    });
    // Records each activation pipeline the fake plugin builds: camera name, buffer count, debug
    // threshold and sink settings.
    ActivationSpy spy;

    // The result is 0 even though Cam A neither completed nor failed within its time.
    EXPECT_EQ(RunPass(), 0);

    EXPECT_THAT(spy.cameraNames(), ElementsAre("/base/soc/i2c@30a40000/qapu@48", "Cam C"));
    for (const Activation& activation : spy.activations())
        EXPECT_EQ(activation.numBuffers, 1) << activation.cameraName;
    ASSERT_EQ(spy.sinks().size(), 2u);
    for (const SinkSettings& sink : spy.sinks()) {
        EXPECT_FALSE(sink.sync);
        EXPECT_FALSE(sink.async);
    }
    // No libcamerasrc of the pass may outlive it.
    EXPECT_FALSE(spy.anySourceAlive());
    // The count covers all five devices the provider listed, not only the two activated.
    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_DEBUG, "Enumerate", "libcamera's device provider listed 5 device(s)"));
    // A camera that neither fails nor completes within its time counts as activated.
    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_DEBUG, "ActivateLibcameraPath", "Fast activation timed out for Cam A"));
}

TEST_F(LibcameraPass, GoesOnAfterAFailedCameraAndReportsIt)
{
    InstallCameraGraph(bed, kNxpModel);
    SetLibcameraDevices({
        LibcameraDevice("Cam A", "/base/qapu@48"),
        LibcameraDevice("Cam B", "/base/qapu@4a"),
        "props, device.api=(string)libcamera, api.libcamera.path=(string)\"/base/qapu@4c\"",
        LibcameraDevice("Cam D", "/base/qapu@4e"),
        LibcameraDevice("Cam E", "/base/qapu@50"),
    });
    // Every path except Cam E's is steered to fail at a different stage, so each failure report
    // can be checked.
    ActivationSpy spy;
    spy.steer("/base/qapu@48", ActivationSpy::Steering::Unlinkable);
    spy.steer("/base/qapu@4a", ActivationSpy::Steering::FailStart);
    spy.steer("/base/qapu@4c", ActivationSpy::Steering::FailStart);
    spy.steer("/base/qapu@4e", ActivationSpy::Steering::FailFirstFrame);

    // One failed camera is enough to make the pass return -1, yet every camera is still tried in
    // list order.
    EXPECT_EQ(RunPass(), -1);

    EXPECT_THAT(spy.cameraNames(),
                ElementsAre("/base/qapu@48", "/base/qapu@4a", "/base/qapu@4c", "/base/qapu@4e", "/base/qapu@50"));
    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_WARN, "ActivateLibcameraPath",
                          "Failed to link libcamerasrc activation pipeline for device Cam A"));
    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_WARN, "ActivateLibcameraPath",
                          "Failed to start libcamerasrc activation pipeline for device Cam B"));
    // The third device has no display name, so its report says "<unknown>", although its
    // activation goes by its path.
    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_WARN, "ActivateLibcameraPath",
                          "Failed to start libcamerasrc activation pipeline for device <unknown>"));
    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_WARN, "ActivateLibcameraPath",
                          "Activation pipeline failed for Cam D (Fake camera failed to capture a frame)"));
    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_DEBUG, "ActivateLibcameraPath", "Fast activation timed out for Cam E"));
    EXPECT_FALSE(spy.anySourceAlive());
}

TEST_F(LibcameraPass, SilencesGStreamerDebugOutputOnlyWhileItRuns)
{
    InstallCameraGraph(bed, kNxpModel);
    SetLibcameraDevices({LibcameraDevice("Cam A", "/base/qapu@48")});
    ActivationSpy spy;
    // A level other than the default, so the restore after the pass can be told apart from a
    // reset.
    gst_debug_set_default_threshold(GST_LEVEL_WARNING);

    RunPass();

    ASSERT_EQ(spy.activations().size(), 1u);
    // The activation itself ran with GStreamer's debug output silenced.
    EXPECT_EQ(spy.activations()[0].threshold, GST_LEVEL_NONE);
    EXPECT_EQ(gst_debug_get_default_threshold(), GST_LEVEL_WARNING);
}

// One process per graph: each case builds its own board.
class LibcameraPassGraphs : public LibcameraPass,
                            public ::testing::WithParamInterface<std::tuple<const char*, const char*, bool>> {};

TEST_P(LibcameraPassGraphs, RunsOnlyWhereTheGraphHoldsAQapuSensor)
{
    // A tuple of media model, sensor entity name, and whether the pass should activate.
    const auto [model, sensor, activates] = GetParam();
    InstallCameraGraph(bed, model, sensor);
    SetLibcameraDevices({LibcameraDevice("Cam A", "/base/qapu@48")});
    ActivationSpy spy;
    gst_debug_set_default_threshold(GST_LEVEL_ERROR);

    EXPECT_EQ(RunPass(), 0);

    EXPECT_EQ(spy.activations().size(), activates ? 1u : 0u);
    // Where the graph does not qualify, the provider is never even asked for its devices, so no
    // count is logged.
    EXPECT_EQ(HasReport(logs, KV_LOG_LEVEL_DEBUG, "Enumerate", "libcamera's device provider listed 1 device(s)"),
              activates);
    EXPECT_EQ(gst_debug_get_default_threshold(), GST_LEVEL_ERROR);
}

// The names follow the order of the Values list below, so a new case needs a name here at the same
// position.
std::string GraphCaseName(const ::testing::TestParamInfo<std::tuple<const char*, const char*, bool>>& info)
{
    static const char* const kNames[] = {"NxpQapu",          "NxpQapuInsideName", "RaspberryPiQapu", "NxpOtherSensor",
                                         "NxpUpperCaseQapu", "TiCsi2Rx",          "Synaptics"};
    return kNames[info.index];
}

INSTANTIATE_TEST_SUITE_P(Graphs, LibcameraPassGraphs,
                         ::testing::Values(std::make_tuple(kNxpModel, "qapu 2-0048", true),
                                           std::make_tuple(kNxpModel, "mipi-qapu-bridge", true),
                                           std::make_tuple("rp1-cfe", "qapu 10-0048", true),
                                           std::make_tuple(kNxpModel, "ov5640 1-003c", false),
                                           std::make_tuple(kNxpModel, "QAPU 2-0048", false),
                                           std::make_tuple(kTiModel, "qapu 2-0048", false),
                                           std::make_tuple(kSynapticsModel, "qapu 2-0048", false)),
                         GraphCaseName);

// ---- A provider that lists the SDK's own cameras ----

// A device provider of Video/Source whose start runs the pass itself, as one that lists the SDK's
// cameras does (the kavelo plugin's: KvListDevices rescans, and on a libcamera board the rescan
// runs this pass). The pass must not start it: it would run inside its own start and wait on it.
struct SdkListingProvider {
    // GObject needs the parent instance as the first member.
    GstDeviceProvider parent;
};
struct SdkListingProviderClass {
    GstDeviceProviderClass parent_class;
};
// Declared ahead because G_DEFINE_TYPE both uses and defines it.
GType sdk_listing_provider_get_type();
// The macro expects sdk_listing_provider_class_init and sdk_listing_provider_init under exactly
// these names.
G_DEFINE_TYPE(SdkListingProvider, sdk_listing_provider, GST_TYPE_DEVICE_PROVIDER)

gboolean SdkListingStart(GstDeviceProvider*)
{
    // Starting this provider runs a whole pass from inside the start call. A pass that started it
    // would therefore nest inside itself.
    KvMIPIEnumeratorLibcam enumerator;
    std::vector<cameraInfo> cameras;
    enumerator.Enumerate(cameras);
    return TRUE;
}

void sdk_listing_provider_class_init(SdkListingProviderClass* klass)
{
    GstDeviceProviderClass* provider = GST_DEVICE_PROVIDER_CLASS(klass);
    provider->start = SdkListingStart;
    // Its class is a video source, so a monitor looking for video source providers would take it
    // up.
    gst_device_provider_class_set_static_metadata(provider, "SDK listing", "Source/Video", "Lists the SDK's cameras",
                                                  "Kavelo SDK tests");
}

void sdk_listing_provider_init(SdkListingProvider*) {}

TEST_F(LibcameraPass, AProviderThatListsTheSdksCamerasIsNotStartedByThePass)
{
    InstallCameraGraph(bed, kNxpModel);
    SetLibcameraDevices({LibcameraDevice("Cam A", "/base/qapu@48")});
    gst_init(nullptr, nullptr);
    // Registered without a plugin at primary rank, so the device monitor of the pass can find it.
    ASSERT_TRUE(gst_device_provider_register(nullptr, "sdklistingprovider", GST_RANK_PRIMARY,
                                             sdk_listing_provider_get_type()));
    ActivationSpy spy;
#if defined(__SANITIZE_THREAD__)
    // A child forked from this threaded process cannot start threads under ThreadSanitizer: the pass
    // runs here, and a pass that never ends fails at the test's time-out.
    EXPECT_EQ(RunPass(), 0);
#else
    // Run in a forked child with a 20 s bound. A pass that starts the provider waits on itself,
    // and the bound turns that hang into a failed result rather than a stuck test.
    EXPECT_EQ(RunInChild([this] { return RunPass(); }, std::chrono::seconds(20)), 0) << "the pass did not end";
#endif
}

TEST_F(LibcameraPass, WithoutAKnownMediaDeviceDoesNothing)
{
    // A model the pass does not know: no sensor is looked for and nothing is activated.
    InstallCameraGraph(bed, "kvtest media device");
    SetLibcameraDevices({LibcameraDevice("Cam A", "/base/qapu@48")});
    ActivationSpy spy;

    EXPECT_EQ(RunPass(), 0);

    EXPECT_THAT(spy.activations(), IsEmpty());
    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_DEBUG, "GetSensorEntities",
                          "No media device available for libcamera sensor enumeration"));
}

TEST_F(LibcameraPass, NamesTheQapuEntitiesInGraphOrder)
{
    using T = MediaTopology;
    // Two qapu sensors with a bridge between them. The bridge must be skipped, and the sensors
    // must come back in the order they were added.
    T topology;
    topology.entity("qapu 2-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    topology.entity("csidev-32e40000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    topology.entity("qapu 3-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(2).pads({T::SOURCE});
    MediaNodeInfo info;
    info.model = kNxpModel;
    // Installed as media device 0 with the known model, so GetSensorEntities reads this graph.
    MediaNodeModel::install(bed, 0, topology, info);

    KvMIPIEnumeratorLibcam enumerator;

    EXPECT_THAT(enumerator.GetSensorEntities(), ElementsAre("qapu 2-0048", "qapu 3-0048"));
}

// ---- Without "libcamerasrc" or a device provider ----

class LibcameraPassWithoutPlugin : public LibcameraPass {
protected:
    void SetUp() override
    {
        // The fake plugins are hidden ahead of the base set-up, so the pass runs without
        // libcamerasrc and without the provider.
        HideFakeGstPlugins();
        LibcameraPass::SetUp();
    }
};

TEST_F(LibcameraPassWithoutPlugin, AMissingProviderIsAnErrorAndRestoresTheThreshold)
{
    InstallCameraGraph(bed, kNxpModel);
    SetLibcameraDevices({LibcameraDevice("Cam A", "/base/qapu@48")});
    gst_init(nullptr, nullptr);
    // A distinct level, to show the threshold is restored on the error path as well.
    gst_debug_set_default_threshold(GST_LEVEL_FIXME);

    // A missing provider is a failure of the whole pass, unlike a camera that fails.
    EXPECT_EQ(RunPass(), -1);

    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_ERROR, "Enumerate", "libcamera's device provider (libcameraprovider) is missing"));
    EXPECT_EQ(gst_debug_get_default_threshold(), GST_LEVEL_FIXME);
}

TEST_F(LibcameraPassWithoutPlugin, ACameraCannotBeActivatedWithoutTheElement)
{
    KvMIPIEnumeratorLibcam enumerator;

    // Activation called directly: with no libcamerasrc element to create, it returns -1 at once.
    EXPECT_EQ(enumerator.ActivateLibcameraPath("/base/qapu@48", "Cam A"), -1);

    EXPECT_TRUE(HasReport(logs, KV_LOG_LEVEL_WARN, "ActivateLibcameraPath",
                          "Failed to create libcamerasrc for device Cam A"));
}

}  // namespace
}  // namespace kvtest
