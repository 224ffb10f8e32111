// The maker's extension unit as the library meets it: the AP1302 register requests of selector 5,
// sent as raw UVC extension-unit queries.
#include "harness/AP1302Model.h"
#include "harness/MakerXuModel.h"
#include "harness/TestbedTest.h"
#include "harness/UniqueFd.h"
#include "harness/V4L2NodeModel.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/usb/video.h>
#include <linux/uvcvideo.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <vector>

namespace kvtest {
namespace {

class MakerXuSelectorFive : public TestbedTest {
protected:
    void SetUp() override
    {
        TestbedTest::SetUp();
        if (IsSkipped())
            return;
        node = V4L2NodeModel::install(bed, 0, "Maker Camera");
        xu = MakerXuModel::install(*node);
        ap1302 = std::make_shared<AP1302Model>();
        xu->plugIsp(ap1302);
        ap1302->setRegister(0x6002, 0xBEEF);
    }

    // One query on unit 3, selector 5; 0 or the errno.
    int Query(int fd, std::uint8_t query, std::array<std::uint8_t, 5>& payload)
    {
        uvc_xu_control_query q{};
        q.unit = 3;
        q.selector = 5;
        q.query = query;
        q.size = payload.size();
        q.data = payload.data();
        return ioctl(fd, UVCIOC_CTRL_QUERY, &q) == 0 ? 0 : errno;
    }

    std::shared_ptr<V4L2NodeModel> node;
    std::shared_ptr<MakerXuModel> xu;
    std::shared_ptr<AP1302Model> ap1302;
};

// A read request is op 1, the register and two zero bytes; a value byte set stalls the control
// without an ISP access, and the GET that follows finds no read to answer.
TEST_F(MakerXuSelectorFive, ReadRequestsCarryZeroValueBytes)
{
    const struct {
        const char* name;
        std::array<std::uint8_t, 5> request;
        int setError;
        int getError;
    } cases[] = {
        {"zero value bytes", {1, 0x60, 0x02, 0, 0}, 0, 0},
        {"byte 3 set", {1, 0x60, 0x02, 0x01, 0}, EPIPE, EPIPE},
        {"byte 4 set", {1, 0x60, 0x02, 0, 0x80}, EPIPE, EPIPE},
    };
    UniqueFd fd(open("/dev/video0", O_RDWR));
    ASSERT_TRUE(fd.valid());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ap1302->clearLog();
        std::array<std::uint8_t, 5> payload = c.request;
        EXPECT_EQ(Query(fd.get(), UVC_SET_CUR, payload), c.setError);
        std::array<std::uint8_t, 5> reply{};
        EXPECT_EQ(Query(fd.get(), UVC_GET_CUR, reply), c.getError);
        if (c.setError == 0) {
            EXPECT_EQ(reply, (std::array<std::uint8_t, 5>{1, 0x60, 0x02, 0xBE, 0xEF}));
            EXPECT_EQ(ap1302->accesses().size(), 1u);
        } else {
            EXPECT_TRUE(ap1302->accesses().empty());
        }
    }
}

// The node's stream switch: a capture buffer type reaches the listener in order, any other type is
// refused as the driver refuses it and is not passed on.
TEST_F(MakerXuSelectorFive, StreamSwitchTakesCaptureBuffersOnly)
{
    std::vector<bool> switched;
    node->setStreamListener([&switched](bool on) { switched.push_back(on); });
    UniqueFd fd(open("/dev/video0", O_RDWR));
    ASSERT_GE(fd.get(), 0);
    int capture = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    int output = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    EXPECT_EQ(ioctl(fd.get(), VIDIOC_STREAMON, &capture), 0);
    EXPECT_EQ(ioctl(fd.get(), VIDIOC_STREAMOFF, &output), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(ioctl(fd.get(), VIDIOC_STREAMOFF, &capture), 0);
    EXPECT_EQ(switched, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace kvtest
