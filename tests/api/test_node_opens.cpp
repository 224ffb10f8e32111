// How often a program's road from the creation of a camera to its first frame opens the camera's
// capture node: the simulated node counts every open, the library's and the capture source's
// alike. The capture source opens the node once to stream it, as v4l2src does on its own; the
// library may add one look of its own (the discovery walk that finds the camera), which its
// streamer and control channel then work through. The node counts an open when the simulation
// takes the caller's connection, at the latest before it answers the first request on it: counts
// are read after a request on every descriptor that matters has been answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <linux/videodev2.h>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "harness/BoardFixtures.h"

namespace {

constexpr int kOpensToFirstFrame = 2;  // the capture source's own, and the library's one look

// How the program comes to its camera.
enum class Road {
    DiscoverThenCreate,  // KvDiscoverCameraDevices, then KvInitialCameraDevice (counted from there)
    CreateFirst,         // KvInitialCameraDevice is the program's first call
    CreateAll,           // KvInitialCameraDevicesWithLocation (counted from the program's start)
};

struct OpensCase {
    const char* name;
    bool usb;  // a UVC camera; else a capture node of another driver (a MIPI record)
    Road road;
};

class NodeOpens : public apitest::ApiWorldTest, public ::testing::WithParamInterface<OpensCase> {
protected:
    std::shared_ptr<kvtest::V4L2NodeModel> AddNode(bool usb)
    {
        if (usb)
            return AddCamera("1-1", 0, "HD Webcam");
        auto node = world->addPlatformNode(0, "vivid", "vivid", "platform:vivid-000");
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_YUYV, {{apitest::kWidth, apitest::kHeight, {{1, 30}}}}));
        return node;
    }
};

TEST_P(NodeOpens, FromCreationToTheFirstFrameTheCaptureNodeIsOpenedAtMostTwice)
{
    const OpensCase& c = GetParam();
    kvtest::installBoard(bed, kvtest::Board::PlainPc);
    auto node = AddNode(c.usb);
    if (c.road == Road::DiscoverThenCreate) {
        std::vector<std::string> names;
        ASSERT_EQ(KvDiscoverCameraDevices(names), 1);
    }
    const int before = node->openCount();

    std::shared_ptr<KvCamera> camera;
    if (c.road == Road::CreateAll) {
        std::vector<std::pair<std::string, std::string>> names;
        std::vector<std::shared_ptr<KvCamera>> cameras;
        ASSERT_EQ(KvInitialCameraDevicesWithLocation(names, cameras), 1);
        ASSERT_EQ(cameras.size(), 1u);
        camera = cameras[0];
    } else {
        camera = KvInitialCameraDevice(0);
    }
    ASSERT_NE(camera, nullptr);
    KV_CAMERA_INTERFACE_TYPE type{};
    ASSERT_EQ(KvGetDeviceInterfaceType(camera, type), 0);
    EXPECT_EQ(type, c.usb ? INTERFACE_USB : INTERFACE_MIPI_CSI2);
    ASSERT_EQ(KvOpen(camera), 0);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    ASSERT_FALSE(formats.empty());
    ASSERT_EQ(KvSetFormat(camera, formats[0]), 0);
    ASSERT_EQ(KvStartStreaming(camera), 0);
    std::vector<uint8_t> frame(apitest::kYuyvFrameBytes);
    int32_t size = 0;
    ASSERT_EQ(KvGetImage(camera, frame.data(), &size, 5000), KV_SUCCESS);
    const int opens = node->openCount() - before;

    EXPECT_LE(opens, kOpensToFirstFrame);
    EXPECT_EQ(KvStopStreaming(camera), 0);
    EXPECT_EQ(KvClose(camera), 0);
}

INSTANTIATE_TEST_SUITE_P(Cameras, NodeOpens,
                         ::testing::Values(OpensCase{"UsbAfterDiscovery", true, Road::DiscoverThenCreate},
                                           OpensCase{"UsbFirstCall", true, Road::CreateFirst},
                                           OpensCase{"UsbAllAtOnce", true, Road::CreateAll},
                                           OpensCase{"MipiAfterDiscovery", false, Road::DiscoverThenCreate},
                                           OpensCase{"MipiFirstCall", false, Road::CreateFirst},
                                           OpensCase{"MipiAllAtOnce", false, Road::CreateAll}),
                         [](const ::testing::TestParamInfo<OpensCase>& info) { return std::string(info.param.name); });

// What the camera does not open itself it still reaches: the control channel works through the
// node discovery opened (a control write arrives at the node), and a camera created but closed
// before it was opened, or opened a second time, opens the node anew.
class DiscoveredNode : public apitest::ApiWorldTest {};

TEST_F(DiscoveredNode, ACameraWorksThroughTheNodeDiscoveryOpenedAndOpensItAnewWhenThatIsGone)
{
    kvtest::installBoard(bed, kvtest::Board::PlainPc);
    auto node = AddCamera("1-1", 0, "HD Webcam");
    kvtest::V4L2NodeModel::Control brightness;
    brightness.id = V4L2_CID_BRIGHTNESS;
    brightness.value = 128;
    brightness.max = 255;
    brightness.def = 128;
    brightness.name = "Brightness";
    node->addControl(brightness);

    std::shared_ptr<KvCamera> unused = KvInitialCameraDevice(0);
    ASSERT_NE(unused, nullptr);
    EXPECT_EQ(KvClose(unused), 0);
    const int afterClose = node->openCount();
    ASSERT_EQ(KvOpen(unused), 0);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(unused, formats), 0);
    EXPECT_EQ(node->openCount(), afterClose + 1) << "a closed camera let go of the node discovery opened";

    std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
    ASSERT_NE(camera, nullptr);
    const int created = node->openCount();
    ASSERT_EQ(KvOpen(camera), 0);
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    EXPECT_EQ(node->openCount(), created) << "the first open works through discovery's node";
    int64_t value = 0;
    int flag = 0;
    EXPECT_EQ(KvSetUVCImageProcessing(camera, UVC_IMAGE_BRIGHTNESS, 77, 0), 0);
    EXPECT_EQ(KvGetUVCImageProcessing(camera, UVC_IMAGE_BRIGHTNESS, value, flag), 0);
    EXPECT_EQ(value, 77);
    EXPECT_EQ(node->controlValue(V4L2_CID_BRIGHTNESS), 77);
    ASSERT_EQ(KvOpen(camera), 0);
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    EXPECT_EQ(node->openCount(), created + 1) << "a second open opens the node anew";
    EXPECT_EQ(KvClose(camera), 0);
}

// Every camera of one scan at once: the names and order of KvDiscoverCameraDevicesWithLocation,
// the records of KvInitialCameraDevice, each node opened once by the scan and not again by the
// camera that opens through it; the nodes of cameras never opened close with their cameras.
TEST_F(DiscoveredNode, AllCamerasOfOneScanComeInTheOrderAndWithTheNamesOfDiscovery)
{
    kvtest::installBoard(bed, kvtest::Board::PlainPc);
    auto first = AddCamera("1-2", 0, "First Webcam");
    auto second = AddCamera("1-1", 2, "Second Webcam");

    std::vector<std::pair<std::string, std::string>> names = {{"stale", "entry"}};
    std::vector<std::shared_ptr<KvCamera>> cameras;
    ASSERT_EQ(KvInitialCameraDevicesWithLocation(names, cameras), 2);
    EXPECT_EQ(first->openCount(), 1);
    EXPECT_EQ(second->openCount(), 1);

    std::vector<std::pair<std::string, std::string>> discovered;
    ASSERT_EQ(KvDiscoverCameraDevicesWithLocation(discovered), 2);
    EXPECT_EQ(names, discovered);
    ASSERT_EQ(cameras.size(), 2u);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        std::string path;
        ASSERT_EQ(KvGetDevicePath(cameras[i], path), 0);
        std::shared_ptr<KvCamera> alone = KvInitialCameraDevice(static_cast<int32_t>(i));
        std::string alonePath;
        ASSERT_EQ(KvGetDevicePath(alone, alonePath), 0);
        EXPECT_EQ(path, alonePath) << i;
        EXPECT_NE(discovered[i].first.find(path), std::string::npos) << discovered[i].first;
    }

    std::shared_ptr<KvCamera> opened = cameras[1];
    std::string openedPath;
    ASSERT_EQ(KvGetDevicePath(opened, openedPath), 0);
    auto& node = openedPath == "/dev/video2" ? second : first;
    const int nodeBefore = node->openCount();
    ASSERT_EQ(KvOpen(opened), 0);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(opened, formats), 0);
    EXPECT_EQ(node->openCount(), nodeBefore);
    EXPECT_EQ(KvClose(opened), 0);
}

}  // namespace
