// The MIPI enumeration's own behaviour beyond the per-board tables: repeated enumerations, failed
// active-path searches, the routing answers of older and newer kernels, the limits of the
// active-path values and malformed node numbers.
#include <gtest/gtest.h>

#include <linux/media.h>

#include <cerrno>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "discovery/KvMIPIEnumeratorV4L2.h"
#include "harness/BoardBuilder.h"
#include "harness/BoardFixtures.h"
#include "harness/LogCapture.h"
#include "harness/TestbedTest.h"

namespace {

using T = kvtest::MediaTopology;

bool Logged(const kvtest::LogCapture& log, const std::string& function, const std::string& text)
{
    for (const auto& record : log.records()) {
        const std::string& m = record.message;
        if (m.rfind("[" + function + "][", 0) == 0 && m.size() >= text.size() &&
            m.compare(m.size() - text.size(), text.size(), text) == 0)
            return true;
    }
    return false;
}

class MipiEnumerationTest : public kvtest::TestbedTest {
protected:
    kvtest::BoardBuilder board{bed};
};

// An i.MX 95 camera path: sensor, CSI-2 receiver, crossbar, ISI pipe and its capture node.
kvtest::MediaGraph InstallImx95Path(kvtest::BoardBuilder& board, kvtest::SubdevModel::RoutingAnswer answer)
{
    T t;
    auto sensor = t.entity("qapo 2-003c", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto csi = t.entity("csidev-4ad30000.csi", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto xbar = t.entity("crossbar", MEDIA_ENT_F_VID_MUX).subdev(2).pads({T::SINK, T::SOURCE, T::SOURCE});
    auto isi = t.entity("mxc_isi.1", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).subdev(3).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("mxc_isi.1.capture", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), xbar.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(xbar.pad(2), isi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(isi.pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    kvtest::MediaGraph graph = board.media(
        0, t, "FSL Capture Media Device", {{"mxc_isi.1.capture", {"mxc-isi", "mxc-isi-cap", "platform:4ad50000.isi"}}},
        true);
    graph.subdevs.at("csidev-4ad30000.csi")->setRoutes({kvtest::SubdevModel::route(0, 0, 1, 0)});
    // The crossbar's second route takes the camera to pipe 1.
    graph.subdevs.at("crossbar")->setRoutes(
        {kvtest::SubdevModel::route(0, 1, 1, 0), kvtest::SubdevModel::route(0, 0, 2, 0)});
    for (auto& entry : graph.subdevs)
        entry.second->setRoutingAnswer(answer);
    board.bus(2);
    return graph;
}

// Kernels before 6.10 refuse a routing table larger than the room given (ENOSPC, with the number
// of routes); later ones copy what fits. Either way the walk finds the path.
class RoutingAnswerTest : public MipiEnumerationTest,
                          public ::testing::WithParamInterface<kvtest::SubdevModel::RoutingAnswer> {};

TEST_P(RoutingAnswerTest, RouteWalkFindsThePathWithEitherRoutingAnswer)
{
    kvtest::installBoard(bed, kvtest::Board::Imx95);
    InstallImx95Path(board, GetParam());

    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    std::vector<cameraInfo> cameras;
    ASSERT_EQ(enumerator.Enumerate(cameras), 0);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].videoNode, "/dev/video1");
    EXPECT_EQ(cameras[0].subdevNode, "/dev/v4l-subdev0");
    EXPECT_EQ(cameras[0].activePathCount, 1);
    EXPECT_EQ(cameras[0].activeRouteIndex, 1);
    EXPECT_EQ(cameras[0].i2cAddress, 0x3c);
}

INSTANTIATE_TEST_SUITE_P(Kernels, RoutingAnswerTest,
                         ::testing::Values(kvtest::SubdevModel::RoutingAnswer::Enospc,
                                           kvtest::SubdevModel::RoutingAnswer::Truncate),
                         [](const ::testing::TestParamInfo<kvtest::SubdevModel::RoutingAnswer>& info) {
                             return info.param == kvtest::SubdevModel::RoutingAnswer::Enospc ? "enospc" : "truncate";
                         });

TEST_F(MipiEnumerationTest, FailedRouteReadAddsNoRecordAndTheNextPassSearchesAgain)
{
    kvtest::installBoard(bed, kvtest::Board::Imx95);
    kvtest::MediaGraph graph = InstallImx95Path(board, kvtest::SubdevModel::RoutingAnswer::Truncate);
    graph.subdevs.at("csidev-4ad30000.csi")->failNext(1, EIO, VIDIOC_SUBDEV_G_ROUTING);

    kvtest::LogCapture log;
    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    std::vector<cameraInfo> cameras;
    EXPECT_EQ(enumerator.Enumerate(cameras), -1);
    EXPECT_TRUE(cameras.empty());
    EXPECT_TRUE(Logged(log, "GetActiveVideo", "] Failed to get active routes from CSI device csidev-4ad30000.csi."));
    EXPECT_TRUE(Logged(log, "Enumerate", "] Failed to get video nodes from active topology."));

    // No node was taken up: the next pass finds the camera.
    EXPECT_EQ(enumerator.Enumerate(cameras), 0);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].videoNode, "/dev/video1");
}

TEST_F(MipiEnumerationTest, MediaNodeThatCannotBeOpenedFailsTheReceiverLookup)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi4);
    T t;
    auto sensor = t.entity("qapu 10-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto image = t.entity("unicam-image", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), image.pad(0), T::ENABLED | T::IMMUTABLE);
    board.media(0, t, "unicam", {{"unicam-image", {"unicam", "unicam", "platform:fe801000.csi"}}});
    bed.writeFile("/dev/media3/not-a-device", "");  // /dev/media3 cannot be opened read-write

    kvtest::LogCapture log;
    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    std::vector<cameraInfo> cameras;
    EXPECT_EQ(enumerator.Enumerate(cameras), -1);
    EXPECT_TRUE(cameras.empty());
    EXPECT_TRUE(Logged(log, "GetRaspberryActiveVideo", "] Failed to get CSI device."));
}

TEST_F(MipiEnumerationTest, SecondPassSeesOnlyNewNodesAndHasNoGraphLeft)
{
    kvtest::installBoard(bed, kvtest::Board::Imx8mPlus);
    T t;
    auto sensor = t.entity("qapo 1-003c", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto capture = t.entity("mxc_isi.0.capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    auto spare = t.entity("mxc_isi.1.capture", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
    t.link(sensor.pad(0), capture.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(sensor.pad(0), spare.pad(0));
    // The second pipe's node answers as a capture node only later (its driver bound late).
    kvtest::MediaGraph graph = board.media(
        0, t, "FSL Capture Media Device",
        {{"mxc_isi.0.capture", {"mxc-isi", "mxc-isi-cap", "platform:32e00000.isi"}},
         {"mxc_isi.1.capture", {"mxc-isi", "mxc-isi-cap", "platform:32e10000.isi", V4L2_CAP_STREAMING}}});
    board.bus(1);

    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    std::vector<cameraInfo> cameras;
    ASSERT_EQ(enumerator.Enumerate(cameras), 0);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].videoNode, "/dev/video0");

    const int opensBefore = graph.videos.at("mxc_isi.0.capture")->openCount();
    graph.videos.at("mxc_isi.1.capture")
        ->setCapability("mxc-isi", "mxc-isi-cap", "platform:32e10000.isi",
                        V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS,
                        V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING);

    // The first pass released its graph: the new node cannot be matched to a sensor.
    EXPECT_EQ(enumerator.Enumerate(cameras), 0);
    EXPECT_EQ(cameras.size(), 1u);
    // A node taken up before is not opened again.
    EXPECT_EQ(graph.videos.at("mxc_isi.0.capture")->openCount(), opensBefore);
    EXPECT_GT(graph.videos.at("mxc_isi.1.capture")->openCount(), 0);
}

// Every receiver of a media device adds a path on the Raspberry Pi; the count saturates at 255.
TEST_F(MipiEnumerationTest, ActivePathCountSaturatesAt255)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    T t;
    auto csi = t.entity("csi0", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(0).pads({T::SINK, T::SOURCE});
    auto sensor = t.entity("qapo 4-003c", MEDIA_ENT_F_CAM_SENSOR).subdev(1).pads({T::SOURCE});
    auto ch0 = t.entity("rp1-cfe-csi2_ch0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
    t.link(csi.pad(1), ch0.pad(0), T::ENABLED);
    for (int i = 1; i < 300; ++i)
        t.entity("csi" + std::to_string(i), MEDIA_ENT_F_VID_IF_BRIDGE);
    board.media(0, t, "rp1-cfe", {{"rp1-cfe-csi2_ch0", {"rp1-cfe", "rp1-cfe", "platform:1f00128000.csi"}}});
    board.bus(4);

    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    std::vector<cameraInfo> cameras;
    ASSERT_EQ(enumerator.Enumerate(cameras), 0);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].activePathCount, 255);
    EXPECT_EQ(cameras[0].subdevNode, "/dev/v4l-subdev1");
}

// Without a crossbar a path's route index is the route counter of the media device: it counts
// on over the receivers that gave paths and starts again at 0 after one that gave none.
TEST_F(MipiEnumerationTest, RouteCounterCountsOnAndRestartsAfterAReceiverWithoutPaths)
{
    kvtest::installBoard(bed, kvtest::Board::TiJ721e);
    kvtest::writeKernelRelease(bed, "6.12.0-ti-g1f2e3d4c5b6a");
    T t;
    std::vector<T::EntityRef> bridges;
    for (unsigned i = 0; i < 4; ++i) {
        bridges.push_back(t.entity("cdns_csi2rx.45" + std::to_string(i) + "4000.csi-bridge", MEDIA_ENT_F_VID_IF_BRIDGE)
                              .subdev(2 * i)
                              .pads({T::SINK, T::SOURCE}));
    }
    std::map<std::string, kvtest::VideoNodeSpec> videos;
    for (unsigned i = 0; i < 4; ++i) {
        // Straight to a capture context, with no shim in between.
        const std::string context = "capture context " + std::to_string(i);
        auto capture = t.entity(context, MEDIA_ENT_F_IO_V4L).video(i).pads({T::SINK});
        t.link(bridges[i].pad(1), capture.pad(0), T::ENABLED | T::IMMUTABLE);
        videos[context] = {"j721e-csi2rx", "TI-CSI2RX", "platform:4500000.ticsi2rx"};
        if (i == 2)
            continue;  // the third receiver has no sensor: no path
        auto sensor = t.entity("qapo " + std::to_string(6 + i) + "-003c", MEDIA_ENT_F_CAM_SENSOR)
                          .subdev(2 * i + 1)
                          .pads({T::SOURCE});
        t.link(sensor.pad(0), bridges[i].pad(0), T::ENABLED | T::IMMUTABLE);
    }
    kvtest::MediaGraph graph = board.media(0, t, "TI-CSI2RX", videos, true);
    for (auto& entry : graph.subdevs) {
        if (entry.first.find("csi-bridge") != std::string::npos)
            entry.second->setRoutes({kvtest::SubdevModel::route(0, 0, 1, 0)});
    }

    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    std::vector<cameraInfo> cameras;
    ASSERT_EQ(enumerator.Enumerate(cameras), 0);
    std::vector<std::pair<std::string, int>> routes;
    for (const cameraInfo& camera : cameras) {
        routes.emplace_back(camera.videoNode, camera.activeRouteIndex);
        EXPECT_EQ(camera.activePathCount, 3) << camera.videoNode;
    }
    const std::vector<std::pair<std::string, int>> expected{{"/dev/video0", 0}, {"/dev/video1", 1}, {"/dev/video3", 0}};
    EXPECT_EQ(routes, expected);
}

// The record's index is the node's number: leading zeros do not count, a number beyond int ends
// the pass (the records made before stay).
TEST_F(MipiEnumerationTest, NodeNumberGivesTheIndex)
{
    kvtest::installBoard(bed, kvtest::Board::PlainPc);
    board.video("/dev/video007", 7, {"vivid", "vivid", "platform:vivid-000"});
    board.video("/dev/video99999999999", 99, {"vivid", "vivid", "platform:vivid-001"});

    kvtest::LogCapture log;
    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    std::vector<cameraInfo> cameras;
    EXPECT_EQ(enumerator.Enumerate(cameras), -1);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].videoNode, "/dev/video007");
    EXPECT_EQ(cameras[0].index, 7);
    EXPECT_TRUE(log.contains("KvMIPIEnumeratorV4L2::Enumerate error: stoi"));
}

// Without a configuration the card name gives the generic family; a "products" list of a series
// names the family of a record that no reader fills.
TEST_F(MipiEnumerationTest, CardNameGivesTheFamilyWithoutProductInformation)
{
    kvtest::installBoard(bed, kvtest::Board::PlainPc);
    board.video("/dev/video3", 3, {"vivid", "QAPO capture", "platform:vivid-000"});

    ConfigMap config;
    config["DRA"]["products"] = {"QAPO"};
    KvMIPIEnumeratorV4L2 enumerator{config};
    std::vector<cameraInfo> cameras;
    ASSERT_EQ(enumerator.Enumerate(cameras), 0);
    ASSERT_EQ(cameras.size(), 1u);
    EXPECT_EQ(cameras[0].productType, KVCAM_PRODUCT_TYPE_QAPO);
    EXPECT_EQ(cameras[0].productName, "QAPO capture");
}

}  // namespace
