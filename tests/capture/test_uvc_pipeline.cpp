// The pipeline the UVC streamer builds for a format: its elements, their order and links, the
// caps of each format and the properties of source and sink.
#include <linux/videodev2.h>

#include <string>
#include <vector>

#include "CaptureFixture.h"
#include "gstplugin/PipelineInspect.h"
#include "io/CaptureFormat.h"

namespace kvtest {
namespace {

using UvcPipeline = CaptureTest;

TEST_F(UvcPipeline, SourceCapsfilterAndAppsinkAreLinkedInOrderAndLeftInNull)
{
    MakeStreamer();
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 1280, 720, 30)), 0);

    ElementRef pipeline = Pipeline();
    ASSERT_TRUE(pipeline);
    EXPECT_TRUE(GST_IS_PIPELINE(pipeline.get()));
    // Exactly three children means nothing sits between source, capsfilter and appsink; the
    // Downstream walk below then fixes their order and shows the sink ends the chain.
    EXPECT_EQ(ChildNames(pipeline.get()).size(), 3u);

    ElementRef source(gst_bin_get_by_name(GST_BIN(pipeline.get()), "uvc-source"));
    ASSERT_TRUE(source);
    EXPECT_EQ(FactoryOf(source.get()), "v4l2src");
    ElementRef filter = Downstream(source.get());
    ASSERT_TRUE(filter);
    EXPECT_STREQ(GST_OBJECT_NAME(filter.get()), "capsfilter");
    EXPECT_EQ(FactoryOf(filter.get()), "capsfilter");
    ElementRef sink = Downstream(filter.get());
    ASSERT_TRUE(sink);
    EXPECT_STREQ(GST_OBJECT_NAME(sink.get()), "sink");
    EXPECT_EQ(FactoryOf(sink.get()), "appsink");
    EXPECT_FALSE(Downstream(sink.get()));

    // A string property read with g_object_get comes back as a newly allocated copy, so it is
    // freed with g_free once compared.
    gchar* device = nullptr;
    g_object_get(source.get(), "device", &device, nullptr);
    EXPECT_STREQ(device, kNode);
    g_free(device);

    ExpectLatestFrameSink(sink.get());

    // Reading a caps property hands back a reference the caller owns, hence the gst_caps_unref
    // after the text check.
    GstCaps* caps = nullptr;
    g_object_get(filter.get(), "caps", &caps, nullptr);
    EXPECT_EQ(CapsText(caps), "video/x-raw, format=(string)YUY2, width=(int)1280, height=(int)720, "
                              "framerate=(fraction)30/1");
    gst_caps_unref(caps);

    // A zero timeout makes gst_element_get_state return at once; success with GST_STATE_NULL shows
    // SetFormat builds the pipeline without starting it.
    GstState state = GST_STATE_VOID_PENDING;
    EXPECT_EQ(gst_element_get_state(pipeline.get(), &state, nullptr, 0), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(state, GST_STATE_NULL);
}

// The format is a plain int so that fourcc values outside the enum's own members fit; a null caps
// string marks a pixel format that must be refused.
struct CapsCase {
    int format;
    const char* caps;
};

// Lets gtest print a failing case by its format number instead of dumping the struct's bytes.
void PrintTo(const CapsCase& c, std::ostream* os) { *os << c.format; }

class UvcCaps : public UvcPipeline, public ::testing::WithParamInterface<CapsCase> {};

TEST_P(UvcCaps, EachFormatGetsItsCaps)
{
    const CapsCase& c = GetParam();
    const KvFormat format = MakeFormat(static_cast<KV_IMAGE_FORMAT>(c.format), 640, 480, 15);
    // The caps are built directly as well as through SetFormat, so both paths are checked against
    // the same expected text.
    GstCaps* direct = UVCCameraStreamerLinux::CreateCaps(format);
    MakeStreamer();
    if (!c.caps) {
        // A pixel format GStreamer has no caps for is refused, its name in the reason.
        EXPECT_EQ(direct, nullptr);
        EXPECT_EQ(streamer->SetFormat(format), -1);
        // Only the Y10 case has null caps, which is why the reason can name that format outright.
        EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetFormat", "GStreamer has no caps for the pixel format Y10"), 1u);
        // A refused format leaves no pipeline behind.
        EXPECT_FALSE(Pipeline());
        return;
    }
    EXPECT_EQ(CapsText(direct), c.caps);
    gst_caps_unref(direct);

    ASSERT_EQ(streamer->SetFormat(format), 0);
    ElementRef filter = spy->element("capsfilter");
    ASSERT_TRUE(filter);
    GstCaps* set = nullptr;
    g_object_get(filter.get(), "caps", &set, nullptr);
    EXPECT_EQ(CapsText(set), c.caps);
    gst_caps_unref(set);
}

// Adjacent string literals join, so KV_RAW("NV12") yields the full raw-video caps at the 640x480,
// 15 fps used by the test.
#define KV_RAW(fmt) "video/x-raw, format=(string)" fmt ", width=(int)640, height=(int)480, framerate=(fraction)15/1"
INSTANTIATE_TEST_SUITE_P(
    Formats, UvcCaps,
    ::testing::Values(CapsCase{0, KV_RAW("UYVY")}, CapsCase{1, KV_RAW("YUY2")}, CapsCase{2, KV_RAW("UYVY")},
                      CapsCase{3, KV_RAW("NV12")},
                      CapsCase{4, "image/jpeg, width=(int)640, height=(int)480, framerate=(fraction)15/1"},
                      CapsCase{5, KV_RAW("BGRA")}, CapsCase{6, KV_RAW("BGRx")}, CapsCase{7, KV_RAW("BGR")},
                      CapsCase{8, KV_RAW("RGB16")}, CapsCase{9, KV_RAW("RGB")}, CapsCase{10, KV_RAW("UYVY")},
                      CapsCase{255, KV_RAW("UYVY")},
                      // Pixel formats passed through by their fourcc, in GStreamer's terms.
                      CapsCase{0x59455247 /* GREY */, KV_RAW("GRAY8")},
                      CapsCase{0x32315559 /* YU12 */, KV_RAW("I420")},
                      CapsCase{0x20363159 /* Y16 */, KV_RAW("GRAY16_LE")},
                      CapsCase{static_cast<int>(0xA0363159u) /* Y16-BE */, KV_RAW("GRAY16_BE")},
                      CapsCase{0x20303159 /* Y10: no caps */, nullptr},
                      CapsCase{0x31384142 /* BA81 */,
                               "video/x-bayer, format=(string)bggr, width=(int)640, height=(int)480, "
                               "framerate=(fraction)15/1"},
                      CapsCase{0x34363248 /* H264 */,
                               "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au, width=(int)640, "
                               "height=(int)480, framerate=(fraction)15/1"}),
    [](const ::testing::TestParamInfo<CapsCase>& info) {
        // The value is cast to unsigned so the high-bit case, negative as an int, gets a
        // digits-only name; gtest rejects a minus sign in a parameter name.
        return "Format" + std::to_string(static_cast<uint32_t>(info.param.format));
    });
#undef KV_RAW

TEST_F(UvcPipeline, ACameraThatCannotTakeTheCapsFailsTheLinkAndKeepsNoPipeline)
{
    // The hook below runs as each element is added, so the source's offered caps are set before
    // any linking happens.
    MakeStreamer();
    // This camera offers grey frames only.
    spy->onElementAdded([](GstElement*, GstElement* element) {
        if (g_str_equal(GST_OBJECT_NAME(element), "uvc-source")) {
            GstCaps* offered = gst_caps_from_string("video/x-raw, format=GRAY8");
            g_object_set(element, "offered-caps", offered, nullptr);
            gst_caps_unref(offered);
        }
    });
    // The camera offers only GRAY8, so YUY2 caps cannot link and SetFormat returns -1.
    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetFormat", "Failed to link elements"), 1u);
    // The count for the pipeline bin is expected to be zero: the failed build is torn down rather
    // than kept.
    EXPECT_EQ(spy->livingBinsSettled("uvc-m_pipeline", 0), 0u);
    // Nothing half-built is left to start.
    EXPECT_EQ(streamer->StartStreaming(), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "StartStreaming", "Pipeline not initialized, please call KvSetFormat first"),
              1u);
    // Stopping without a pipeline fails the same way as starting.
    EXPECT_EQ(streamer->StopStreaming(), -1);
}

TEST_F(UvcPipeline, EverySetFormatBuildsAFreshPipeline)
{
    MakeStreamer();
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), 0);
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_MJPG, 64, 48, 30)), 0);
    // Two sources were added, one per SetFormat, while only one pipeline bin is expected to live,
    // so the second call replaces the first pipeline instead of reusing it.
    EXPECT_EQ(spy->addedCount("uvc-source"), 2u);
    EXPECT_EQ(spy->livingBinsSettled("uvc-m_pipeline", 1), 1u);
    GstCaps* caps = nullptr;
    // spy->element returns the capsfilter of the newest pipeline, so the caps show the MJPG
    // request, not the earlier YUY2 one.
    g_object_get(spy->element("capsfilter").get(), "caps", &caps, nullptr);
    EXPECT_EQ(CapsText(caps), "image/jpeg, width=(int)64, height=(int)48, framerate=(fraction)30/1");
    gst_caps_unref(caps);
}

// The rate a capture asks of the camera is the driver's own interval of the entry set, taken from
// the streamer's list as an application takes it: 29.97 and 12.5 fps as the driver's fractions (a
// V4L2 source offers those alone, so a whole rate would not link); where the driver also lists the
// whole rate of the entry for the size, that rate; a range's rate stays the entry's whole rate.
struct RateCase {
    const char* name;
    // The intervals are seconds-per-frame fractions, the inverse of a framerate: {2, 25} is 2/25
    // s, offered and asked as 25/2, that is 12.5 fps.
    V4L2NodeModel::Size size;
    size_t entry;        // of the streamer's list
    const char* offers;  // the source's rates, as a V4L2 source offers the node's intervals
    const char* rate;    // the framerate asked for
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class UvcRates : public UvcPipeline, public ::testing::WithParamInterface<RateCase> {};

TEST_P(UvcRates, TheCapsAskForTheDriversIntervalOfTheEntry)
{
    const RateCase& c = GetParam();
    V4L2NodeModel::Format yuyv;
    yuyv.pixelformat = V4L2_PIX_FMT_YUYV;
    yuyv.description = "YUYV";
    // The node gets a single YUYV format with one size, so the streamer's list holds only that
    // size's rate entries.
    yuyv.sizes = {c.size};
    node->addFormat(yuyv);
    MakeStreamer();
    std::vector<KvFormat> formats;
    ASSERT_EQ(streamer->GetFormatList(formats), 0);
    // The case's entry index must exist in the list the streamer reports.
    ASSERT_LT(c.entry, formats.size());

    const std::string size = "width=(int)" + std::to_string(c.size.width) + ", height=(int)" +
                             std::to_string(c.size.height);
    // The offered caps mimic what a V4L2 source would advise for this node, so linking succeeds
    // only if the asked rate is among them.
    const std::string offered = "video/x-raw, format=(string)YUY2, " + size + ", framerate=(fraction)" + c.offers;
    spy->onElementAdded([offered](GstElement*, GstElement* element) {
        if (g_str_equal(GST_OBJECT_NAME(element), "uvc-source")) {
            GstCaps* caps = gst_caps_from_string(offered.c_str());
            g_object_set(element, "offered-caps", caps, "frame-budget", 1, nullptr);
            gst_caps_unref(caps);
        }
    });
    ASSERT_EQ(streamer->SetFormat(formats[c.entry]), 0);
    GstCaps* set = nullptr;
    g_object_get(spy->element("capsfilter").get(), "caps", &set, nullptr);
    // The rate in the capsfilter must be exactly the case's rate, matching the driver's fraction
    // rather than a rounded whole number.
    EXPECT_EQ(CapsText(set), "video/x-raw, format=(string)YUY2, " + size + ", framerate=(fraction)" + c.rate);
    gst_caps_unref(set);

    ASSERT_EQ(streamer->StartStreaming(), 0);
    std::vector<uint8_t> frame;
    EXPECT_EQ(FetchFrame(*streamer, frame, 5000, FrameSizeOf(formats[c.entry])), KV_SUCCESS);
    // YUY2 packs two bytes per pixel, so the 64x48 cases expect 6144 bytes and the 32x18 ones
    // 1152.
    EXPECT_EQ(frame.size(), size_t{c.size.width} * c.size.height * 2);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

// In a_range the three intervals are read as minimum, maximum and step of a stepwise range, 1/60
// to 1/5 s, which the source offers as [ 5/1, 60/1 ] and the caps ask at 60/1.
INSTANTIATE_TEST_SUITE_P(
    Intervals, UvcRates,
    ::testing::Values(
        RateCase{"ntsc", {64, 48, {{1001, 30000}}}, 0, "30000/1001", "30000/1001"},
        RateCase{"ntsc_after_a_whole_rate", {64, 48, {{1, 30}, {1001, 30000}}}, 1, "{ 30/1, 30000/1001 }",
                 "30000/1001"},
        RateCase{"twelve_and_a_half", {32, 18, {{1, 30}, {2, 25}, {1, 5}}}, 1, "{ 30/1, 25/2, 5/1 }", "25/2"},
        RateCase{"a_whole_rate_of_the_driver", {32, 18, {{1, 30}, {2, 25}, {1, 5}}}, 0, "{ 30/1, 25/2, 5/1 }",
                 "30/1"},
        RateCase{"the_whole_rate_listed_with_a_fraction", {32, 18, {{2, 25}, {1, 12}}}, 0, "{ 25/2, 12/1 }",
                 "12/1"},
        RateCase{"a_range", {32, 18, {{1, 60}, {1, 5}, {1, 60}}, V4L2_FRMIVAL_TYPE_STEPWISE}, 0, "[ 5/1, 60/1 ]",
                 "60/1"}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

// Width and height are uint16_t, so the largest case multiplies 65535 by 65535.
struct SizeCase {
    KV_IMAGE_FORMAT format;
    uint16_t width;
    uint16_t height;
    size_t bytes;
};

TEST(CaptureFormat, FrameSizeOfEachFormat)
{
    // Worked sizes: UYVY at 3x2 pads the width to 4, giving 4*2*2 = 16 bytes; NV12 at 3x3 is 9
    // luma bytes plus a 2x2 chroma grid of two bytes each, 8 more, for 17; NONE and MJPG are both
    // counted at two bytes per pixel; a zero width gives zero.
    const SizeCase cases[] = {
        {KV_IMAGE_FORMAT_YUY2, 1920, 1080, 1920u * 1080 * 2},
        {KV_IMAGE_FORMAT_UYVY, 3, 2, 8 * 2},  // pixel pairs: an odd width takes a whole pair
        {KV_IMAGE_FORMAT_NONE, 640, 480, 640u * 480 * 2},
        {KV_IMAGE_FORMAT_NV12, 1920, 1080, 1920u * 1080 * 3 / 2},
        {KV_IMAGE_FORMAT_NV12, 3, 3, 9 + 2 * 2 * 2},  // chroma rounded up in both directions
        {KV_IMAGE_FORMAT_MJPG, 1280, 720, 1280u * 720 * 2},
        {KV_IMAGE_FORMAT_BGRA, 100, 10, 4000},
        {KV_IMAGE_FORMAT_BGRX, 100, 10, 4000},
        {KV_IMAGE_FORMAT_BGR, 100, 10, 3000},
        {KV_IMAGE_FORMAT_RGB16, 100, 10, 2000},
        {KV_IMAGE_FORMAT_RGB, 100, 10, 3000},
        {KV_IMAGE_FORMAT_RGB, 65535, 65535, 65535ull * 65535 * 3},
        {KV_IMAGE_FORMAT_YUY2, 0, 480, 0},
    };
    // The 65535x65535 RGB case needs about 12.9 billion bytes, beyond 32 bits, so the expected
    // value is built from an unsigned long long literal and must come back whole in size_t.
    for (const SizeCase& c : cases) {
        EXPECT_EQ(FrameSizeOf(MakeFormat(c.format, c.width, c.height, 30)), c.bytes)
            << c.format << " " << c.width << "x" << c.height;
    }
}

}  // namespace
}  // namespace kvtest
