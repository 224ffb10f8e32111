// Which instant a frame's capture time marks, as the UVC camera's capture node says in its buffers'
// flags: asked once the stream plays, on the streamer's own descriptor, and given with every frame.
// A node that does not answer leaves it unknown (logged at debug level only) and is asked once more
// at the first frame, not at every frame; the UVC driver, which refused the query to all but the
// descriptor that streams on older kernels (EBUSY), always stamps the start of exposure.
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <cerrno>

#include <string>
#include <vector>

#include "CaptureFixture.h"
#include "io/FrameStamp.h"

namespace kvtest {
namespace {
namespace uvc_timestamp_source {

struct SourceCase {
    const char* name;
    const char* driver;   // of the node's capability
    bool streamOn;        // the capture element switches the node's stream on (it then answers queries)
    int busy;             // the node refuses that many queries with EBUSY, as to a descriptor that does not stream
    uint32_t flags;       // the node's buffer flags
    KV_TIMESTAMP_SOURCE expected;
    size_t queries;       // VIDIOC_QUERYBUF requests the node receives over three frames
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class UvcTimestampSource : public CaptureTest, public ::testing::WithParamInterface<SourceCase> {};

constexpr uint32_t kMonotonic = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;

class UvcStreamSource : public CaptureTest {};

TEST_P(UvcTimestampSource, EveryFrameCarriesTheDriversAnswer)
{
    const SourceCase& c = GetParam();
    node->setCapability(c.driver, "Test Camera", "usb-0000:00:14.0-1", V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING,
                        V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);
    node->setBufferFlags(c.flags);
    if (c.busy > 0)
        node->failNext(c.busy, EBUSY, VIDIOC_QUERYBUF);
    MakeStreamer();
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), 0);
    ASSERT_TRUE(Source());
    g_object_set(Source().get(), "stream-on", c.streamOn, nullptr);
    ASSERT_EQ(streamer->StartStreaming(), 0);

    std::vector<uint8_t> frame(64 * 48 * 2);
    for (int i = 0; i < 3; ++i) {
        int size = 0;
        FrameStamp stamp;
        ASSERT_EQ(streamer->GetImageWithStamp(frame.data(), frame.size(), &size, &stamp, 3000), KV_SUCCESS) << i;
        EXPECT_EQ(stamp.timestampSource, c.expected) << i;
    }
    EXPECT_EQ(node->log().count(VIDIOC_QUERYBUF), c.queries);
    EXPECT_EQ(streamer->StopStreaming(), 0);
    for (const auto& record : logs.records())
        EXPECT_LT(record.level, KV_LOG_LEVEL_WARN) << record.message;
}

INSTANTIATE_TEST_SUITE_P(
    Nodes, UvcTimestampSource,
    ::testing::Values(
        SourceCase{"EndOfFrame", "kvtest", true, 0, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_EOF,
                   KV_TIMESTAMP_SOURCE_END_OF_FRAME, 1},
        SourceCase{"StartOfExposure", "kvtest", true, 0, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_SOE,
                   KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE, 1},
        // A source value V4L2 does not define.
        SourceCase{"UndefinedSource", "kvtest", true, 0, kMonotonic | 0x20000, KV_TIMESTAMP_SOURCE_UNKNOWN, 1},
        // Not streaming, the node refuses (EINVAL): asked at the start and at the first frame.
        SourceCase{"Refused", "kvtest", false, 0, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_EOF,
                   KV_TIMESTAMP_SOURCE_UNKNOWN, 2},
        SourceCase{"RefusedAsBusy", "kvtest", true, 2, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_EOF,
                   KV_TIMESTAMP_SOURCE_UNKNOWN, 2},
        SourceCase{"RefusedAsBusyByTheUvcDriver", "uvcvideo", true, 2, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_EOF,
                   KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE, 1},
        SourceCase{"NotStreamingOnTheUvcDriver", "uvcvideo", false, 0, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_EOF,
                   KV_TIMESTAMP_SOURCE_UNKNOWN, 2}),
    [](const ::testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// The answer belongs to one stream: a later stream on a node that no longer answers does not carry
// it, and one that answers anew gives the new answer.
TEST_F(UvcStreamSource, EachStreamAsksAnew)
{
    struct Stream {
        bool streamOn;
        uint32_t flags;
        KV_TIMESTAMP_SOURCE expected;
    };
    const Stream streams[] = {
        {true, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_SOE, KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE},
        {false, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_SOE, KV_TIMESTAMP_SOURCE_UNKNOWN},
        {true, kMonotonic | V4L2_BUF_FLAG_TSTAMP_SRC_EOF, KV_TIMESTAMP_SOURCE_END_OF_FRAME},
    };
    MakeStreamer();
    std::vector<uint8_t> frame(64 * 48 * 2);
    for (const Stream& s : streams) {
        node->setBufferFlags(s.flags);
        ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), 0);
        g_object_set(Source().get(), "stream-on", s.streamOn, nullptr);
        ASSERT_EQ(streamer->StartStreaming(), 0);
        int size = 0;
        FrameStamp stamp;
        ASSERT_EQ(streamer->GetImageWithStamp(frame.data(), frame.size(), &size, &stamp, 3000), KV_SUCCESS);
        EXPECT_EQ(stamp.timestampSource, s.expected) << "stream-on " << s.streamOn << ", flags " << s.flags;
        ASSERT_EQ(streamer->StopStreaming(), 0);
    }
}

// A driver whose times are on no monotonic clock is told once, at info level, however often the
// camera streams; the timestamp source is still its answer.
TEST_F(UvcStreamSource, ADriverStampingOnAnotherClockIsToldOnce)
{
    node->setBufferFlags(V4L2_BUF_FLAG_TIMESTAMP_COPY | V4L2_BUF_FLAG_TSTAMP_SRC_EOF);
    MakeStreamer();
    std::vector<uint8_t> frame(64 * 48 * 2);
    for (int start = 0; start < 2; ++start) {
        ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_YUY2, 64, 48, 30)), 0);
        g_object_set(Source().get(), "stream-on", TRUE, nullptr);
        ASSERT_EQ(streamer->StartStreaming(), 0);
        int size = 0;
        FrameStamp stamp;
        ASSERT_EQ(streamer->GetImageWithStamp(frame.data(), frame.size(), &size, &stamp, 3000), KV_SUCCESS);
        EXPECT_EQ(stamp.timestampSource, KV_TIMESTAMP_SOURCE_END_OF_FRAME);
        ASSERT_EQ(streamer->StopStreaming(), 0);
    }
    EXPECT_EQ(Reports(KV_LOG_LEVEL_INFO, "QueryTimestampSource",
                      "The driver of /dev/video0 stamps its buffers with times that are copied (flags 0x4000): "
                      "their capture times are when the frames arrived"),
              1u);
}

}  // namespace uvc_timestamp_source
}  // namespace
}  // namespace kvtest
