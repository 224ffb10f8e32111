// The fake camera plugin itself: the fakes are the elements found under the real names, and the
// pipelines other streamers build (NVMM converters, dma-buf frames, named cameras) run on them.
#include <gst/allocators/gstdmabuf.h>
#include <gst/app/gstappsink.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "CaptureFixture.h"
#include "io/BufferReadMap.h"
#include "kavelo-base/KvBaseThreadHandOff.h"

namespace kvtest {
namespace {

class FakePlugin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kFakeGstPlugins) << "KAVELO_BUILD_DIR must name the build folder";
        gst_init(nullptr, nullptr);
    }

    // Runs a pipeline description ending in an appsink named "sink" and pulls one sample.
    GstSample* PullOne(const std::string& description, ElementRef& pipeline)
    {
        GError* error = nullptr;
        pipeline.reset(gst_parse_launch(description.c_str(), &error));
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return nullptr;
        }
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
        ElementRef sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        return gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), 5 * GST_SECOND);
    }

    void TearDown() override
    {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }

    ElementRef pipeline;
};

TEST_F(FakePlugin, TheRealNamesResolveToTheFakes)
{
    for (const char* name : {"v4l2src", "nvv4l2camerasrc", "nvvidconv", "icamerasrc", "libcamerasrc"}) {
        GstElementFactory* factory = gst_element_factory_find(name);
        ASSERT_NE(factory, nullptr) << name;
        GstPlugin* plugin = gst_plugin_feature_get_plugin(GST_PLUGIN_FEATURE(factory));
        ASSERT_NE(plugin, nullptr) << name;
        EXPECT_STREQ(gst_plugin_get_name(plugin), "kvfake") << name;
        gst_object_unref(plugin);
        gst_object_unref(factory);
    }
    // Only the core elements and appsink come from the real plugins.
    EXPECT_EQ(gst_registry_find_plugin(gst_registry_get(), "video4linux2"), nullptr);
}

TEST_F(FakePlugin, NvmmFramesPassBothConverterChains)
{
    const char* chains[] = {
        "nvv4l2camerasrc ! video/x-raw(memory:NVMM),format=UYVY,width=64,height=32,framerate=30/1 ! nvvidconv ! "
        "video/x-raw,format=UYVY ! appsink name=sink",
        "v4l2src ! video/x-raw,format=UYVY,width=64,height=32,framerate=30/1 ! nvvidconv ! "
        "video/x-raw(memory:NVMM),format=UYVY ! nvvidconv ! video/x-raw,format=UYVY ! appsink name=sink",
        "v4l2src ! image/jpeg,width=64,height=32,framerate=30/1 ! nvvidconv ! "
        "video/x-raw(memory:NVMM),format=MJPG ! nvvidconv ! video/x-raw,format=MJPG ! appsink name=sink",
    };
    for (const char* chain : chains) {
        GstSample* sample = PullOne(chain, pipeline);
        ASSERT_NE(sample, nullptr) << chain;
        kvgst::BufferReadMap map(gst_sample_get_buffer(sample));
        const bool jpeg = std::string(chain).find("jpeg") != std::string::npos;
        const size_t bytes = jpeg ? 64 * 32 / 4 : 64 * 32 * 2;
        ASSERT_EQ(map.size(), bytes) << chain;
        EXPECT_TRUE(std::vector<uint8_t>(map.data(), map.data() + map.size()) ==
                    kvfake::ExpectedFrame(bytes, 0, 0, jpeg))
            << chain;
        gst_sample_unref(sample);
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    }
}

TEST_F(FakePlugin, DmabufFramesLiveInAMemfdDescriptor)
{
    GstSample* sample = PullOne(
        "v4l2src dmabuf=true seed=3 ! video/x-raw,format=NV12,width=64,height=32,framerate=30/1 ! appsink name=sink",
        pipeline);
    ASSERT_NE(sample, nullptr);
    GstMemory* memory = gst_buffer_peek_memory(gst_sample_get_buffer(sample), 0);
    ASSERT_TRUE(gst_is_dmabuf_memory(memory));
    const int fd = gst_dmabuf_memory_get_fd(memory);
    EXPECT_GE(fd, 0);
    std::vector<uint8_t> bytes(64 * 32 * 3 / 2);
    EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(bytes == kvfake::ExpectedFrame(bytes.size(), 0, 3, false));
    gst_sample_unref(sample);
}

TEST_F(FakePlugin, CameraSourcesTakeTheirElementProperties)
{
    ElementRef intel(gst_element_factory_make("icamerasrc", "ipu"));
    g_object_set(intel.get(), "device-name", -1, nullptr);
    int deviceName = 0;
    g_object_get(intel.get(), "device-name", &deviceName, nullptr);
    EXPECT_EQ(deviceName, -1);

    ElementRef v4l2(gst_element_factory_make("v4l2src", "v4l2"));
    GstStructure* controls = gst_structure_from_string("c,bypass_isp_enabled=1", nullptr);
    g_object_set(v4l2.get(), "extra-controls", controls, nullptr);
    gst_structure_free(controls);
    GstStructure* read = nullptr;
    g_object_get(v4l2.get(), "extra-controls", &read, nullptr);
    ASSERT_NE(read, nullptr);
    int bypass = 0;
    EXPECT_TRUE(gst_structure_get_int(read, "bypass_isp_enabled", &bypass));
    EXPECT_EQ(bypass, 1);
    gst_structure_free(read);
}

TEST_F(FakePlugin, NamedLibcameraSourcesFailOnRequestAndDefaultsComeFromTheEnvironment)
{
    setenv("KVFAKE_DEFAULTS", "libcamerasrc, fail-cameras=(string)\"/base/cam1\"; v4l2src, seed=(uint)9", 1);
    for (const char* camera : {"/base/cam0", "/base/cam1"}) {
        ElementRef bin(gst_pipeline_new(nullptr));
        GstElement* source = gst_element_factory_make("libcamerasrc", nullptr);
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        g_object_set(source, "camera-name", camera, "num-buffers", 1, nullptr);
        gst_bin_add_many(GST_BIN(bin.get()), source, sink, nullptr);
        ASSERT_TRUE(gst_element_link(source, sink));
        const bool failing = std::string(camera) == "/base/cam1";
        EXPECT_EQ(gst_element_set_state(bin.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE, failing) << camera;
        gst_element_set_state(bin.get(), GST_STATE_NULL);
    }
    ElementRef v4l2(gst_element_factory_make("v4l2src", nullptr));
    guint seed = 0;
    g_object_get(v4l2.get(), "seed", &seed, nullptr);
    EXPECT_EQ(seed, 9u);
    unsetenv("KVFAKE_DEFAULTS");
}

// "budget-file": no frame while the file is missing or holds no number, then as many since the
// start as its number says, and every frame with -1.
TEST_F(FakePlugin, ABudgetFileLetsTheFramesGo)
{
    char name[] = "/tmp/kvfake-budget-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string folder = name;
    const std::string budget = folder + "/budget";
    GError* error = nullptr;
    pipeline.reset(gst_parse_launch(("v4l2src pace=false budget-file=\"" + budget +
                                     "\" ! video/x-raw,format=YUY2,width=64,height=32,framerate=30/1 ! "
                                     "appsink name=sink max-buffers=100 sync=false")
                                        .c_str(),
                                    &error));
    ASSERT_EQ(error, nullptr) << error->message;
    gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    ElementRef sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
    // The number of the next frame the sink holds within `wait`, -1 for none.
    const auto next = [&sink](GstClockTime wait) {
        GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink.get()), wait);
        if (!sample)
            return int64_t{-1};
        // Filled on the source's streaming thread, and filled there again once the pool has it back.
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        kvbase::TakeOver(buffer);
        const auto number = static_cast<int64_t>(GST_BUFFER_OFFSET(buffer));
        kvbase::HandBack(buffer);
        gst_sample_unref(sample);
        return number;
    };
    struct Step {
        const char* budget;  // nullptr: no file
        std::vector<int64_t> frames;
        bool more;  // frames beyond those
    };
    const std::vector<Step> steps = {
        {nullptr, {}, false}, {"two\n", {}, false}, {"2\n", {0, 1}, false},
        {"2\n", {}, false},   {"5\n", {2, 3, 4}, false}, {"-1\n", {5, 6, 7}, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.budget ? step.budget : "no file");
        if (step.budget) {
            std::ofstream(budget + ".next") << step.budget;
            std::filesystem::rename(budget + ".next", budget);
        }
        for (const int64_t frame : step.frames)
            EXPECT_EQ(next(5 * GST_SECOND), frame);
        if (!step.more) {
            EXPECT_EQ(next(200 * GST_MSECOND), -1);
        }
    }
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    std::filesystem::remove_all(folder);
}

// "in-step": a frame is made once the one before was read (mapped for reading), so a reader that
// keeps only the newest frame gets every one; on a grid, a camera in step waits until every other
// one on a grid is done with the slot before its frame's, and "start-after" orders two starts.
class InStepCameras : public FakePlugin {
protected:
    void SetUp() override
    {
        FakePlugin::SetUp();
        char name[] = "/tmp/kvfake-in-step-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        folder = name;
        for (const char* node : {"/cam-a", "/cam-b"})
            std::ofstream(folder + node) << "";
    }

    void TearDown() override
    {
        FakePlugin::TearDown();
        std::filesystem::remove_all(folder);
    }

    void launch(const std::string& description)
    {
        GError* error = nullptr;
        pipeline.reset(gst_parse_launch(description.c_str(), &error));
        ASSERT_EQ(error, nullptr) << error->message;
        gst_element_set_state(pipeline.get(), GST_STATE_PLAYING);
    }

    ElementRef sink(const char* name) const { return ElementRef(gst_bin_get_by_name(GST_BIN(pipeline.get()), name)); }

    // The next sample of appsink `name` within `wait`, nullptr for none.
    GstSample* pull(const char* name, GstClockTime wait) const
    {
        return gst_app_sink_try_pull_sample(GST_APP_SINK(sink(name).get()), wait);
    }

    static int64_t NumberOf(GstSample* sample)
    {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        kvbase::TakeOver(buffer);
        const auto number = static_cast<int64_t>(GST_BUFFER_OFFSET(buffer));
        kvbase::HandBack(buffer);
        return number;
    }

    static GstClockTime TimeOf(GstSample* sample)
    {
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        kvbase::TakeOver(buffer);
        const GstClockTime time = GST_BUFFER_PTS(buffer);
        kvbase::HandBack(buffer);
        return time;
    }

    // Reads the frame as a fetch does (its copy maps it), then lets the sample go.
    static void Read(GstSample* sample)
    {
        GstMapInfo map;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
        gst_buffer_unmap(buffer, &map);
        gst_sample_unref(sample);
    }

    // A camera into a sink of its own. The sinks do not hold the pipeline's start until each has a
    // frame: a camera in step waits for a read of the other's frame, which such a sink would keep.
    std::string camera(const char* name, const char* node, const std::string& more) const
    {
        return "v4l2src name=" + std::string(name) + " device=" + folder + node + " in-step=true " + more +
               " ! video/x-raw,format=YUY2,width=64,height=32,framerate=30/1 ! appsink name=" + name +
               "-sink max-buffers=1 drop=true sync=false async=false ";
    }

    // How long a frame that must come may take, on a loaded machine.
    static constexpr GstClockTime kComing = 60 * GST_SECOND;

    std::string folder;
};

TEST_F(InStepCameras, AFrameWaitsForTheReadOfTheOneBefore)
{
    // Unpaced, a camera not in step would fill the one-frame sink many times over between two pulls.
    launch(camera("a", "/cam-a", "pace=false"));
    GstSample* first = pull("a-sink", kComing);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(NumberOf(first), 0);
    EXPECT_EQ(pull("a-sink", 200 * GST_MSECOND), nullptr) << "a frame made before the one before was read";
    Read(first);
    for (int64_t number = 1; number < 20; ++number) {
        GstSample* sample = pull("a-sink", kComing);
        ASSERT_NE(sample, nullptr) << number;
        EXPECT_EQ(NumberOf(sample), number);
        Read(sample);
    }
}

TEST_F(InStepCameras, CamerasOnAGridKeepInStepAndStartInOrder)
{
    // b would start 300 ms before a but for "start-after".
    launch(camera("a", "/cam-a", "monotonic-grid=0 start-delay-ms=300") +
           camera("b", "/cam-b", "monotonic-grid=0 start-after=" + folder + "/cam-a"));
    GstSample* firstOfA = pull("a-sink", kComing);
    ASSERT_NE(firstOfA, nullptr);
    const GstClockTime startOfA = TimeOf(firstOfA);
    Read(firstOfA);
    // a goes on while b makes its first frame, which stays unread.
    GstSample* firstOfB = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!firstOfB && std::chrono::steady_clock::now() < deadline) {
        if (GstSample* sample = pull("a-sink", 100 * GST_MSECOND))
            Read(sample);
        firstOfB = pull("b-sink", 0);
    }
    ASSERT_NE(firstOfB, nullptr);
    const GstClockTime startOfB = TimeOf(firstOfB);
    EXPECT_GE(startOfB, startOfA);
    // a reaches b's slot (the grids share their phase: a slot is an instant), then waits for b.
    while (GstSample* sample = pull("a-sink", 300 * GST_MSECOND)) {
        const GstClockTime time = TimeOf(sample);
        Read(sample);
        ASSERT_LE(time, startOfB) << "a ran past b's unread frame";
    }
    EXPECT_EQ(pull("b-sink", 0), nullptr) << "b made a frame before its first was read";
    Read(firstOfB);
    GstSample* onceBRead = pull("a-sink", kComing);
    ASSERT_NE(onceBRead, nullptr) << "a still waits once b's frame was read";
    Read(onceBRead);
}

}  // namespace
}  // namespace kvtest
