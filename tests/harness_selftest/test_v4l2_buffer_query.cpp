// VIDIOC_QUERYBUF on the simulated video node as the V4L2 core answers it: only while the node
// streams, only for its own buffer type and its buffers, to any descriptor of the node, with the
// buffer flags the test set; a multi-planar node fills the caller's planes array and leaves the
// array's pointer as it was.
#include "harness/TestbedTest.h"
#include "harness/UniqueFd.h"
#include "harness/V4L2NodeModel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace kvtest {
namespace {
namespace buffer_query {

constexpr std::uint32_t kMultiPlanarCaps = V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING;
constexpr std::uint32_t kSinglePlanarCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;

struct QueryCase {
    const char* name;
    std::uint32_t deviceCaps;
    bool streamOn;        // a STREAMON of the node's type came first (on another descriptor)
    bool streamOff;       // and a STREAMOFF after it
    std::uint32_t type;   // of the query
    std::uint32_t index;
    std::uint32_t planes;  // entries of the planes array handed over (multi-planar queries)
    bool noArray;          // the planes pointer left null
    int error;             // 0: answered
};

class V4L2BufferQuery : public TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped())
            return;
        node = V4L2NodeModel::install(bed, 0, "Query Camera");
    }

    std::shared_ptr<V4L2NodeModel> node;
};

TEST_F(V4L2BufferQuery, AnswersAsTheKernelDoes)
{
    const std::uint32_t single = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    const std::uint32_t multi = V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE;
    const QueryCase cases[] = {
        {"single-planar buffer 0", kSinglePlanarCaps, true, false, single, 0, 0, false, 0},
        {"single-planar last buffer", kSinglePlanarCaps, true, false, single, 3, 0, false, 0},
        {"past the last buffer", kSinglePlanarCaps, true, false, single, 4, 0, false, EINVAL},
        {"before streaming", kSinglePlanarCaps, false, false, single, 0, 0, false, EINVAL},
        {"after streaming", kSinglePlanarCaps, true, true, single, 0, 0, false, EINVAL},
        {"multi-planar type on a single-planar node", kSinglePlanarCaps, true, false, multi, 0, 1, false, EINVAL},
        {"multi-planar buffer 0", kMultiPlanarCaps, true, false, multi, 0, 8, false, 0},
        {"single-planar type on a multi-planar node", kMultiPlanarCaps, true, false, single, 0, 0, false, EINVAL},
        {"no room for a plane", kMultiPlanarCaps, true, false, multi, 0, 0, false, EINVAL},
        {"no planes array", kMultiPlanarCaps, true, false, multi, 0, 1, true, EFAULT},
    };
    const std::uint32_t flags = V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC | V4L2_BUF_FLAG_TSTAMP_SRC_EOF;
    node->setBufferFlags(flags);
    for (const QueryCase& c : cases) {
        SCOPED_TRACE(c.name);
        node->setCapability("kvtest", "Query Camera", "platform:kvtest", c.deviceCaps | V4L2_CAP_DEVICE_CAPS,
                            c.deviceCaps);
        UniqueFd streaming(::open("/dev/video0", O_RDWR | O_CLOEXEC));
        UniqueFd asking(::open("/dev/video0", O_RDWR | O_CLOEXEC));
        ASSERT_GE(streaming.get(), 0);
        ASSERT_GE(asking.get(), 0);
        int streamType = c.deviceCaps == kMultiPlanarCaps ? multi : single;
        if (c.streamOn) {
            ASSERT_EQ(::ioctl(streaming.get(), VIDIOC_STREAMON, &streamType), 0);
        }
        if (c.streamOff) {
            ASSERT_EQ(::ioctl(streaming.get(), VIDIOC_STREAMOFF, &streamType), 0);
        }

        v4l2_plane planes[8];
        std::memset(planes, 0xA5, sizeof planes);
        v4l2_buffer buffer;
        std::memset(&buffer, 0, sizeof buffer);
        buffer.type = c.type;
        buffer.index = c.index;
        if (c.type == multi) {
            buffer.length = c.planes;
            buffer.m.planes = c.noArray ? nullptr : planes;
        }
        const int result = ::ioctl(asking.get(), VIDIOC_QUERYBUF, &buffer);
        EXPECT_EQ(result == 0 ? 0 : errno, c.error);
        if (c.streamOn && !c.streamOff) {
            ASSERT_EQ(::ioctl(streaming.get(), VIDIOC_STREAMOFF, &streamType), 0);
        }
        if (c.error != 0)
            continue;
        EXPECT_EQ(buffer.index, c.index);
        EXPECT_EQ(buffer.type, c.type);
        EXPECT_EQ(buffer.flags, flags);
        EXPECT_EQ(buffer.memory, static_cast<std::uint32_t>(V4L2_MEMORY_MMAP));
        if (c.type == multi) {
            EXPECT_EQ(buffer.m.planes, planes);
            EXPECT_EQ(buffer.length, 1u);
            EXPECT_EQ(planes[0].bytesused, 0u);
        }
    }
}

TEST_F(V4L2BufferQuery, AUvcLikeDriverStampsTheStartOfExposureOnTheMonotonicClockByDefault)
{
    UniqueFd fd(::open("/dev/video0", O_RDWR | O_CLOEXEC));
    ASSERT_GE(fd.get(), 0);
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(::ioctl(fd.get(), VIDIOC_STREAMON, &type), 0);
    EXPECT_TRUE(node->streaming());
    v4l2_buffer buffer;
    std::memset(&buffer, 0, sizeof buffer);
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    ASSERT_EQ(::ioctl(fd.get(), VIDIOC_QUERYBUF, &buffer), 0);
    EXPECT_EQ(buffer.flags, 0x2000u | 0x10000u);  // TIMESTAMP_MONOTONIC | TSTAMP_SRC_SOE
    ASSERT_EQ(::ioctl(fd.get(), VIDIOC_STREAMOFF, &type), 0);
    EXPECT_FALSE(node->streaming());
}

}  // namespace buffer_query
}  // namespace
}  // namespace kvtest
