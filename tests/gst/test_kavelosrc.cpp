// The element kavelosrc on the simulated machine of ./dev tool: camera 0 "Simulated UVC Camera"
// (/dev/video0: YUYV 640 x 480 at 30 and 15 fps, 320 x 240 at 30 fps, MJPG 1280 x 720 and 1920 x 1080 at 30 fps, serial SN0001),
// camera 1 "DRO Simulated" (/dev/video1, serial SIM0000001: YUYV 640 x 480 at 30 fps). Frames are
// the fake capture source's (FakeFrame.h), read here from the appsinks of pipelines in this process.
#include <gmock/gmock.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>
#include <gst/app/gstappsink.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <linux/videodev2.h>
#include <time.h>
#include <unistd.h>

#include "KaveloTestbed.h"
#include "SrcPipeline.h"
#include "gstplugin/FakeFrame.h"
#include "gstplugin/PipelineSpy.h"
#include "harness/ForkedCall.h"
#include "writelock/LockHolder.h"

namespace {
namespace kavelosrc {

using ::testing::HasSubstr;
using gsttest::Frame;
using gsttest::SrcPipeline;

constexpr uint32_t kSeed = 5;
const std::string kUvcCamera = "camera 0 Simulated UVC Camera (/dev/video0)";
const std::string kMakerCamera = "camera 1 DRO Simulated (/dev/video1)";

class KaveloSrc : public kavelotest::KaveloTestbed {
protected:
    explicit KaveloSrc(Machine machine = Machine::TwoCameras) : KaveloTestbed(machine, true) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(gsttest::UseKaveloPlugin());
        setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(kSeed)).c_str(), 1);
    }

    // The frames of `count` buffers of the appsink "sink", which must all come.
    std::vector<Frame> frames(SrcPipeline& pipeline, size_t count, const std::string& sink = "sink")
    {
        std::vector<Frame> got;
        for (size_t i = 0; i < count; ++i) {
            Frame frame = pipeline.pull(sink);
            if (frame.bytes.empty()) {
                ADD_FAILURE() << "frame " << i << " of " << sink << " did not come: " << pipeline.waitForError({}).text;
                break;
            }
            got.push_back(std::move(frame));
        }
        return got;
    }

    // The frames of the appsink `sink`: `count` at least, and more until `judged` of them (the
    // first left out) are on the time line of the buffer before them (not flagged RESYNC), as those
    // captured before a slow start are not; kMostFrames at most.
    std::vector<Frame> framesOnTheirTimes(SrcPipeline& pipeline, size_t count, size_t judged,
                                          const std::string& sink = "sink")
    {
        constexpr size_t kMostFrames = 90;
        std::vector<Frame> got;
        size_t onTheirTimes = 0;
        while (got.size() < kMostFrames && (got.size() < count || onTheirTimes < judged)) {
            std::vector<Frame> next = frames(pipeline, 1, sink);
            if (next.empty())
                break;
            if (!got.empty() && !next.front().resync)
                ++onTheirTimes;
            got.push_back(std::move(next.front()));
        }
        return got;
    }
};

// The program of `name` in PATH; the name itself when none is found.
std::string InPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin";
    for (size_t start = 0; start <= folders.size();) {
        const size_t colon = std::min(folders.find(':', start), folders.size());
        const std::string candidate = folders.substr(start, colon - start) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return name;
}

// A pipeline started that must not start: the error it posted.
gsttest::BusMessage Refusal(SrcPipeline& pipeline)
{
    EXPECT_EQ(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    return pipeline.waitForError(std::chrono::seconds(5));
}

// ---- caps ---------------------------------------------------------------------------------------

// The caps each camera offers once started are its formats as `kavelo formats` lists them, each
// format and size once with its rates: a generic camera's in v4l2src's order (YUY2 before JPEG,
// larger sizes first), the maker's in its own; before that, the template's.
TEST_F(KaveloSrc, TheCapsOfferedAreTheFormatsKaveloLists)
{
    struct Row {
        std::string camera;
        std::vector<std::string> listed;  // format, size and rate of each, in kavelo's order
        std::vector<std::string> caps;    // the same in the caps' order
    };
    const std::vector<Row> rows = {
        {"0",
         {"YUY2 640x480@30/1", "YUY2 640x480@15/1", "YUY2 320x240@30/1", "MJPG 1280x720@30/1", "MJPG 1920x1080@30/1"},
         {"YUY2 640x480@30/1", "YUY2 640x480@15/1", "YUY2 320x240@30/1", "MJPG 1920x1080@30/1", "MJPG 1280x720@30/1"}},
        {"1", {"YUY2 640x480@30/1"}, {"YUY2 640x480@30/1"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("camera " + row.camera);
        const auto listed = kavelotest::Parse(kavelo({"formats", "-c", row.camera, "--json"}).out);
        std::vector<std::string> expected;
        for (const auto& format : listed["formats"].GetArray())
            expected.push_back(std::string(format["fourcc"].GetString()) + " " + std::to_string(format["width"].GetInt()) +
                               "x" + std::to_string(format["height"].GetInt()) + "@" +
                               std::to_string(format["interval"]["denominator"].GetInt()) + "/" +
                               std::to_string(format["interval"]["numerator"].GetInt()));
        EXPECT_EQ(expected, row.listed);

        SrcPipeline pipeline("kavelosrc name=src camera=" + row.camera + " ! fakesink");
        GstCaps* before = pipeline.offered("src");
        EXPECT_EQ(gst_caps_get_size(before), 4u);  // raw, JPEG, Bayer and H.264 of any size
        gst_caps_unref(before);
        ASSERT_NE(pipeline.set(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        GstCaps* caps = pipeline.offered("src");
        EXPECT_EQ(gsttest::CapsEntries(caps), row.caps);
        gst_caps_unref(caps);
    }
}

// Each format negotiates, and each buffer holds the frame as the library hands it over: the fake
// camera's frame n, whole (FakeFrame.h), at the caps asked for; without caps asked for, the
// format v4l2src would take on a generic camera (YUY2 before JPEG, the largest size, the highest
// rate) and the first format on the maker's.
TEST_F(KaveloSrc, EachFormatDeliversTheLibrarysFrames)
{
    struct Row {
        std::string camera;
        std::string caps;  // empty: none asked for
        std::string expectedCaps;
        size_t bytes;
        bool jpeg;
    };
    const std::vector<Row> rows = {
        {"0", "", "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1", 640 * 480 * 2, false},
        {"0", "video/x-raw,format=YUY2,width=640,height=480,framerate=15/1",
         "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)15/1", 640 * 480 * 2, false},
        {"0", "video/x-raw,width=320", "video/x-raw, format=(string)YUY2, width=(int)320, height=(int)240, framerate=(fraction)30/1",
         320 * 240 * 2, false},
        {"0", "image/jpeg", "image/jpeg, width=(int)1920, height=(int)1080, framerate=(fraction)30/1", 1920 * 1080 / 4, true},
        {"1", "", "video/x-raw, format=(string)YUY2, width=(int)640, height=(int)480, framerate=(fraction)30/1", 640 * 480 * 2, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE("camera " + row.camera + " " + row.caps);
        SrcPipeline pipeline("kavelosrc camera=" + row.camera + (row.caps.empty() ? "" : " ! " + row.caps) +
                             " ! appsink name=sink sync=false");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
            << pipeline.waitForError(std::chrono::seconds(1)).text;
        const std::vector<Frame> got = frames(pipeline, 3);
        ASSERT_EQ(got.size(), 3u);
        for (const Frame& frame : got) {
            EXPECT_TRUE(gsttest::CapsWithin(frame.caps, row.expectedCaps)) << frame.caps;
            ASSERT_EQ(frame.bytes.size(), row.bytes);
            const uint64_t number = kvfake::FrameNumberOf(frame.bytes.data(), row.jpeg);
            EXPECT_TRUE(frame.bytes == kvfake::ExpectedFrame(row.bytes, number, kSeed, row.jpeg)) << "frame " << number;
        }
    }
}

// A camera of the test's own with every raw format the library delivers, at sizes whose rows
// GStreamer pads to four bytes (there the buffers carry a video meta of the packed rows), rates
// that are no whole number, and a range of rates.
class KaveloSrcOwnCamera : public KaveloSrc {
protected:
    KaveloSrcOwnCamera() : KaveloSrc(Machine::Empty) {}

    void SetUp() override
    {
        KaveloSrc::SetUp();
        if (IsSkipped())
            return;
        using Node = kvtest::V4L2NodeModel;
        auto node = addOwnUvcCamera("Format Camera");
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_UYVY, {{64, 48, {{1001, 30000}, {1, 15}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_NV12, {{66, 50, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_ABGR32, {{66, 40, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_XBGR32, {{66, 40, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_BGR24, {{66, 40, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_RGB565, {{66, 40, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_RGB24, {{64, 48, {{1, 60}, {1, 5}, {1, 60}}, V4L2_FRMIVAL_TYPE_STEPWISE}}));
    }
};

// The planes of a frame as the library packs them: the bytes of a row, and the rows.
using Planes = std::vector<std::pair<size_t, size_t>>;

// The rows of `frame` (in the layout GStreamer assumes for its caps) one after the other; the
// bytes between them must be those the capture left there (the fake camera's 0xFF): the frame is
// the capture's own memory, not a copy laid out anew.
std::vector<uint8_t> PackedRows(const Frame& frame, const Planes& planes)
{
    GstCaps* caps = gst_caps_from_string(frame.caps.c_str());
    GstVideoInfo info;
    EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
    gst_caps_unref(caps);
    EXPECT_EQ(frame.bytes.size(), GST_VIDEO_INFO_SIZE(&info));
    std::vector<uint8_t> packed;
    std::vector<bool> used(frame.bytes.size());
    for (size_t plane = 0; plane < planes.size(); ++plane) {
        for (size_t row = 0; row < planes[plane].second; ++row) {
            const size_t at = GST_VIDEO_INFO_PLANE_OFFSET(&info, plane) + row * GST_VIDEO_INFO_PLANE_STRIDE(&info, plane);
            if (at + planes[plane].first > frame.bytes.size())
                return packed;
            packed.insert(packed.end(), frame.bytes.begin() + at, frame.bytes.begin() + at + planes[plane].first);
            std::fill(used.begin() + at, used.begin() + at + planes[plane].first, true);
        }
    }
    for (size_t i = 0; i < frame.bytes.size(); ++i)
        if (!used[i] && frame.bytes[i] != 0xFF) {
            ADD_FAILURE() << "byte " << i << " between rows is " << int(frame.bytes[i]);
            break;
        }
    return packed;
}

// Each raw format negotiates and delivers the library's frames. Where GStreamer pads the rows, the
// camera's frames come laid out as GStreamer lays them out, and every downstream gets them so, by
// reference, with no video meta needed, whether it reads video metas or not.
TEST_F(KaveloSrcOwnCamera, EveryRawFormatDeliversTheLibrarysFrames)
{
    struct Row {
        std::string caps;
        std::string expectedCaps;
        Planes planes;
        bool padded;  // GStreamer pads its rows
    };
    const std::vector<Row> rows = {
        {"video/x-raw,format=UYVY", "format=(string)UYVY, width=(int)64, height=(int)48, framerate=(fraction)30000/1001",
         {{128, 48}}, false},
        {"video/x-raw,format=UYVY,framerate=15/1", "format=(string)UYVY, width=(int)64, height=(int)48, framerate=(fraction)15/1",
         {{128, 48}}, false},
        {"video/x-raw,format=NV12", "format=(string)NV12, width=(int)66, height=(int)50", {{66, 50}, {66, 25}}, true},
        {"video/x-raw,format=BGRA", "format=(string)BGRA, width=(int)66, height=(int)40", {{264, 40}}, false},
        {"video/x-raw,format=BGRx", "format=(string)BGRx, width=(int)66, height=(int)40", {{264, 40}}, false},
        {"video/x-raw,format=BGR", "format=(string)BGR, width=(int)66, height=(int)40", {{198, 40}}, true},
        {"video/x-raw,format=RGB16", "format=(string)RGB16, width=(int)66, height=(int)40", {{132, 40}}, false},
        {"video/x-raw,format=RGB", "format=(string)RGB, width=(int)64, height=(int)48, framerate=(fraction)60/1",
         {{192, 48}}, false},
        {"video/x-raw,format=RGB,framerate=20/1", "format=(string)RGB, width=(int)64, height=(int)48, framerate=(fraction)20/1",
         {{192, 48}}, false},
    };
    for (const bool readsMeta : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.caps + (readsMeta ? ", downstream reads video metas" : ", downstream reads none"));
            SrcPipeline pipeline("kavelosrc ! " + row.caps + " ! appsink name=sink sync=false");
            if (readsMeta)
                pipeline.readVideoMeta("sink");
            ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
                << pipeline.waitForError(std::chrono::seconds(1)).text;
            const std::vector<Frame> got = frames(pipeline, 2);
            ASSERT_EQ(got.size(), 2u);
            size_t bytes = 0;
            for (const auto& plane : row.planes)
                bytes += plane.first * plane.second;
            for (const Frame& frame : got) {
                EXPECT_TRUE(gsttest::CapsWithin(frame.caps, "video/x-raw, " + row.expectedCaps)) << frame.caps;
                EXPECT_EQ(frame.stride, 0);
                const std::vector<uint8_t> image = row.padded ? PackedRows(frame, row.planes) : frame.bytes;
                ASSERT_EQ(image.size(), bytes);
                const uint64_t number = kvfake::FrameNumberOf(image.data(), false);
                EXPECT_TRUE(image == kvfake::ExpectedFrame(bytes, number, kSeed, false)) << "frame " << number;
            }
        }
    }
}

// The rates of the camera's own: a fraction that is no whole number as it is, and each step of a
// stepwise range, as v4l2src lists them; the formats in v4l2src's order (by its rank, of one rank
// the one the driver lists last first).
TEST_F(KaveloSrcOwnCamera, RatesAreTheDriversFractions)
{
    SrcPipeline pipeline("kavelosrc name=src ! fakesink");
    ASSERT_NE(pipeline.set(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstCaps* caps = pipeline.offered("src");
    EXPECT_EQ(gsttest::CapsEntries(caps),
              (std::vector<std::string>{"UYVY 64x48@30000/1001", "UYVY 64x48@15/1", "NV12 66x50@30/1", "BGRx 66x40@30/1",
                                        "BGRA 66x40@30/1", "RGB 64x48@60/1", "RGB 64x48@30/1", "RGB 64x48@20/1",
                                        "RGB 64x48@15/1", "RGB 64x48@12/1", "RGB 64x48@10/1", "RGB 64x48@60/7",
                                        "RGB 64x48@15/2", "RGB 64x48@20/3", "RGB 64x48@6/1", "RGB 64x48@60/11",
                                        "RGB 64x48@5/1", "BGR 66x40@30/1", "RGB16 66x40@30/1"}));
    gst_caps_unref(caps);
}

// ---- times and numbers --------------------------------------------------------------------------

// The buffers' times follow the camera's own: they rise by the camera's frame interval, at 30 and
// at 15 frames a second, and the camera's time of each travels in its reference timestamp meta.
TEST_F(KaveloSrc, TimestampsRiseAtTheCamerasRate)
{
    for (const int rate : {30, 15}) {
        SCOPED_TRACE(std::to_string(rate) + " fps");
        SrcPipeline pipeline("kavelosrc camera=0 ! video/x-raw,width=640,framerate=" + std::to_string(rate) +
                             "/1 ! appsink name=sink sync=false");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        // However late the pipeline starts playing, three frames on the camera's times.
        const std::vector<Frame> got = framesOnTheirTimes(pipeline, 7, 3);
        ASSERT_GE(got.size(), 7u);
        const GstClockTime interval = GST_SECOND / rate;
        // Frames captured before the pipeline played take its start (the first, then a nanosecond
        // on): those after the first and the next one on its own capture time again are flagged
        // RESYNC; and never a step back.
        size_t judged = 0;
        for (size_t i = 1; i < got.size(); ++i) {
            ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(got[i].pts));
            ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(got[i].cameraTime)) << "no camera time on buffer " << i;
            EXPECT_GT(got[i].pts, got[i - 1].pts);
            EXPECT_EQ(got[i].duration, interval);
            if (got[i].resync)
                continue;
            ++judged;
            const GstClockTime frames = got[i].offset - got[i - 1].offset;
            // The camera's time between them, give or take the offset's rise (1 ms a second) or
            // its fall by less than the jitter of the fetches (1 ms).
            EXPECT_NEAR(double(got[i].pts - got[i - 1].pts), double(got[i].cameraTime - got[i - 1].cameraTime),
                        double(GST_MSECOND));
            EXPECT_NEAR(double(got[i].pts - got[i - 1].pts), double(frames * interval), double(GST_MSECOND));
        }
        EXPECT_GE(judged, 3u) << "the times took their anchor again at most frames";
    }
}

// A pause stops the pipeline's running time, not the camera: once the pipeline plays again the
// buffers' times are those of the running time again, not ahead of it by the pause.
TEST_F(KaveloSrc, AfterAPauseTheTimesFollowTheRunningTime)
{
    SrcPipeline pipeline("kavelosrc camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(frames(pipeline, 3).size(), 3u);
    ASSERT_NE(pipeline.set(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    const std::vector<Frame> got = frames(pipeline, 6);
    ASSERT_EQ(got.size(), 6u);
    GstClock* clock = gst_element_get_clock(pipeline.pipeline());
    ASSERT_NE(clock, nullptr);
    const GstClockTime running = gst_clock_get_time(clock) - gst_element_get_base_time(pipeline.pipeline());
    gst_object_unref(clock);
    EXPECT_LE(got.back().pts, running + GST_SECOND / 30);
}

// The frames of `framesAPhase` buffers of the appsink "sink" of `pipeline` while it plays, before
// and after each of `pauses` short pauses; the frames lost: the numbers of the buffers after which
// a gap came.
std::vector<uint64_t> GapsThroughPauses(SrcPipeline& pipeline, size_t framesAPhase, size_t pauses)
{
    std::vector<Frame> got;
    for (size_t phase = 0; phase <= pauses; ++phase) {
        if (phase > 0) {
            EXPECT_NE(pipeline.set(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        for (size_t i = 0; i < framesAPhase; ++i) {
            Frame frame = pipeline.pull("sink");
            if (frame.bytes.empty()) {
                ADD_FAILURE() << "buffer " << got.size() << " did not come";
                return {};
            }
            got.push_back(std::move(frame));
        }
    }
    std::vector<uint64_t> gapsAfter;
    for (size_t i = 1; i < got.size(); ++i) {
        if (got[i].offset != got[i - 1].offset + 1)
            gapsAfter.push_back(got[i - 1].offset);
        EXPECT_GT(got[i].pts, got[i - 1].pts) << "buffer " << i;
    }
    return gapsAfter;
}

// A sink that syncs on the clock, straight after the element, gets every frame the camera sends,
// at each rate and on through pauses: the sink holds each buffer past the next frame's arrival (a
// frame's latency and its processing deadline, 20 ms), which the element's queue takes. Only the
// frames the camera sent while the pipeline stood paused may be missing (one gap a pause), and one
// frame more where the machine stalled the fetching thread for longer than a frame (the library
// keeps only the newest frame): a source that held the sink past the next frame lost one in two.
TEST_F(KaveloSrc, ASinkThatSyncsGetsEveryFrameBeforeAndAfterPauses)
{
    struct Row {
        std::string pipeline;
        size_t framesAPhase;
    };
    const std::vector<Row> rows = {
        {"kavelosrc camera=0 ! video/x-raw,width=320,framerate=30/1 ! appsink name=sink sync=true", 10},
        {"kavelosrc camera=0 ! video/x-raw,width=640,framerate=15/1 ! appsink name=sink sync=true", 4},
    };
    constexpr size_t kPauses = 2;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pipeline);
        SrcPipeline pipeline(row.pipeline);
        const std::vector<uint64_t> gapsAfter = GapsThroughPauses(pipeline, row.framesAPhase, kPauses);
        EXPECT_LE(gapsAfter.size(), kPauses + 1) << "frames lost after " << ::testing::PrintToString(gapsAfter);
    }
}

// At 60 frames a second a frame's time (16.7 ms) is less than a sink's processing deadline: a
// sink that syncs still gets every frame (but for the pause's gap, and one for a stall as above).
TEST_F(KaveloSrcOwnCamera, ASinkThatSyncsGetsEveryFrameAtSixtyFramesASecond)
{
    SrcPipeline pipeline("kavelosrc ! video/x-raw,format=RGB,framerate=60/1 ! appsink name=sink sync=true");
    const std::vector<uint64_t> gapsAfter = GapsThroughPauses(pipeline, 20, 1);
    EXPECT_LE(gapsAfter.size(), 2u) << "frames lost after " << ::testing::PrintToString(gapsAfter);
}

// The offset is the camera's sequence number, and a gap in it (a frame the camera lost after
// every third) marks the buffer after it as a discontinuity, and only that one.
TEST_F(KaveloSrc, TheOffsetIsTheSequenceAndAGapIsADiscontinuity)
{
    setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", lose-every=(int)3").c_str(), 1);
    SrcPipeline pipeline("kavelosrc camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    const std::vector<Frame> got = frames(pipeline, 8);
    ASSERT_EQ(got.size(), 8u);
    size_t gaps = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        SCOPED_TRACE("buffer " + std::to_string(i));
        EXPECT_EQ(got[i].offset, kvfake::FrameNumberOf(got[i].bytes.data(), false));
        const bool gap = got[i].offset != got[i - 1].offset + 1;
        gaps += gap;
        EXPECT_EQ(got[i].discont, gap);
    }
    EXPECT_GE(gaps, 2u);
    EXPECT_TRUE(got[0].discont);
}

guint64 FramesDropped(SrcPipeline& pipeline)
{
    guint64 dropped = 0;
    g_object_get(pipeline.element("src"), "frames-dropped", &dropped, nullptr);
    return dropped;
}

// A frame that is not whole goes no further: a raw frame shorter than its format (a row short, or
// a single byte), and a raw or JPEG frame the capture marked corrupted (the library gives none of
// its bytes), at the start or mid-stream. Each is counted in "frames-dropped" and told in a QoS
// message of the count so far, and the buffer after it is a discontinuity; every buffer pushed is
// whole. Camera 1's YUYV 640 x 480 frames are 614400 bytes.
TEST_F(KaveloSrc, AFrameThatIsNotWholeIsDroppedCountedAndTheNextIsADiscontinuity)
{
    const std::string yuyv = "kavelosrc name=src camera=1 ! appsink name=sink sync=false";
    const std::string jpeg = "kavelosrc name=src camera=0 ! image/jpeg,width=1280 ! appsink name=sink sync=false";
    struct Row {
        const char* name;
        const std::string& pipeline;
        std::string defaults;
        int corruptAfterThree;  // frames the capture marks corrupted once three buffers came
        guint64 dropped;        // 0: none; otherwise so many, but for every frame short (kEvery)
        // The first frames of a stream may be replaced by newer ones in the library before the
        // element plays and fetches: at most so many dropped then.
        bool atMost;
    };
    constexpr guint64 kEvery = ~guint64(0);
    const std::vector<Row> rows = {
        {"whole frames", yuyv, "", 0, 0, false},
        {"a row short", yuyv, ", frame-size=(uint)613120", 0, kEvery, false},
        {"a byte short", yuyv, ", frame-size=(uint)1", 0, kEvery, false},
        {"the first marked by the capture", yuyv, ", corrupt-next=(int)1", 0, 1, true},
        {"the first two marked by the capture", yuyv, ", corrupt-next=(int)2", 0, 2, true},
        {"two marked mid-stream", yuyv, "", 2, 2, false},
        {"whole JPEG frames", jpeg, "", 0, 0, false},
        {"a JPEG frame marked by the capture", jpeg, ", corrupt-next=(int)1", 0, 1, true},
        {"a JPEG frame marked mid-stream", jpeg, "", 1, 1, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(kSeed) + row.defaults).c_str(), 1);
        kvtest::PipelineSpy spy;
        GstElement* capture = nullptr;
        spy.onElementAdded([&](GstElement*, GstElement* element) {
            if (std::string(GST_OBJECT_NAME(element)) == "uvc-source")
                capture = element;
        });
        SrcPipeline pipeline(row.pipeline);
        if (row.dropped == kEvery) {
            // No buffer at all, while the count rises (the sink never prerolls: no wait for it).
            ASSERT_NE(gst_element_set_state(pipeline.pipeline(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
            for (int waits = 0; waits < 200 && FramesDropped(pipeline) < 3; ++waits)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GE(FramesDropped(pipeline), 3u);
            EXPECT_TRUE(pipeline.pull("sink", std::chrono::milliseconds(1)).bytes.empty());
            const std::vector<guint64> counts = pipeline.qosDropped();
            ASSERT_GE(counts.size(), 3u);
            EXPECT_EQ(counts[2], 3u);
            continue;
        }
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        std::vector<Frame> got = frames(pipeline, 3);
        ASSERT_EQ(got.size(), 3u);
        if (row.corruptAfterThree > 0) {
            ASSERT_NE(capture, nullptr);
            g_object_set(capture, "corrupt-next", row.corruptAfterThree, nullptr);
        }
        for (Frame& frame : frames(pipeline, 3))
            got.push_back(std::move(frame));
        ASSERT_EQ(got.size(), 6u);
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("buffer " + std::to_string(i));
            EXPECT_FALSE(got[i].corrupted);
            const bool isJpeg = &row.pipeline == &jpeg;
            const uint64_t number = kvfake::FrameNumberOf(got[i].bytes.data(), isJpeg);
            EXPECT_TRUE(got[i].bytes ==
                        kvfake::ExpectedFrame(isJpeg ? 1280 * 720 / 4 : 614400, number, kSeed, isJpeg));
            if (i > 0) {
                EXPECT_EQ(got[i].discont, number != kvfake::FrameNumberOf(got[i - 1].bytes.data(), isJpeg) + 1);
            }
        }
        EXPECT_TRUE(got[0].discont);
        const guint64 dropped = FramesDropped(pipeline);
        if (row.atMost) {
            EXPECT_LE(dropped, row.dropped);
        } else {
            EXPECT_EQ(dropped, row.dropped);
        }
        std::vector<guint64> expected;
        for (guint64 count = 1; count <= dropped; ++count)
            expected.push_back(count);
        EXPECT_EQ(pipeline.qosDropped(), expected);
        if (row.corruptAfterThree > 0) {
            const auto discont = std::count_if(got.begin() + 3, got.end(), [](const Frame& f) { return f.discont; });
            EXPECT_EQ(discont, 1);
        }
        EXPECT_EQ(pipeline.waitForError(std::chrono::milliseconds(0)).text, "");
    }
}

// A live source: the latency is one frame's time at least, and at most the frames it queues,
// answered once the format is set, and still one frame once a second of frames has come (each
// frame is handed on as it comes, not a frame's time later).
TEST_F(KaveloSrc, TheLatencyIsAFrameOfALiveSource)
{
    SrcPipeline pipeline("kavelosrc name=src camera=0 ! video/x-raw,framerate=15/1 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (const size_t count : {size_t{1}, size_t{15}}) {
        SCOPED_TRACE(std::to_string(count) + " frames");
        ASSERT_EQ(frames(pipeline, count).size(), count);
        GstQuery* query = gst_query_new_latency();
        ASSERT_TRUE(gst_element_query(pipeline.element("src"), query));
        gboolean live = FALSE;
        GstClockTime minimum = 0, maximum = 0;
        gst_query_parse_latency(query, &live, &minimum, &maximum);
        gst_query_unref(query);
        EXPECT_TRUE(live);
        EXPECT_EQ(minimum, GST_SECOND / 15);
        // The frames the element queues: those of 200 ms, four at least.
        EXPECT_EQ(maximum, 4 * (GST_SECOND / 15));
    }
}

// The latency of a live camera is v4l2src's on the same camera and rate: the element hands each
// frame on as it comes, so the least latency is one frame's time and no more.
TEST_F(KaveloSrc, TheLeastLatencyIsV4l2srcsOnTheSameCamera)
{
    struct Answer {
        gboolean live = FALSE;
        GstClockTime least = GST_CLOCK_TIME_NONE;
    };
    const auto answer = [this](const std::string& source, int fps) {
        SrcPipeline pipeline(source + " name=src ! video/x-raw,width=640,height=480,framerate=" + std::to_string(fps) +
                             "/1 ! appsink name=sink sync=false");
        Answer answer;
        if (pipeline.set(GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE || frames(pipeline, 3).size() != 3)
            return answer;
        GstQuery* query = gst_query_new_latency();
        if (gst_element_query(pipeline.element("src"), query))
            gst_query_parse_latency(query, &answer.live, &answer.least, nullptr);
        gst_query_unref(query);
        return answer;
    };
    for (const int fps : {30, 15}) {
        SCOPED_TRACE(std::to_string(fps) + " fps");
        const Answer theirs = answer("v4l2src device=/dev/video0", fps);
        const Answer ours = answer("kavelosrc camera=0", fps);
        ASSERT_TRUE(theirs.live);
        EXPECT_TRUE(ours.live);
        EXPECT_EQ(ours.least, theirs.least);
    }
}

// The memory of every buffer that reached the library's own appsink: the bytes the capture source
// filled.
class CapturedMemory {
public:
    explicit CapturedMemory(kvtest::PipelineSpy& spy)
    {
        spy.onElementAdded([this](GstElement* bin, GstElement* element) {
            if (std::string(GST_OBJECT_NAME(bin)) != "uvc-m_pipeline" || !GST_IS_APP_SINK(element))
                return;
            GstPad* pad = gst_element_get_static_pad(element, "sink");
            gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_BUFFER, &CapturedMemory::Seen, this, nullptr);
            gst_object_unref(pad);
        });
    }
    bool holds(const guint8* data) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_.count(data) > 0;
    }

private:
    static GstPadProbeReturn Seen(GstPad*, GstPadProbeInfo* info, gpointer self)
    {
        GstBuffer* buffer = GST_PAD_PROBE_INFO_BUFFER(info);
        GstMapInfo map;
        if (buffer && gst_buffer_n_memory(buffer) == 1 && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            auto* memory = static_cast<CapturedMemory*>(self);
            std::lock_guard<std::mutex> lock(memory->mutex_);
            memory->starts_.insert(map.data);
            gst_buffer_unmap(buffer, &map);
        }
        return GST_PAD_PROBE_OK;
    }

    mutable std::mutex mutex_;
    std::set<const guint8*> starts_;
};

// The frame number in a pulled frame's bytes, and its offset. The appsink hands a buffer over
// through GLib's locks (futexes ThreadSanitizer does not see), so reads of a buffer the element
// made for that frame alone are named in the suppressions by this function.
__attribute__((noinline)) std::pair<uint64_t, uint64_t> PulledFrameNumbers(GstBuffer* buffer, const guint8* data,
                                                                           bool jpeg)
{
    return {kvfake::FrameNumberOf(data, jpeg), GST_BUFFER_OFFSET(buffer)};
}

#if defined(__SANITIZE_THREAD__)
// Under ThreadSanitizer the test reads frames slower than the camera makes them: the element's
// queue fills with lent frames and, past the library's bound, it copies, as it should. The two
// frames held here and those in flight between the library's sink and this reader take slots of
// the bound too, so there only the first half of the bound is judged (the normal build judges all).
constexpr int kFramesJudgedByReference = KV_MAX_LENT_IMAGES / 2;
#else
constexpr int kFramesJudgedByReference = 12;
#endif

// The frames go downstream in the memory the capture filled, by reference: raw frames in the
// layout GStreamer assumes and compressed ones alike, while downstream holds a few and after it
// let them go.
TEST_F(KaveloSrc, FramesGoDownstreamInTheCapturesOwnMemory)
{
    for (const char* caps : {"video/x-raw,format=YUY2,width=640,height=480", "image/jpeg,width=1280,height=720"}) {
        SCOPED_TRACE(caps);
        kvtest::PipelineSpy spy;
        CapturedMemory captured(spy);
        // The appsink queues one frame at most: the element lends a bounded number of frames and
        // copies beyond them, which a slow reader's longer queue would reach.
        SrcPipeline pipeline(std::string("kavelosrc camera=0 ! ") + caps +
                             " ! appsink name=sink sync=false max-buffers=1");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        GstElement* sink = pipeline.element("sink");
        std::vector<GstSample*> held;
        for (int i = 0; i < 12; ++i) {
            GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(sink), 10 * GST_SECOND);
            ASSERT_NE(sample, nullptr) << i << ": " << pipeline.waitForError({}).text;
            GstBuffer* buffer = gst_sample_get_buffer(sample);
            ASSERT_EQ(gst_buffer_n_memory(buffer), 1u);
            GstMapInfo map;
            ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
            if (i < kFramesJudgedByReference) {
                EXPECT_TRUE(captured.holds(map.data)) << "frame " << i << " is a copy";
            }
            const auto numbers = PulledFrameNumbers(buffer, map.data, std::string(caps).rfind("image/jpeg", 0) == 0);
            EXPECT_EQ(numbers.first, numbers.second);
            gst_buffer_unmap(buffer, &map);
            // The first two are held to the end; the others let go at once.
            if (i < 2)
                held.push_back(sample);
            else
                gst_sample_unref(sample);
        }
        for (GstSample* sample : held)
            gst_sample_unref(sample);
        EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    }
}

// ---- cameras ------------------------------------------------------------------------------------

// Two cameras in one pipeline each stream their own frames at their own rates, and name
// themselves in their read-only properties.
TEST_F(KaveloSrc, TwoCamerasStreamTheirOwnFramesAtTheirOwnRates)
{
    SrcPipeline pipeline("kavelosrc name=uvc camera=0 ! video/x-raw,framerate=15/1 ! appsink name=slow sync=false "
                         "kavelosrc name=maker camera=SIM0000001 ! appsink name=fast sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    for (const auto& [sink, interval] : {std::pair<std::string, GstClockTime>{"slow", GST_SECOND / 15}, {"fast", GST_SECOND / 30}}) {
        SCOPED_TRACE(sink);
        // However late the pipeline starts playing, two frames of each on the camera's times.
        const std::vector<Frame> got = framesOnTheirTimes(pipeline, 5, 2, sink);
        ASSERT_GE(got.size(), 5u);
        size_t judged = 0;
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_GT(got[i].pts, got[i - 1].pts);
            if (got[i].resync)
                continue;  // off its capture time (captured before the start), or back on it
            ++judged;
            EXPECT_NEAR(double(got[i].pts - got[i - 1].pts), double((got[i].offset - got[i - 1].offset) * interval),
                        double(GST_MSECOND));
        }
        EXPECT_GE(judged, 2u);
    }
    struct Names {
        const char* element;
        const char* deviceName;
        const char* serial;
        const char* product;
    };
    for (const Names& names : {Names{"uvc", "Simulated UVC Camera", "SN0001", "generic"},
                               Names{"maker", "DRO Simulated", "SIM0000001", "qapu"}}) {
        SCOPED_TRACE(names.element);
        gchar* deviceName = nullptr;
        gchar* serial = nullptr;
        gchar* product = nullptr;
        g_object_get(pipeline.element(names.element), "device-name", &deviceName, "serial", &serial, "product", &product,
                     nullptr);
        EXPECT_STREQ(deviceName, names.deviceName);
        EXPECT_STREQ(serial, names.serial);
        EXPECT_STREQ(product, names.product);
        g_free(deviceName);
        g_free(serial);
        g_free(product);
    }
}

// A string property of `object` ("" for none).
std::string StringProperty(gpointer object, const char* name)
{
    gchar* value = nullptr;
    g_object_get(object, name, &value, nullptr);
    std::string text = value != nullptr ? value : "";
    g_free(value);
    return text;
}

// CLOCK_MONOTONIC now, in ns.
int64_t MonotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * int64_t(GST_SECOND) + now.tv_nsec;
}

// `clock`'s time less CLOCK_MONOTONIC's, of the tightest of a few paired reads.
int64_t OffsetToMonotonic(GstClock* clock)
{
    int64_t offset = 0, tightest = -1;
    for (int i = 0; i < 5; ++i) {
        const int64_t before = MonotonicNow();
        const int64_t time = int64_t(gst_clock_get_time(clock));
        const int64_t after = MonotonicNow();
        if (tightest < 0 || after - before < tightest) {
            tightest = after - before;
            offset = time - (before + after) / 2;
        }
    }
    return offset;
}

// Cameras clocked by one signal: the fake capture sources make and stamp their frames at the
// instants kGridPhase + floor(j * 1e9 / 30) ns on CLOCK_MONOTONIC.
constexpr int64_t kGridPhase = 1234567;

// The slot j of the grid instant nearest CLOCK_MONOTONIC time `time`, and how far `time` is from it.
std::pair<int64_t, int64_t> GridSlot(int64_t time)
{
    const int64_t slot = std::llround(double(time - kGridPhase) * 30 / 1e9);
    return {slot, time - (kGridPhase + slot * 1000000000 / 30)};
}

// Two cameras clocked by one signal in one pipeline, camera 1 slower to start by 0.4 s: the buffers
// of the frames both took at one instant share a running time, exactly on the default (monotonic)
// system clock, and within the measure of its reads on a clock of another time (a realtime system
// clock). Each buffer's time plus the base time is its frame's instant on that clock.
TEST_F(KaveloSrc, FramesTakenTogetherShareARunningTimeWhicheverCameraStartedFirst)
{
    setenv("KVFAKE_DEFAULTS",
           ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", monotonic-grid=(gint64)" + std::to_string(kGridPhase))
               .c_str(),
           1);
    kvtest::PipelineSpy spy;
    spy.onElementAdded([](GstElement*, GstElement* element) {
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "start-delay-ms") == nullptr)
            return;
        if (StringProperty(element, "device") == "/dev/video1")
            g_object_set(element, "start-delay-ms", 400u, nullptr);
    });
    struct Row {
        const char* name;
        GstClockType clockType;  // of the pipeline's system clock
        int64_t bound;           // ns
    };
    const std::vector<Row> rows = {
        {"the default system clock", GST_CLOCK_TYPE_MONOTONIC, 0},
        {"a realtime system clock", GST_CLOCK_TYPE_REALTIME, int64_t(500 * GST_USECOND)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SrcPipeline pipeline("kavelosrc camera=0 ! video/x-raw,width=640,framerate=30/1 ! appsink name=early sync=false "
                             "kavelosrc camera=1 ! video/x-raw,framerate=30/1 ! appsink name=late sync=false");
        GstClock* clock = nullptr;
        if (row.clockType == GST_CLOCK_TYPE_MONOTONIC) {
            clock = gst_system_clock_obtain();
        } else {
            clock = GST_CLOCK(g_object_new(GST_TYPE_SYSTEM_CLOCK, "clock-type", row.clockType, nullptr));
            gst_object_ref_sink(clock);
            gst_pipeline_use_clock(GST_PIPELINE(pipeline.pipeline()), clock);
        }
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        const std::vector<Frame> late = frames(pipeline, 4, "late");
        std::vector<Frame> early = frames(pipeline, 2, "early");
        while (late.size() == 4 && early.size() >= 2 && early.size() < 60 && early.back().pts < late.back().pts) {
            Frame frame = pipeline.pull("early");
            if (frame.bytes.empty())
                break;
            early.push_back(std::move(frame));
        }
        const int64_t offset = row.clockType == GST_CLOCK_TYPE_MONOTONIC ? 0 : OffsetToMonotonic(clock);
        const int64_t base = int64_t(gst_element_get_base_time(pipeline.pipeline()));
        gst_object_unref(clock);
        ASSERT_EQ(late.size(), 4u);
        ASSERT_GE(early.size(), 2u);
        EXPECT_GE(late.front().pts, early[1].pts + 100 * GST_MSECOND) << "camera 1 started no later";
        // The grid instant of each buffer, back on CLOCK_MONOTONIC.
        const auto slotOf = [&](const Frame& frame) { return GridSlot(int64_t(frame.pts) + base - offset); };
        for (size_t i = 0; i < late.size(); ++i) {
            SCOPED_TRACE("buffer " + std::to_string(i) + " of camera 1");
            const auto [slot, off] = slotOf(late[i]);
            EXPECT_LE(std::abs(off), row.bound);
            const auto partner = std::find_if(early.begin() + 1, early.end(),
                                               [&](const Frame& frame) { return slotOf(frame).first == slot; });
            ASSERT_NE(partner, early.end()) << "camera 0 has no frame of slot " << slot;
            EXPECT_LE(std::abs(slotOf(*partner).second), row.bound);
            EXPECT_LE(std::abs(int64_t(partner->pts) - int64_t(late[i].pts)), row.bound);
        }
    }
}

// The camera is chosen by "camera", by "device" as v4l2src's (the one set last counts), or by a
// URI kavelo://SELECTOR, which gst-launch-1.0, playbin and uridecodebin make the element of; while
// it plays, "device" is the node of the camera streamed.
TEST_F(KaveloSrc, TheCameraIsChosenByItsSelectorItsDeviceOrAUri)
{
    struct Row {
        std::string source;
        std::string deviceName;
        std::string device;  // while playing
    };
    const std::vector<Row> rows = {
        {"kavelosrc device=/dev/video1", "DRO Simulated", "/dev/video1"},
        {"kavelosrc camera=0 device=/dev/video1", "DRO Simulated", "/dev/video1"},
        {"kavelosrc device=/dev/video1 camera=0", "Simulated UVC Camera", "/dev/video0"},
        {"kavelo://1", "DRO Simulated", "/dev/video1"},
        {"kavelo:///dev/video0", "Simulated UVC Camera", "/dev/video0"},
        {"kavelo://SIM0000001", "DRO Simulated", "/dev/video1"},
        {"kavelo://DRO%20Simulated", "DRO Simulated", "/dev/video1"},
        {"kavelo://", "Simulated UVC Camera", "/dev/video0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        SrcPipeline pipeline(row.source + " ! appsink name=sink sync=false");
        GstElement* source = nullptr;
        GstIterator* sources = gst_bin_iterate_sources(GST_BIN(pipeline.pipeline()));
        GValue item = G_VALUE_INIT;
        if (gst_iterator_next(sources, &item) == GST_ITERATOR_OK)
            source = GST_ELEMENT(g_value_get_object(&item));  // the pipeline keeps it
        g_value_unset(&item);
        gst_iterator_free(sources);
        ASSERT_NE(source, nullptr);
        ASSERT_STREQ(GST_OBJECT_NAME(gst_element_get_factory(source)), "kavelosrc");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE) << pipeline.waitForError({}).text;
        ASSERT_EQ(frames(pipeline, 1).size(), 1u);
        EXPECT_EQ(StringProperty(source, "device-name"), row.deviceName);
        EXPECT_EQ(StringProperty(source, "device"), row.device);
    }

    // The URI of an element is its selector; a URI of another scheme, or one set once it started,
    // is refused.
    GError* error = nullptr;
    GstElement* made = gst_element_make_from_uri(GST_URI_SRC, "kavelo://DRO%20Simulated", nullptr, &error);
    ASSERT_NE(made, nullptr) << (error != nullptr ? error->message : "");
    EXPECT_EQ(StringProperty(made, "camera"), "DRO Simulated");
    gchar* uri = gst_uri_handler_get_uri(GST_URI_HANDLER(made));
    EXPECT_STREQ(uri, "kavelo://DRO%20Simulated");
    g_free(uri);
    g_object_set(made, "camera", "/dev/video1", nullptr);
    uri = gst_uri_handler_get_uri(GST_URI_HANDLER(made));
    EXPECT_STREQ(uri, "kavelo:///dev/video1");
    g_free(uri);
    EXPECT_FALSE(gst_uri_handler_set_uri(GST_URI_HANDLER(made), "v4l2:///dev/video0", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GST_URI_ERROR, GST_URI_ERROR_UNSUPPORTED_PROTOCOL)) << error->message;
    g_clear_error(&error);
    gst_object_unref(made);

    SrcPipeline playing("kavelosrc name=src camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(playing.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_FALSE(gst_uri_handler_set_uri(GST_URI_HANDLER(playing.element("src")), "kavelo://0", &error));
    ASSERT_NE(error, nullptr);
    EXPECT_TRUE(g_error_matches(error, GST_URI_ERROR, GST_URI_ERROR_BAD_STATE)) << error->message;
    g_clear_error(&error);
    EXPECT_EQ(StringProperty(playing.element("src"), "camera"), "1");
}

// The properties that name the camera name the one open: none once the element stops, and the
// next one once it starts again with another.
TEST_F(KaveloSrc, TheCameraIsNamedOnlyWhileItIsOpen)
{
    SrcPipeline pipeline("kavelosrc name=src camera=1 ! appsink name=sink sync=false");
    GstElement* source = pipeline.element("src");
    const auto named = [&] {
        std::vector<std::string> names;
        for (const char* name : {"device-name", "serial", "product", "device"})
            names.push_back(StringProperty(source, name));
        return names;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(named(), (Names{"", "", "", ""}));
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(named(), (Names{"DRO Simulated", "SIM0000001", "qapu", "/dev/video1"}));
    ASSERT_NE(pipeline.set(GST_STATE_READY), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(named(), (Names{"", "", "", ""}));
    g_object_set(source, "device", "/dev/video0", nullptr);
    EXPECT_EQ(named(), (Names{"", "", "", "/dev/video0"}));
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(named(), (Names{"Simulated UVC Camera", "SN0001", "generic", "/dev/video0"}));
    ASSERT_NE(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(named(), (Names{"", "", "", "/dev/video0"}));
}

// A camera another pipeline of the process streams is refused, naming it, and that pipeline
// streams on; once it stops, the camera is free for the other.
TEST_F(KaveloSrc, ACameraAnotherPipelineStreamsIsRefusedAndThatOneStreamsOn)
{
    auto first = std::make_unique<SrcPipeline>("kavelosrc camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(first->set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(frames(*first, 2).size(), 2u);
    {
        SrcPipeline second("kavelosrc camera=SIM0000001 ! appsink name=sink sync=false");
        const gsttest::BusMessage error = Refusal(second);
        EXPECT_EQ(error.code, GST_RESOURCE_ERROR_BUSY);
        EXPECT_THAT(error.text, HasSubstr(kMakerCamera + " is streamed by another kavelosrc"));
    }
    const std::vector<Frame> after = frames(*first, 4);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(first->waitForError(std::chrono::milliseconds(0)).text, "");
    first.reset();
    SrcPipeline third("kavelosrc camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(third.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(frames(third, 1).size(), 1u);
}

// Caps changed downstream while the camera streams: the stream goes on in the new format.
TEST_F(KaveloSrc, ANewFormatWhileStreamingIsTaken)
{
    SrcPipeline pipeline("kavelosrc camera=0 ! capsfilter name=filter caps=video/x-raw,width=640 ! "
                         "appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    std::vector<Frame> got = frames(pipeline, 2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got.back().bytes.size(), 640u * 480 * 2);
    GstCaps* smaller = gst_caps_from_string("video/x-raw,width=320");
    g_object_set(pipeline.element("filter"), "caps", smaller, nullptr);
    gst_caps_unref(smaller);
    Frame frame;
    for (int i = 0; i < 20 && frame.bytes.size() != 320u * 240 * 2; ++i)
        frame = pipeline.pull("sink");
    ASSERT_EQ(frame.bytes.size(), 320u * 240 * 2) << pipeline.waitForError(std::chrono::milliseconds(0)).text;
    EXPECT_THAT(frame.caps, HasSubstr("width=(int)320"));
    const uint64_t number = kvfake::FrameNumberOf(frame.bytes.data(), false);
    EXPECT_TRUE(frame.bytes == kvfake::ExpectedFrame(frame.bytes.size(), number, kSeed, false));
}

// The cameras kavelosrc cannot stream are refused at the start with an error naming the camera
// (or the selector that found none), and the pipeline goes back to NULL at once.
TEST_F(KaveloSrc, ACameraThatCannotBeStreamedIsRefusedNamingIt)
{
    struct Row {
        const char* name;
        std::string pipeline;
        GstResourceError code;
        std::string text;
    };
    const std::vector<Row> rows = {
        {"missing index", "kavelosrc camera=7 ! fakesink", GST_RESOURCE_ERROR_NOT_FOUND, "no camera matches \"7\""},
        {"missing serial", "kavelosrc camera=SIM9 ! fakesink", GST_RESOURCE_ERROR_NOT_FOUND, "no camera matches \"SIM9\""},
        {"the same camera twice", "kavelosrc camera=1 ! fakesink kavelosrc camera=/dev/video1 ! fakesink",
         GST_RESOURCE_ERROR_BUSY, kMakerCamera + " is streamed by another kavelosrc"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto started = std::chrono::steady_clock::now();
        SrcPipeline pipeline(row.pipeline);
        const gsttest::BusMessage error = Refusal(pipeline);
        EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
        EXPECT_EQ(error.code, row.code);
        EXPECT_THAT(error.text, HasSubstr(row.text));
        EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

// An application reading the element's properties from a bus handler in the posting thread, as
// it learns of a refusal: the element holds none of its locks while it posts (a warning of the
// controls likewise). In a child that is killed when it hangs; not under ThreadSanitizer, which
// starts no threads after a fork.
using KaveloSrcBusHandler = KaveloSrc;

TEST_F(KaveloSrcBusHandler, ABusHandlerMayReadThePropertiesOfTheElementThatPosts)
{
    const int result = kvtest::RunInChild(
        [] {
            SrcPipeline pipeline("kavelosrc name=src camera=7 ! fakesink");
            GstBus* bus = gst_element_get_bus(pipeline.pipeline());
            gst_bus_set_sync_handler(
                bus,
                [](GstBus*, GstMessage* message, gpointer) {
                    GstObject* source = GST_MESSAGE_SRC(message);
                    if (source != nullptr && std::string(G_OBJECT_TYPE_NAME(source)) == "GstKaveloSrc") {
                        gchar* device = nullptr;
                        g_object_get(source, "device-name", &device, nullptr);
                        g_free(device);
                    }
                    return GST_BUS_PASS;
                },
                nullptr, nullptr);
            gst_object_unref(bus);
            const bool refused = pipeline.set(GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE;
            return refused && pipeline.waitForError(std::chrono::seconds(1)).code == GST_RESOURCE_ERROR_NOT_FOUND ? 0 : 1;
        },
        std::chrono::seconds(20));
    EXPECT_EQ(result, 0);
}

class KaveloSrcNoCamera : public KaveloSrc {
protected:
    KaveloSrcNoCamera() : KaveloSrc(Machine::Empty) {}
};

TEST_F(KaveloSrcNoCamera, NoCameraAtAllIsRefused)
{
    SrcPipeline pipeline("kavelosrc ! fakesink");
    const gsttest::BusMessage error = Refusal(pipeline);
    EXPECT_EQ(error.code, GST_RESOURCE_ERROR_NOT_FOUND);
    EXPECT_THAT(error.text, HasSubstr("no camera found"));
}

// A camera another program writes is refused naming the writer; once the write is done it streams.
TEST_F(KaveloSrc, ACameraBeingWrittenIsRefusedNamingTheWriter)
{
    {
        locktest::LockHolder writer("usb-camera", "/dev/video1", "kavelo");
        ASSERT_EQ(writer.answer(), "locked");
        SrcPipeline pipeline("kavelosrc camera=1 ! fakesink");
        const gsttest::BusMessage error = Refusal(pipeline);
        EXPECT_EQ(error.code, GST_RESOURCE_ERROR_BUSY);
        EXPECT_THAT(error.text, HasSubstr(kMakerCamera + " is being written by kavelo (pid " + std::to_string(writer.pid()) + ")"));
    }
    SrcPipeline pipeline("kavelosrc camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    EXPECT_EQ(frames(pipeline, 1).size(), 1u);
}

// A selector that matches two cameras is a setting to mend, not a camera missing: a second
// "Simulated UVC Camera" (serial SN0002, at USB port 1-3 as /dev/video2) beside camera 0 makes
// their name's prefix ambiguous, and the refusal names both.
TEST_F(KaveloSrc, ASelectorOfTwoCamerasIsRefusedAsASetting)
{
    kvtest::UvcCamera twin;
    twin.port = "1-3";
    twin.node = 2;
    twin.card = "Simulated UVC Camera";
    twin.interfaceName = twin.card + "\n";
    twin.serial = std::string("SN0002\n");
    auto node = simulated->world().addUvc(twin);
    node->addFormat({V4L2_PIX_FMT_YUYV, "YUYV", {{320, 240, {{1, 30}}}}, 0, V4L2_BUF_TYPE_VIDEO_CAPTURE});
    SrcPipeline pipeline("kavelosrc camera=simulated ! fakesink");
    const gsttest::BusMessage error = Refusal(pipeline);
    EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(error.code, GST_RESOURCE_ERROR_SETTINGS);
    EXPECT_THAT(error.text, HasSubstr("camera \"simulated\" is ambiguous, it matches " + kUvcCamera.substr(7)));
    EXPECT_THAT(error.text, HasSubstr("Simulated UVC Camera (/dev/video2)"));
    EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

// A camera that goes while it streams ends the stream with an error naming it, soon, and the
// pipeline stops at once: pulled out (its USB device and node gone: NOT_FOUND), or failing (the
// library's capture element errs: READ; it streams again at the next start). The other camera of
// the pipeline streamed until then.
TEST_F(KaveloSrc, ACameraThatGoesWhileStreamingEndsWithAnErrorNamingIt)
{
    struct Row {
        const char* name;
        std::function<void(const std::vector<GstElement*>&)> fault;
        std::string text;
        gint code;
    };
    const std::vector<Row> rows = {
        {"failing",
         [](const std::vector<GstElement*>& sources) {
             for (GstElement* source : sources)
                 g_object_set(source, "error-next", TRUE, nullptr);
         },
         kMakerCamera + " stopped delivering frames", GST_RESOURCE_ERROR_READ},
        {"pulled out",
         [this](const std::vector<GstElement*>&) {
             simulated->world().usb().unplug("1-2");
             std::filesystem::remove(bed.rootDir() + "/dev/video1");
         },
         kMakerCamera + " is gone (its device node /dev/video1 was removed)", GST_RESOURCE_ERROR_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The capture elements the library builds for camera 1.
        kvtest::PipelineSpy spy;
        std::mutex lock;
        std::vector<GstElement*> sources;
        spy.onElementAdded([&](GstElement*, GstElement* element) {
            GstElementFactory* factory = gst_element_get_factory(element);
            if (factory != nullptr && std::string(GST_OBJECT_NAME(factory)) == "v4l2src") {
                std::lock_guard<std::mutex> guard(lock);
                sources.push_back(element);
            }
        });
        SrcPipeline pipeline("kavelosrc camera=1 ! appsink name=sink sync=false "
                             "kavelosrc camera=0 ! appsink name=other sync=false");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ASSERT_EQ(frames(pipeline, 2).size(), 2u);
        ASSERT_EQ(frames(pipeline, 2, "other").size(), 2u);
        {
            std::lock_guard<std::mutex> guard(lock);
            std::vector<GstElement*> camera1;
            for (GstElement* source : sources) {
                gchar* device = nullptr;
                g_object_get(source, "device", &device, nullptr);
                if (device != nullptr && std::string(device) == "/dev/video1")
                    camera1.push_back(source);
                g_free(device);
            }
            ASSERT_FALSE(camera1.empty());
            row.fault(camera1);
        }
        const auto gone = std::chrono::steady_clock::now();
        const gsttest::BusMessage error = pipeline.waitForError(std::chrono::seconds(5));
        EXPECT_LT(std::chrono::steady_clock::now() - gone, std::chrono::seconds(3));
        EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
        EXPECT_EQ(error.code, row.code);
        EXPECT_THAT(error.text, HasSubstr(row.text));
        const auto stopping = std::chrono::steady_clock::now();
        EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
        EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
    }
}

// A camera that stalls (it sends no more frames) keeps the stream waiting, as a live source does,
// and the pipeline still stops at once.
TEST_F(KaveloSrc, AStalledCameraStopsAtOnce)
{
    setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", frame-budget=(int)1").c_str(), 1);
    SrcPipeline pipeline("kavelosrc camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(frames(pipeline, 1).size(), 1u);
    EXPECT_TRUE(pipeline.pull("sink", std::chrono::milliseconds(300)).bytes.empty());
    EXPECT_EQ(pipeline.waitForError(std::chrono::milliseconds(0)).text, "");
    const auto stopping = std::chrono::steady_clock::now();
    EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(1));
}

// A camera pulled out while it stalls ends the stream with NOT_FOUND naming it, however long it had
// stalled: whether it is still there is looked at again and again while no frame comes, not once.
TEST_F(KaveloSrc, AStalledCameraPulledOutEndsWithAnErrorNamingIt)
{
    // One frame, then none: the library keeps only the newest frame for its next fetch, so of two
    // frames made before a slow start the first would be gone.
    setenv("KVFAKE_DEFAULTS", ("v4l2src, seed=(uint)" + std::to_string(kSeed) + ", frame-budget=(int)1").c_str(), 1);
    SrcPipeline pipeline("kavelosrc camera=1 ! appsink name=sink sync=false");
    ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    ASSERT_EQ(frames(pipeline, 1).size(), 1u);
    // Long enough for the element to have found the camera there while it stalled.
    EXPECT_TRUE(pipeline.pull("sink", std::chrono::milliseconds(700)).bytes.empty());
    EXPECT_EQ(pipeline.waitForError(std::chrono::milliseconds(0)).text, "");
    simulated->world().usb().unplug("1-2");
    std::filesystem::remove(bed.rootDir() + "/dev/video1");
    const gsttest::BusMessage error = pipeline.waitForError(std::chrono::seconds(5));
    EXPECT_EQ(error.domain, GST_RESOURCE_ERROR);
    EXPECT_EQ(error.code, GST_RESOURCE_ERROR_NOT_FOUND);
    EXPECT_THAT(error.text, HasSubstr(kMakerCamera + " is gone (its device node /dev/video1 was removed)"));
    EXPECT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
}

// NULL -> PLAYING (a frame delivered) -> NULL again and again: every start opens the camera anew
// and every stop closes it (an ASan build shows what a cycle leaks).
TEST_F(KaveloSrc, ManyStartsAndStopsEachDeliverAndClose)
{
    SrcPipeline pipeline("kavelosrc camera=1 ! appsink name=sink sync=false");
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
        ASSERT_FALSE(pipeline.pull("sink").bytes.empty());
        ASSERT_EQ(pipeline.set(GST_STATE_NULL), GST_STATE_CHANGE_SUCCESS);
    }
}

// gst-inspect-1.0 describes the element: its properties and its pad. (It needs no camera, and runs
// in no sanitizer build's test of threads: gst-inspect-1.0 cannot load a ThreadSanitizer plugin.)
TEST(KaveloSrcInspect, GstInspectDescribesTheElement)
{
    ASSERT_TRUE(gsttest::UseKaveloPlugin());
    kavelotest::RunOptions options;
    for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
                             "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY", "GST_REGISTRY_1_0"})
        options.environment.push_back(std::string(name) + "=" + std::getenv(name));
    options.timeout = std::chrono::seconds(30);
    const auto result = kavelotest::RunProgram(InPath("gst-inspect-1.0"), {"kavelosrc"}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    for (const char* text : {"Kavelo camera source", "camera", "device-name", "serial", "product", "controls",
                             "controls-file", "frames-dropped", "  device ", "SRC template: 'src'", "video/x-raw",
                             "image/jpeg", "URI handling capabilities:", "Supported URI protocols:", "kavelo"})
        EXPECT_THAT(result.out, HasSubstr(text));
}

}  // namespace kavelosrc
}  // namespace
