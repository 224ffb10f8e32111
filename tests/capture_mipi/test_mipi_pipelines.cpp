// The pipelines the MIPI streamer builds for each media device type: elements, their order, the
// caps of every capsfilter (caps features included) and the properties of the source and appsink.
#include <gmock/gmock.h>

#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "MipiBoards.h"
#include "gstplugin/PipelineInspect.h"

namespace kvtest {
namespace {
namespace mipi_pipelines {

using ::testing::ElementsAreArray;

// Kernel release strings handed to the board builders.
constexpr const char* kK6_1 = "6.1.55-lts+g0e2bd5f6c1a7";
constexpr const char* kK6_6 = "6.6.36-lts-next-gc7a6b0c1e7d5";

// "factory/name" of each element from the pipeline's source (the element without a sink pad)
// along the links, and the number of elements the pipeline holds.
std::pair<std::vector<std::string>, int> ChainOf(GstElement* pipeline)
{
    // Ends up holding a reference to the last element without sink pads that the iterator yields;
    // if there is none, the chain stays empty.
    ElementRef current;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(pipeline));
    GValue item = G_VALUE_INIT;
    // The loop stops on any result other than OK, so a resync or error ends the search early.
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        if (element->numsinkpads == 0)
            current.reset(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);

    std::vector<std::string> chain;
    // Walks downstream from the source and ends when Downstream gives an empty reference.
    while (current) {
        chain.push_back(FactoryOf(current.get()) + "/" + NameOf(current.get()));
        current = Downstream(current.get());
    }
    // The child count is returned separately, so a test can tell an element that sits in the bin
    // but is off the linked chain.
    return {chain, static_cast<int>(GST_BIN(pipeline)->numchildren)};
}

// Returns "<no name>" when there is no element of that name and an empty string when its caps are
// unset, so either case shows up in the failure message instead of crashing.
std::string CapsOf(const std::string& filterName, PipelineSpy& spy)
{
    ElementRef filter = spy.element(filterName);
    if (!filter)
        return "<no " + filterName + ">";
    GstCaps* caps = nullptr;
    // g_object_get hands back its own reference to the caps, released below.
    g_object_get(filter.get(), "caps", &caps, nullptr);
    const std::string result = caps ? CapsText(caps) : "";
    if (caps)
        gst_caps_unref(caps);
    return result;
}

std::string DeviceOf(const ElementRef& source)
{
    gchar* device = nullptr;
    // The string is a copy owned here; g_free accepts null, so the unset case is also freed.
    g_object_get(source.get(), "device", &device, nullptr);
    std::string text = device ? device : "<unset>";
    g_free(device);
    return text;
}

std::string ExtraControlsOf(const ElementRef& source)
{
    GstStructure* controls = nullptr;
    // The structure comes back as a copy, hence gst_structure_free after converting it to text.
    g_object_get(source.get(), "extra-controls", &controls, nullptr);
    if (!controls)
        return "<unset>";
    gchar* text = gst_structure_to_string(controls);
    std::string result = text;
    g_free(text);
    gst_structure_free(controls);
    return result;
}

int DeviceNameOf(const ElementRef& source)
{
    // Starts at -2 so that an unwritten property cannot be mistaken for the -1 that a test
    // expects.
    int camera = -2;
    g_object_get(source.get(), "device-name", &camera, nullptr);
    return camera;
}

// Makes the element factory `name` unknown to this process. The plugin is loaded first: loading it
// later would register the factory again.
void RemoveElementFactory(const char* name)
{
    // Making an element loads its plugin; the floating reference is sunk and dropped straight
    // away, so only the loading remains.
    GstElement* loaded = gst_element_factory_make(name, nullptr);
    ASSERT_TRUE(loaded);
    gst_object_unref(gst_object_ref_sink(loaded));
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* feature = gst_registry_lookup_feature(registry, name);
    ASSERT_TRUE(feature);
    // After removal, gst_element_factory_find must return null; a failing ASSERT here only leaves
    // this helper, and the calling test carries on.
    gst_registry_remove_feature(registry, feature);
    gst_object_unref(feature);
    ASSERT_FALSE(gst_element_factory_find(name));
}

// One pipeline case: the board and kernel string, the requested format, the expected chain of
// factory/name entries from the source on, and the expected text of each capsfilter's caps.
struct PipelineCase {
    std::string name;
    std::function<MipiBoard(Testbed&, const std::string&)> build;
    std::string kernel;
    KvFormat format;
    std::vector<std::string> chain;
    std::map<std::string, std::string> caps;  // capsfilter name -> caps as text
    // Checked only when the source is a v4l2src; "<unset>" stands for a null extra-controls
    // property.
    std::string extraControls = "<unset>";    // of a V4L2 source
};

void PrintTo(const PipelineCase& c, std::ostream* out) { *out << c.name; }

// The caps text exactly as CapsText renders it, with types in parentheses and a framerate of 30/1.
const char* const kRaw1080 = "video/x-raw, format=(string)UYVY, width=(int)1920, height=(int)1080, framerate=(fraction)30/1";

std::vector<PipelineCase> Cases()
{
    // Source, capsfilter and appsink: the chain every non-Jetson V4L2 board is expected to build.
    const std::vector<std::string> v4l2Chain{"v4l2src/mipi-source", "capsfilter/capsfilter", "appsink/sink"};
    // The Jetson cases choose the source by width: 1920 = 30 × 64 and 1280 = 20 × 64 use
    // nvv4l2camerasrc, 1312 = 41 × 32 is not a multiple of 64 and uses v4l2src with two
    // conversions, and so does 1000, a multiple of neither. The beagleplay case asks for
    // KV_IMAGE_FORMAT_NONE and still expects UYVY caps.
    return {
        {"nxp_generic", Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30), v4l2Chain,
         {{"capsfilter", kRaw1080}}},
        {"imx95_generic", Imx95Board, kK6_6, MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30), v4l2Chain,
         {{"capsfilter", kRaw1080}}},
        {"imx93_generic", Imx93Board, kK6_6, MakeFormat(KV_IMAGE_FORMAT_BGRA, 640, 480, 60), v4l2Chain,
         {{"capsfilter", "video/x-raw, format=(string)BGRA, width=(int)640, height=(int)480, framerate=(fraction)60/1"}}},
        {"imx8mm_generic", Imx8mMiniBoard, kK6_6, MakeFormat(KV_IMAGE_FORMAT_RGB16, 640, 480, 30), v4l2Chain,
         {{"capsfilter", "video/x-raw, format=(string)RGB16, width=(int)640, height=(int)480, framerate=(fraction)30/1"}}},
        {"raspberry_pi5_generic", RaspberryPi5Board, kK6_6, MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30), v4l2Chain,
         {{"capsfilter", kRaw1080}}},
        {"beagley_ai_ti", BeagleYAiBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30), v4l2Chain,
         {{"capsfilter", kRaw1080}}},
        {"beagleplay_ti", BeaglePlayBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_NONE, 1920, 1080, 30), v4l2Chain,
         {{"capsfilter", kRaw1080}}},
        {"raspberry_pi_generic", RaspberryPi4Board, kK6_6, MakeFormat(KV_IMAGE_FORMAT_MJPG, 1280, 720, 15), v4l2Chain,
         {{"capsfilter", "image/jpeg, width=(int)1280, height=(int)720, framerate=(fraction)15/1"}}},
        {"ti", TiJ721eBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_YUY2, 1920, 1080, 30), v4l2Chain,
         {{"capsfilter", "video/x-raw, format=(string)YUY2, width=(int)1920, height=(int)1080, framerate=(fraction)30/1"}}},
        {"synaptics_bypasses_the_isp", SynapticsBoard, "5.15.140", MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30),
         v4l2Chain, {{"capsfilter", kRaw1080}}, "c, bypass_isp_enabled=(int)1;"},
        {"intel", IntelIpu6Board, "6.8.0-45-generic", MakeFormat(KV_IMAGE_FORMAT_NV12, 1920, 1080, 30),
         {"icamerasrc/mipi-icamerasrc", "capsfilter/capsfilter", "appsink/sink"},
         {{"capsfilter", "video/x-raw, format=(string)NV12, width=(int)1920, height=(int)1080, framerate=(fraction)30/1"}}},
        {"jetson_width_multiple_of_64_uses_the_nvidia_source", JetsonBoard, kK6_6,
         MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30),
         {"nvv4l2camerasrc/nvv4l2camerasrc", "capsfilter/capsfilter", "nvvidconv/nvvidconv_cpu",
          "capsfilter/capsfilter_cpu", "appsink/sink"},
         {{"capsfilter",
           "video/x-raw(memory:NVMM), format=(string)UYVY, width=(int)1920, height=(int)1080, framerate=(fraction)30/1"},
          {"capsfilter_cpu", "video/x-raw, format=(string)UYVY"}}},
        {"jetson_mjpg_through_nvmm", JetsonBoard, kK6_6, MakeFormat(KV_IMAGE_FORMAT_MJPG, 1280, 720, 30),
         {"nvv4l2camerasrc/nvv4l2camerasrc", "capsfilter/capsfilter", "nvvidconv/nvvidconv_cpu",
          "capsfilter/capsfilter_cpu", "appsink/sink"},
         {{"capsfilter", "image/jpeg(memory:NVMM), width=(int)1280, height=(int)720, framerate=(fraction)30/1"},
          {"capsfilter_cpu", "video/x-raw, format=(string)MJPG"}}},
        {"jetson_width_multiple_of_32_only_uses_v4l2src", JetsonBoard, kK6_6,
         MakeFormat(KV_IMAGE_FORMAT_UYVY, 1312, 736, 30),
         {"v4l2src/v4l2src", "capsfilter/capsfilter", "nvvidconv/nvvidconv_nvmm", "capsfilter/capsfilter_nvmm",
          "nvvidconv/nvvidconv_cpu", "capsfilter/capsfilter_cpu", "appsink/sink"},
         {{"capsfilter", "video/x-raw, format=(string)UYVY, width=(int)1312, height=(int)736, framerate=(fraction)30/1"},
          {"capsfilter_nvmm", "video/x-raw(memory:NVMM), format=(string)UYVY"},
          {"capsfilter_cpu", "video/x-raw, format=(string)UYVY"}}},
        {"jetson_other_widths_go_through_nvmm_and_back", JetsonBoard, kK6_6,
         MakeFormat(KV_IMAGE_FORMAT_BGRX, 1000, 600, 30),
         {"v4l2src/v4l2src", "capsfilter/capsfilter", "nvvidconv/nvvidconv_nvmm", "capsfilter/capsfilter_nvmm",
          "nvvidconv/nvvidconv_cpu", "capsfilter/capsfilter_cpu", "appsink/sink"},
         {{"capsfilter", "video/x-raw, format=(string)BGRx, width=(int)1000, height=(int)600, framerate=(fraction)30/1"},
          {"capsfilter_nvmm", "video/x-raw(memory:NVMM), format=(string)BGRx"},
          {"capsfilter_cpu", "video/x-raw, format=(string)BGRx"}}},
    };
}

// Joins the MipiTest fixture with a PipelineCase parameter.
class MipiPipelines : public MipiTest, public ::testing::WithParamInterface<PipelineCase> {};

TEST_P(MipiPipelines, HoldTheElementsInOrderWithTheirCaps)
{
    const PipelineCase& c = GetParam();
    MipiBoard board = c.build(bed, c.kernel);
    // Checks that the source's device comes from the record, because the first node of the graph
    // would give a different path.
    board.record.videoNode = "/dev/video1";  // a node of the graph other than the first
    MakeStreamer(board.record);
    ASSERT_EQ(streamer->SetFormat(c.format), 0);

    ElementRef pipeline = Pipeline();
    ASSERT_TRUE(pipeline);
    const auto [chain, children] = ChainOf(pipeline.get());
    EXPECT_THAT(chain, ElementsAreArray(c.chain));
    // Every element in the bin must be on the linked chain.
    EXPECT_EQ(children, static_cast<int>(c.chain.size())) << "elements made but not used stay out of the pipeline";
    for (const auto& [filter, caps] : c.caps)
        EXPECT_EQ(CapsOf(filter, *spy), caps) << filter;

    ElementRef sink = spy->element("sink");
    ExpectLatestFrameSink(sink.get());

    // The V4L2 sources capture from the record's video node; the IPU source picks its camera by number.
    ElementRef source = spy->element(c.chain.front().substr(c.chain.front().find('/') + 1));
    // icamerasrc gets no device check, and only v4l2src gets the extra-controls check;
    // nvv4l2camerasrc is checked for its device alone.
    if (FactoryOf(source.get()) != "icamerasrc") {
        EXPECT_EQ(DeviceOf(source), board.record.videoNode);
        if (FactoryOf(source.get()) == "v4l2src") {
            EXPECT_EQ(ExtraControlsOf(source), c.extraControls);
        }
    }

    GstState state = GST_STATE_VOID_PENDING;
    // A zero timeout reads the current state without waiting for a change to finish.
    gst_element_get_state(pipeline.get(), &state, nullptr, 0);
    EXPECT_EQ(state, GST_STATE_NULL) << "set-format does not start the pipeline";
}

INSTANTIATE_TEST_SUITE_P(MediaTypes, MipiPipelines, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<PipelineCase>& info) { return info.param.name; });

// Width 1000 would normally take the seven-element route through nvvidconv; with that factory
// gone, the expected chain drops to three elements and keeps the full caps.
TEST_F(MipiTest, JetsonWithoutTheConverterLinksTheSourceStraightToTheSink)
{
    MipiBoard board = JetsonBoard(bed, kK6_6);
    // Removed before the streamer is made and asked for a format, so the streamer cannot create
    // the converter.
    RemoveElementFactory("nvvidconv");
    MakeStreamer(board.record);

    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1000, 600, 30)), 0);
    const auto [chain, children] = ChainOf(Pipeline().get());
    EXPECT_THAT(chain, ElementsAreArray({"v4l2src/v4l2src", "capsfilter/capsfilter", "appsink/sink"}));
    EXPECT_EQ(CapsOf("capsfilter", *spy),
              "video/x-raw, format=(string)UYVY, width=(int)1000, height=(int)600, framerate=(fraction)30/1");
}

TEST_F(MipiTest, TheIntelSourceGetsTheCameraNumberOfTheSensorDescription)
{
    MipiBoard board = IntelIpu6Board(bed, "6.8.0-45-generic");
    // KAVELO_TEST_DATA must point at the test data directory; the IPU sensor description is read
    // from its ipu subdirectory.
    const char* data = std::getenv("KAVELO_TEST_DATA");
    ASSERT_TRUE(data);
    MakeStreamer(board.record, std::string(data) + "/ipu/ipu6-camera.xml");
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    // The camera number comes from the description passed to MakeStreamer, not from the machine.
    EXPECT_EQ(DeviceNameOf(spy->element("mipi-icamerasrc")), 1);
}

TEST_F(MipiTest, AnIntelCameraTheDescriptionDoesNotNameGetsMinusOne)
{
    // Skipped when the real description file exists, because the expected error and the -1 depend
    // on that file being absent.
    if (access(IPUCameraMap::kSensorDescription, F_OK) == 0)
        GTEST_SKIP() << "this machine has an IPU sensor description";
    MipiBoard board = IntelIpu6Board(bed, "6.8.0-45-generic");
    MakeStreamer(board.record);
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    EXPECT_EQ(DeviceNameOf(spy->element("mipi-icamerasrc")), -1);
    // Reports counts logged messages by level, function name and text; exactly one is expected.
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "CreateIPUCameraMapFromXML", "Failed to load qapu.xml"), 1u);
}

TEST_F(MipiTest, ASourceThatCannotTakeTheCapsFailsToLink)
{
    MipiBoard board = TiJ721eBoard(bed, kK6_1);
    // Narrows mipi-source's offered caps to NV12 as soon as it is added, so it cannot link to the
    // UYVY capsfilter.
    spy->onElementAdded([](GstElement*, GstElement* element) {
        if (NameOf(element) == "mipi-source") {
            GstCaps* narrow = gst_caps_from_string("video/x-raw, format=(string)NV12");
            g_object_set(element, "offered-caps", narrow, nullptr);
            gst_caps_unref(narrow);
        }
    });
    MakeStreamer(board.record);
    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "TISetFormat", "Failed to link elements"), 1u);
    // The check on the bin named "mipi-m_pipeline" must give 0 after the failed link, and
    // StartStreaming must then refuse with the not-initialized error.
    EXPECT_EQ(spy->livingBinsSettled("mipi-m_pipeline", 0), 0u);
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "StartStreaming", "Pipeline not initialized, please call KvSetFormat first"),
              1u);
}

TEST_F(MipiTest, AMissingSourceElementFailsTheBuildAndLeavesNothingToStart)
{
    MipiBoard board = IntelIpu6Board(bed, "6.8.0-45-generic");
    // Without icamerasrc the Intel path cannot create its source element.
    RemoveElementFactory("icamerasrc");
    MakeStreamer(board.record);

    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "IntelSetFormat", "Failed to create elements"), 1u);
    // An empty pipeline would reach PLAYING and report a start with no frame ever coming.
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "StartStreaming", "Pipeline not initialized, please call KvSetFormat first"),
              1u);
}

TEST_F(MipiTest, CapsAreTracedBeforeTheyAreSet)
{
    MipiBoard board = Imx8mPlusBoard(bed, kK6_1);
    MakeStreamer(board.record);
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    // The caps text is logged at trace level exactly once during GenericSetFormat.
    EXPECT_EQ(Reports(KV_LOG_LEVEL_TRACE, "GenericSetFormat", std::string("GstCaps: ") + kRaw1080), 1u);
}

}  // namespace mipi_pipelines
}  // namespace
}  // namespace kvtest
