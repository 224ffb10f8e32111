// What a fetch tells of a frame besides its bytes, on every road a frame leaves the library by: the
// copy of a UVC camera's frame, the copy of a MIPI camera's (the i.MX 8M Plus's generic pipeline)
// and the dma-buf descriptor of a MIPI camera's frame. The fake cameras make their frames on a
// common 25 fps grid of CLOCK_MONOTONIC instants (40 ms apart, exactly), so every capture time
// the library gives is known to the nanosecond; a camera that stamps nothing gives none. The
// dma-buf road also gives the frame's layout as its video meta describes it, and the timestamp
// source comes from the capture node's buffer flags wherever v4l2src captures the node.
#include <gmock/gmock.h>

#include <gst/video/video.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "MipiBoards.h"
#include "io/FrameStamp.h"
#include "io/UVCCameraStreamerLinux.h"

namespace kvtest {
namespace {
namespace mipi_frame_times {

constexpr const char* kK6_1 = "6.1.55-lts+g0e2bd5f6c1a7";
constexpr const char* kK6_6 = "6.6.36-lts-next-gc7a6b0c1e7d5";
constexpr int64_t kPhase = 7000123;     // the grid's offset on CLOCK_MONOTONIC, ns
constexpr int64_t kStep = 40000000;     // 25 fps
constexpr int64_t kSecond = 1000000000;

int64_t MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * kSecond + now.tv_nsec;
}

enum class Road { UvcCopy, MipiCopy, MipiDmabuf };

struct Fetched {
    int result = KV_OTHER_ERROR;
    int size = 0;
    FrameStamp stamp;
};

class FrameTimes : public MipiTest {
protected:
    // The streamer of `road` with its pipeline built for YUY2 (UVC) or UYVY (MIPI) 64x48 at 25 fps.
    void Build(Road road)
    {
        road_ = road;
        if (road == Road::UvcCopy) {
            uvcNode = V4L2NodeModel::install(bed, 0, "Test Camera");
            uvc = std::make_unique<UVCCameraStreamerLinux>(UsbRecord("/dev/video0"));
            ASSERT_EQ(uvc->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 25)), 0);
            sourceName = "uvc-source";
            return;
        }
        board = Imx8mPlusBoard(bed, kK6_1);
        MakeStreamer(board.record);
        ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 25)), 0);
        sourceName = "mipi-source";
        if (road == Road::MipiDmabuf)
            g_object_set(Source().get(), "dmabuf", TRUE, nullptr);
    }
    void TearDown() override
    {
        uvc.reset();
        MipiTest::TearDown();
    }

    CameraStreamer& Streamer() { return road_ == Road::UvcCopy ? static_cast<CameraStreamer&>(*uvc) : *streamer; }
    ElementRef Source() const { return spy->element(sourceName); }

    Fetched Fetch()
    {
        Fetched f;
        if (road_ == Road::MipiDmabuf) {
            int fd = -1;
            f.result = streamer->GetImageFdWithStamp(&fd, &f.size, &f.stamp, 3000);
            if (fd > 0)
                streamer->ReleaseImageFd(fd);
            return f;
        }
        std::vector<uint8_t> frame(64 * 48 * 2);
        f.result = Streamer().GetImageWithStamp(frame.data(), frame.size(), &f.size, &f.stamp, 3000);
        return f;
    }

    Road road_ = Road::UvcCopy;
    std::shared_ptr<V4L2NodeModel> uvcNode;
    std::unique_ptr<UVCCameraStreamerLinux> uvc;
    MipiBoard board;
    std::string sourceName;
};

struct RoadCase {
    const char* name;
    Road road;
    bool grid;  // the camera stamps its frames on the grid; else it stamps nothing
};

void PrintTo(const RoadCase& c, std::ostream* os) { *os << c.name; }

class FrameTimesOnEveryRoad : public FrameTimes, public ::testing::WithParamInterface<RoadCase> {};

TEST_P(FrameTimesOnEveryRoad, AreTheGridsInstantsOrNone)
{
    const RoadCase& c = GetParam();
    Build(c.road);
    ASSERT_TRUE(Source());
    // One frame at a time, so that none is passed over between two fetches.
    g_object_set(Source().get(), "frame-budget", 1, nullptr);
    if (c.grid)
        g_object_set(Source().get(), "monotonic-grid", gint64{kPhase}, nullptr);
    else
        g_object_set(Source().get(), "timestamps", "none", nullptr);
    ASSERT_EQ(Streamer().StartStreaming(), 0);

    std::vector<Fetched> frames;
    for (int i = 0; i < 3; ++i) {
        // The next frame is made at the first grid instant not before the camera is allowed it.
        const int64_t allowed = MonotonicNow();
        if (i > 0) {
            int budget = 0;
            g_object_get(Source().get(), "frame-budget", &budget, nullptr);
            g_object_set(Source().get(), "frame-budget", budget + 1, nullptr);
        }
        frames.push_back(Fetch());
        const Fetched& f = frames.back();
        ASSERT_EQ(f.result, KV_SUCCESS) << i;
        EXPECT_EQ(f.size, 64 * 48 * 2) << i;
        EXPECT_EQ(f.stamp.sequence, i);
        if (!c.grid) {
            // GStreamer stamps the first frame of a source that stamps nothing at the stream's start.
            if (i > 0) {
                EXPECT_EQ(f.stamp.monotonicNs, -1) << i;
                EXPECT_EQ(f.stamp.timestampNs, -1) << i;
            }
            continue;
        }
        const int64_t fetched = MonotonicNow();
        EXPECT_EQ((f.stamp.monotonicNs - kPhase) % kStep, 0) << f.stamp.monotonicNs;
        EXPECT_LE(f.stamp.monotonicNs, fetched);
        EXPECT_GT(f.stamp.monotonicNs, fetched - 5 * kSecond);
        if (i > 0) {
            // Consecutive frames, each on a later slot than the one before (the next one, unless
            // this test was slow to allow it); the running time moves with them.
            const int64_t slots = f.stamp.monotonicNs - frames[i - 1].stamp.monotonicNs;
            EXPECT_GE(f.stamp.monotonicNs, allowed) << i;
            EXPECT_GT(slots, 0) << i;
            EXPECT_EQ(slots % kStep, 0) << i;
            EXPECT_EQ(f.stamp.timestampNs - frames[i - 1].stamp.timestampNs, slots) << i;
        }
    }
    EXPECT_EQ(Streamer().StopStreaming(), 0);
}

INSTANTIATE_TEST_SUITE_P(Roads, FrameTimesOnEveryRoad,
                         ::testing::Values(RoadCase{"UvcCopyOnTheGrid", Road::UvcCopy, true},
                                           RoadCase{"UvcCopyUnstamped", Road::UvcCopy, false},
                                           RoadCase{"MipiCopyOnTheGrid", Road::MipiCopy, true},
                                           RoadCase{"MipiCopyUnstamped", Road::MipiCopy, false},
                                           RoadCase{"MipiDmabufOnTheGrid", Road::MipiDmabuf, true},
                                           RoadCase{"MipiDmabufUnstamped", Road::MipiDmabuf, false}),
                         [](const ::testing::TestParamInfo<RoadCase>& info) { return std::string(info.param.name); });

// ---- The layout of a dma-buf frame -------------------------------------------------------------

struct LayoutCase {
    const char* name;
    KV_IMAGE_FORMAT format;
    unsigned stridePadding;  // the fake camera's rows this many bytes wider, described by a video meta
    int size;                // the frame's bytes in the descriptor
    uint32_t planes;
    std::vector<uint64_t> offsets;
    std::vector<uint32_t> strides;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class DmabufLayout : public FrameTimes, public ::testing::WithParamInterface<LayoutCase> {};

TEST_P(DmabufLayout, IsWhatTheVideoMetaDescribes)
{
    const LayoutCase& c = GetParam();
    board = Imx8mPlusBoard(bed, kK6_1);
    MakeStreamer(board.record);
    road_ = Road::MipiDmabuf;
    sourceName = "mipi-source";
    ASSERT_EQ(streamer->SetFormat(MakeFormat(c.format, 64, 48, 25)), 0);
    g_object_set(Source().get(), "dmabuf", TRUE, "stride-padding", c.stridePadding, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    const Fetched f = Fetch();
    ASSERT_EQ(f.result, KV_SUCCESS);
    EXPECT_EQ(f.size, c.size);
    EXPECT_EQ(f.stamp.planes, c.planes);
    std::vector<uint64_t> offsets(c.offsets);
    std::vector<uint32_t> strides(c.strides);
    offsets.resize(4, 0);
    strides.resize(4, 0);
    EXPECT_THAT(f.stamp.planeOffset, ::testing::ElementsAreArray(offsets));
    EXPECT_THAT(f.stamp.planeStride, ::testing::ElementsAreArray(strides));
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, DmabufLayout,
    ::testing::Values(
        // 64 pixels of NV12: luma rows of 64 bytes, chroma rows of 64 bytes for 24 rows; 16 more each.
        LayoutCase{"Nv12PaddedRows", KV_IMAGE_FORMAT_NV12, 16, 80 * 48 + 80 * 24, 2, {0, 80 * 48}, {80, 80}},
        LayoutCase{"UyvyPaddedRows", KV_IMAGE_FORMAT_UYVY, 8, 136 * 48, 1, {0}, {136}},
        LayoutCase{"Nv12Packed", KV_IMAGE_FORMAT_NV12, 0, 64 * 48 * 3 / 2, 0, {}, {}}),
    [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// Replaces the video meta of every buffer through the pad with one of four planes: I420's three
// and an alpha plane after them (A420), 64 x 48.
GstPadProbeReturn DescribeFourPlanes(GstPad*, GstPadProbeInfo* info, gpointer)
{
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    while (GstVideoMeta* old = gst_buffer_get_video_meta(buffer))
        gst_buffer_remove_meta(buffer, &old->meta);
    gsize offsets[GST_VIDEO_MAX_PLANES] = {0, 64 * 48, 64 * 48 + 32 * 24, 64 * 48 + 2 * 32 * 24};
    gint strides[GST_VIDEO_MAX_PLANES] = {64, 32, 32, 64};
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_A420, 64, 48, 4, offsets,
                                   strides);
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    return GST_PAD_PROBE_OK;
}

// The most planes a video meta describes, four, all reach the caller.
TEST_F(FrameTimes, AFourPlaneLayoutReachesTheCallerWhole)
{
    board = Imx8mPlusBoard(bed, kK6_1);
    MakeStreamer(board.record);
    road_ = Road::MipiDmabuf;
    sourceName = "mipi-source";
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 25)), 0);
    g_object_set(Source().get(), "dmabuf", TRUE, nullptr);
    GstPad* pad = gst_element_get_static_pad(Source().get(), "src");
    ASSERT_NE(pad, nullptr);
    const gulong probe = gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, DescribeFourPlanes, nullptr, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    const Fetched f = Fetch();
    EXPECT_EQ(streamer->StopStreaming(), 0);
    gst_pad_remove_probe(pad, probe);
    gst_object_unref(pad);
    ASSERT_EQ(f.result, KV_SUCCESS);
    EXPECT_EQ(f.stamp.planes, 4u);
    EXPECT_THAT(f.stamp.planeOffset, ::testing::ElementsAre(0u, 3072u, 3840u, 4608u));
    EXPECT_THAT(f.stamp.planeStride, ::testing::ElementsAre(64u, 32u, 32u, 64u));
}

// ---- The timestamp source on the MIPI roads ----------------------------------------------------

struct SourceRoad {
    const char* name;
    std::function<MipiBoard(Testbed&, const std::string&)> build;
    const char* kernel;
    KvFormat format;
    const char* source;    // the pipeline's source element
    bool multiPlanar;      // the capture node offers the multi-planar interface only
    KV_TIMESTAMP_SOURCE expected;
    size_t queries;        // VIDIOC_QUERYBUF requests the capture node receives
    bool dmabuf = false;   // the frame fetched as a dma-buf descriptor, else copied
};

void PrintTo(const SourceRoad& c, std::ostream* os) { *os << c.name; }

class MipiTimestampSource : public MipiTest, public ::testing::WithParamInterface<SourceRoad> {};

// The capture node stamps the end of the frame, as the MIPI receivers' drivers do; the node's
// stream switched on by the capture element, it answers.
TEST_P(MipiTimestampSource, IsTheCaptureNodesWhereV4l2srcCapturesIt)
{
    const SourceRoad& c = GetParam();
    MipiBoard board = c.build(bed, c.kernel);
    std::shared_ptr<V4L2NodeModel> node;
    for (const auto& [entity, video] : board.graph.videos)
        if (video->devnode() == board.record.videoNode)
            node = video;
    ASSERT_TRUE(node) << board.record.videoNode;
    node->setBufferFlags(V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_EOF);
    if (c.multiPlanar) {
        const uint32_t caps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
        node->setCapability("mxc-isi", "mxc-isi-cap", "platform:32e00000.isi", caps | V4L2_CAP_DEVICE_CAPS, caps);
    }
    const char* data = std::getenv("KAVELO_TEST_DATA");
    MakeStreamer(board.record, std::string(data ? data : "") + "/ipu/ipu6-camera.xml");
    ASSERT_EQ(streamer->SetFormat(c.format), 0);
    ElementRef source = spy->element(c.source);
    ASSERT_TRUE(source) << c.source;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(source.get()), "stream-on"))
        g_object_set(source.get(), "stream-on", TRUE, nullptr);
    if (c.dmabuf)
        g_object_set(source.get(), "dmabuf", TRUE, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    std::vector<uint8_t> frame(size_t{c.format.width} * c.format.height * 4);
    int size = 0;
    FrameStamp stamp;
    if (c.dmabuf) {
        int fd = -1;
        ASSERT_EQ(streamer->GetImageFdWithStamp(&fd, &size, &stamp, 5000), KV_SUCCESS);
        EXPECT_EQ(streamer->ReleaseImageFd(fd), 0);
    } else {
        ASSERT_EQ(streamer->GetImageWithStamp(frame.data(), frame.size(), &size, &stamp, 5000), KV_SUCCESS);
    }
    EXPECT_EQ(stamp.timestampSource, c.expected);
    EXPECT_EQ(node->log().count(VIDIOC_QUERYBUF), c.queries);
    EXPECT_EQ(streamer->StopStreaming(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, MipiTimestampSource,
    ::testing::Values(
        SourceRoad{"Imx8mPlusGeneric", Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60),
                   "mipi-source", false, KV_TIMESTAMP_SOURCE_END_OF_FRAME, 1},
        // The dma-buf road tells it as the copy does.
        SourceRoad{"Imx8mPlusGenericDmabuf", Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60),
                   "mipi-source", false, KV_TIMESTAMP_SOURCE_END_OF_FRAME, 1, true},
        // The capture element, and the query, take the multi-planar interface.
        SourceRoad{"Imx8mPlusMultiPlanar", Imx8mPlusBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 60),
                   "mipi-source", true, KV_TIMESTAMP_SOURCE_END_OF_FRAME, 1},
        SourceRoad{"TiJ721e", TiJ721eBoard, kK6_1, MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 60), "mipi-source",
                   false, KV_TIMESTAMP_SOURCE_END_OF_FRAME, 1},
        SourceRoad{"JetsonThroughV4l2src", JetsonBoard, kK6_6, MakeFormat(KV_IMAGE_FORMAT_BGRX, 100, 20, 60),
                   "v4l2src", false, KV_TIMESTAMP_SOURCE_END_OF_FRAME, 1},
        // The vendors' capture elements do not capture through the node: it is not asked.
        SourceRoad{"JetsonNvidiaSource", JetsonBoard, kK6_6, MakeFormat(KV_IMAGE_FORMAT_UYVY, 128, 48, 60),
                   "nvv4l2camerasrc", false, KV_TIMESTAMP_SOURCE_UNKNOWN, 0},
        SourceRoad{"IntelIpu6", IntelIpu6Board, "6.8.0-45-generic", MakeFormat(KV_IMAGE_FORMAT_NV12, 64, 48, 60),
                   "mipi-icamerasrc", false, KV_TIMESTAMP_SOURCE_UNKNOWN, 0}),
    [](const ::testing::TestParamInfo<SourceRoad>& info) { return std::string(info.param.name); });

}  // namespace mipi_frame_times
}  // namespace
}  // namespace kvtest
