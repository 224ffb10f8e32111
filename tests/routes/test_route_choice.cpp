// The choice of the platform's media device on which route files are checked: candidate nodes,
// their order, the model texts that are taken or passed over, and the Raspberry Pi search for a
// second media device carrying a camera. Seen through the loader: a route file naming an entity of
// one device loads only when that device was chosen, and its links name the chosen node.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "discovery/KvRouteConfig.h"
#include "harness/TestbedTest.h"
#include "routes/RouteBoards.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using routetest::Rpi5Graph;
using routetest::T;
using routetest::TempRouteFile;

// A camera and a bridge with a link between them; sub-device nodes nodeBase and nodeBase + 1.
T cameraGraph(const std::string& sensorName, unsigned nodeBase)
{
    // A two-entity topology. The graphs of different media nodes stay apart because each is given
    // its own node numbers.
    T t;
    auto sensor = t.entity(sensorName, MEDIA_ENT_F_CAM_SENSOR).subdev(nodeBase).pads({T::SOURCE});
    auto bridge = t.entity("bridge", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(nodeBase + 1).pads({T::SINK, T::SOURCE});
    t.link(sensor.pad(0), bridge.pad(0));
    return t;
}

kvtest::MediaNodeInfo withModel(const std::string& model)
{
    kvtest::MediaNodeInfo info;
    info.model = model;
    return info;
}

// A route file linking the camera of that name to the entity after it.
std::string linkFrom(const std::string& sensorName, const std::string& next)
{
    return "MediaLinks:\n  - {src: \"" + sensorName + ":0\", dst: \"" + next + ":0\", enable: 1}\n";
}

class RouteChoiceTest : public kvtest::TestbedTest {
protected:
    std::shared_ptr<kvtest::MediaNodeModel> installCamera(unsigned index, const std::string& model,
                                                          const std::string& sensorName)
    {
        // Media node i gets sub-device nodes 2i and 2i + 1. For example, index 10 uses 20 and 21,
        // so cameras on different media nodes never share a sub-device node.
        return kvtest::MediaNodeModel::install(bed, index, cameraGraph(sensorName, 2 * index), withModel(model));
    }

    // A media model on a node whose name the choice must not take.
    std::shared_ptr<kvtest::MediaNodeModel> installOddNode(const std::string& devnode, unsigned minor)
    {
        // Sub-device nodes 40 + minor keep this graph apart from those of installCamera.
        auto model = std::make_shared<kvtest::MediaNodeModel>(cameraGraph("qapu 0-0048", 40 + minor).snapshot(),
                                                              withModel("FSL Capture Media Device"));
        kvtest::DeviceSpec spec;
        // substr(4) drops "/dev". For "/dev/media0x" with minor 60 this gives
        // "/sys/devices/platform/odd-media60/media0x".
        spec.sysfsPath = "/sys/devices/platform/odd-media" + std::to_string(minor) + devnode.substr(4);
        spec.subsystem = "media";
        spec.devnode = devnode;
        // The media major and a real model make the node look like a media device in every way
        // except its name.
        spec.major = kvtest::MediaNodeModel::kMediaMajor;
        spec.minor = minor;
        bed.addDevice(spec);
        // The model is attached, so the node would open and answer. Only its name keeps it out of
        // the choice.
        bed.attach(devnode, model);
        return model;
    }

    // Loads a route linking that camera; the node of the chosen device, or "" when the load failed.
    std::string chosenNodeFor(const std::string& sensorName, const std::string& next = "bridge")
    {
        // The loader resolves the link's entity names on the chosen device. So the load succeeds
        // only when the named camera sits on that device, and the link's mediaNode then names it.
        TempRouteFile file(linkFrom(sensorName, next));
        std::shared_ptr<KvRoute> route = config.ReadRouteConfig(file.path());
        // "" stands for a refused load and also for a route without exactly one link.
        if (!route || route->links.size() != 1)
            return "";
        return route->links[0].mediaNode;
    }

    kvtest::LogCapture log;
    KvRouteConfig config;
};

TEST_F(RouteChoiceTest, CandidatesAreMediaNodesInTextOrder)
{
    auto media2 = installCamera(2, "FSL Capture Media Device", "qapu 2-0048");
    auto media10 = installCamera(10, "FSL Capture Media Device", "qapu 10-0048");
    auto media0x = installOddNode("/dev/media0x", 60);
    auto mymedia0 = installOddNode("/dev/mymedia0", 61);
    // Sorts before /dev/media10 as text, but cannot be opened.
    bed.makeSymlink("/dev/media1", "nowhere");  // exists in the listing but does not open

    // As text, "/dev/media10" sorts before "/dev/media2", so it is taken. The broken /dev/media1
    // before it is passed over without a message.
    EXPECT_EQ(chosenNodeFor("qapu 10-0048"), "/dev/media10");

    EXPECT_EQ(media10->log().count(MEDIA_IOC_DEVICE_INFO), 1u);
    // Once a node is taken, later candidates are never opened.
    EXPECT_EQ(media2->log().size(), 0u);
    // Names other than the plain media-node form are never opened.
    EXPECT_EQ(media0x->log().size(), 0u);
    EXPECT_EQ(mymedia0->log().size(), 0u);
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

struct ModelCase {
    const char* name;
    // Each case installs /dev/media1 as an accepted fallback. A passed-over model shows up as that
    // fallback being chosen.
    const char* model;   // of /dev/media0; /dev/media1 is an i.MX capture device with "qapu 1-0048"
    const char* sensor;  // the camera on /dev/media0
    // The node the load must report.
    const char* chosen;
};

void PrintTo(const ModelCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteChoiceModels : public RouteChoiceTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(RouteChoiceModels, TakeOrPassOverTheFirstNode)
{
    const ModelCase& c = GetParam();
    auto media0 = installCamera(0, c.model, c.sensor);
    installCamera(1, "FSL Capture Media Device", "qapu 1-0048");
    // Links the camera of the node the case expects. A wrong choice leaves that name unresolved,
    // and the load returns "".
    const std::string wanted = std::string(c.chosen) == "/dev/media0" ? c.sensor : "qapu 1-0048";

    EXPECT_EQ(chosenNodeFor(wanted), c.chosen);
    EXPECT_EQ(media0->log().count(MEDIA_IOC_DEVICE_INFO), 1u);  // tried first either way
}

// No board is installed here. Of the two rp1-cfe cases, only the one whose camera is named "qapu
// 0-0048" keeps /dev/media0. The imx-media, USB and ipu7 models are passed over in favour of
// /dev/media1.
INSTANTIATE_TEST_SUITE_P(
    Models, RouteChoiceModels,
    ::testing::Values(ModelCase{"ImxCapture", "FSL Capture Media Device", "qapu 0-0048", "/dev/media0"},
                      ModelCase{"TiCsi2Rx", "TI-CSI2RX", "qapu 0-0048", "/dev/media0"},
                      ModelCase{"Tegra", "NVIDIA Tegra Video Input Device", "qapu 0-0048", "/dev/media0"},
                      ModelCase{"Ipu6Anywhere", "Intel ipu6-isys", "qapu 0-0048", "/dev/media0"},
                      ModelCase{"SynapticsIsp", "synaptics_isp", "qapu 0-0048", "/dev/media0"},
                      ModelCase{"RaspberryPiWithCamera", "rp1-cfe", "qapu 0-0048", "/dev/media0"},
                      ModelCase{"UnicamWithCamera", "unicam", "qapu 0-0048", "/dev/media0"},
                      ModelCase{"RaspberryPiWithoutCamera", "rp1-cfe", "imx708 10-001a", "/dev/media1"},
                      ModelCase{"ImxMedia", "imx-media", "qapu 0-0048", "/dev/media1"},
                      ModelCase{"Uvc", "USB Camera", "qapu 0-0048", "/dev/media1"},
                      ModelCase{"IpuOtherGeneration", "ipu7", "qapu 0-0048", "/dev/media1"}),
    [](const ::testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST_F(RouteChoiceTest, CandidateThatDoesNotPopulateIsLoggedAtDebugAndSkipped)
{
    auto media0 = installCamera(0, "FSL Capture Media Device", "qapu 0-0048");
    installCamera(1, "FSL Capture Media Device", "qapu 1-0048");
    // The first device-info request of /dev/media0 fails. That failure is logged, and the choice
    // moves on to /dev/media1.
    media0->failNext(1, EIO, MEDIA_IOC_DEVICE_INFO);

    EXPECT_EQ(chosenNodeFor("qapu 1-0048"), "/dev/media1");

    EXPECT_THAT(routetest::messages(log),
                ElementsAre("[CreateMediaDevice][#] error to open media device at /dev/media0 : Invalid argument"));
}

TEST_F(RouteChoiceTest, NoSuitableMediaNodeFailsTheLoad)
{
    // The only openable node has a model that is passed over, and /dev/media1 does not open. The
    // failure is logged first by the choice and then by the loader.
    installCamera(0, "imx-media", "qapu 0-0048");
    bed.makeSymlink("/dev/media1", "nowhere");

    EXPECT_EQ(chosenNodeFor("qapu 0-0048"), "");

    EXPECT_THAT(routetest::messages(log), ElementsAre("[GetValidEntity][#] Failed to create MediaDevice",
                                                      "[ReadRouteConfig][#] Failed to retrieve valid entities."));
}

TEST_F(RouteChoiceTest, NoMediaNodeAtAllFailsTheLoad)
{
    // Only a video4linux node exists, so there is no media-node candidate at all.
    kvtest::DeviceSpec spec;
    spec.sysfsPath = "/sys/devices/platform/uvc/video4linux/video0";
    spec.subsystem = "video4linux";
    spec.devnode = "/dev/video0";
    spec.major = 81;
    spec.minor = 0;
    bed.addDevice(spec);

    EXPECT_EQ(chosenNodeFor("qapu 0-0048"), "");

    EXPECT_THAT(routetest::messages(log), ElementsAre("[GetValidEntity][#] Failed to create MediaDevice",
                                                      "[ReadRouteConfig][#] Failed to retrieve valid entities."));
}

TEST_F(RouteChoiceTest, ChosenDeviceWithoutEntitiesFailsTheLoad)
{
    // An empty topology with an accepted model: the node is chosen, but it offers no entities to
    // resolve names against.
    kvtest::MediaNodeModel::install(bed, 0, T(), withModel("FSL Capture Media Device"));

    EXPECT_EQ(chosenNodeFor("qapu 0-0048"), "");

    EXPECT_THAT(routetest::messages(log), ElementsAre("[ReadRouteConfig][#] Failed to retrieve valid entities."));
}

// ---- The Raspberry Pi search ----------------------------------------------------------------------

TEST_F(RouteChoiceTest, Rpi5SecondFrontEndWithACameraIsTakenAndItsEntitiesLogged)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    // The Pi 5 graph whose camera the route links goes on /dev/media0. A back end without a camera
    // goes on /dev/media1, and a second Pi 5 graph on /dev/media2.
    Rpi5Graph cam1("qapu 4-0048", 0);
    Rpi5Graph cam0("qapu 6-0048", 10);
    T backEnd;
    backEnd.entity("pispbe-input", MEDIA_ENT_F_IO_V4L).video(20).pads({T::SOURCE});
    backEnd.entity("pispbe", MEDIA_ENT_F_PROC_VIDEO_ISP).subdev(20).pads({T::SINK, T::SOURCE});
    auto media0 = cam1.install(bed, 0).node;
    auto media1 = kvtest::MediaNodeModel::install(bed, 1, backEnd, withModel("pispbe"));
    auto media2 = cam0.install(bed, 2).node;

    // The route links the /dev/media0 camera to the csi2 entity.
    EXPECT_EQ(chosenNodeFor("qapu 4-0048", "csi2"), "/dev/media0");

    // The node found by the search is logged first, then the name of each of its entities, in
    // topology order.
    std::vector<std::string> expected = {"[GetValidEntity][#] MediaDevice: /dev/media2"};
    for (const media_v2_entity& entity : cam0.topology.snapshot().entities)
        expected.push_back(std::string("[GetValidEntity][#] Entity: ") + entity.name);
    EXPECT_THAT(routetest::messages(log), ElementsAreArray(expected));

    // The search reads entity names with two raw topology requests, then populates the match.
    EXPECT_THAT(media2->log().names(), ElementsAre("MEDIA_IOC_G_TOPOLOGY", "MEDIA_IOC_G_TOPOLOGY",
                                                   "MEDIA_IOC_DEVICE_INFO", "MEDIA_IOC_G_TOPOLOGY",
                                                   "MEDIA_IOC_G_TOPOLOGY"));
    const auto requests = media2->log().requests();
    // An all-zero first topology request asks only for the counts.
    EXPECT_EQ(requests[0].received(), kvtest::Bytes(sizeof(media_v2_topology), 0));
    const auto names = routetest::as<media_v2_topology>(requests[1].received());
    EXPECT_EQ(names.num_entities, cam0.topology.snapshot().entities.size());
    EXPECT_NE(names.ptr_entities, 0u);
    // The second request asks for entities alone. Every other count and pointer stays zero.
    EXPECT_EQ(names.topology_version + names.num_interfaces + names.num_pads + names.num_links, 0u);
    EXPECT_EQ(names.ptr_interfaces | names.ptr_pads | names.ptr_links, 0u);

    // The back end is only scanned by name and is never populated.
    EXPECT_THAT(media1->log().names(), ElementsAre("MEDIA_IOC_G_TOPOLOGY", "MEDIA_IOC_G_TOPOLOGY"));
    // The chosen node is populated once, by the choice itself.
    EXPECT_EQ(media0->log().count(MEDIA_IOC_DEVICE_INFO), 1u);  // the chosen node is not searched
}

struct SecondDeviceCase {
    const char* name;
    kvtest::Board board;
    // Always created with the video I/O function, so whether it is taken rests on its name and the
    // board alone.
    const char* entity;  // on /dev/media1
    // Whether the search takes /dev/media1 and logs it.
    bool taken;
};

void PrintTo(const SecondDeviceCase& c, std::ostream* os)
{
    *os << c.name;
}

class RouteSecondDevice : public RouteChoiceTest, public ::testing::WithParamInterface<SecondDeviceCase> {};

TEST_P(RouteSecondDevice, IsTakenForACameraEntity)
{
    const SecondDeviceCase& c = GetParam();
    kvtest::installBoard(bed, c.board);
    installCamera(0, "unicam", "qapu 10-0048");
    T other;
    other.entity(c.entity, MEDIA_ENT_F_IO_V4L).video(9).pads({T::SINK});
    kvtest::MediaNodeModel::install(bed, 1, other, withModel("unicam"));

    // /dev/media0 is chosen in every case; the cases differ only in what the search logs. A Pi 4
    // takes "unicam-image" and a Pi 5 does not. A Pi 5 takes a camera name even on a video I/O
    // entity.
    EXPECT_EQ(chosenNodeFor("qapu 10-0048"), "/dev/media0");

    if (c.taken) {
        EXPECT_THAT(routetest::messages(log), ElementsAre("[GetValidEntity][#] MediaDevice: /dev/media1",
                                                          std::string("[GetValidEntity][#] Entity: ") + c.entity));
    } else {
        EXPECT_THAT(routetest::messages(log), IsEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, RouteSecondDevice,
    ::testing::Values(SecondDeviceCase{"Rpi4UnicamImage", kvtest::Board::RaspberryPi4, "unicam-image", true},
                      SecondDeviceCase{"Rpi5UnicamImage", kvtest::Board::RaspberryPi5, "unicam-image", false},
                      SecondDeviceCase{"Rpi5Camera", kvtest::Board::RaspberryPi5, "qapu 11-0048", true},
                      SecondDeviceCase{"Rpi4OtherEntity", kvtest::Board::RaspberryPi4, "unicam-embedded", false}),
    [](const ::testing::TestParamInfo<SecondDeviceCase>& info) { return std::string(info.param.name); });

TEST_F(RouteChoiceTest, FirstMatchingEntityOfANodeWins)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    installCamera(0, "rp1-cfe", "qapu 4-0048");
    // /dev/media1 holds two camera entities, so the search can match that node twice.
    T twoCameras = cameraGraph("qapu 6-0048", 10);
    twoCameras.entity("qapu 6-0049", MEDIA_ENT_F_CAM_SENSOR).subdev(12).pads({T::SOURCE});
    auto media1 = kvtest::MediaNodeModel::install(bed, 1, twoCameras, withModel("rp1-cfe"));

    EXPECT_EQ(chosenNodeFor("qapu 4-0048"), "/dev/media0");

    // The node is populated once: its first matching entity ends the search.
    EXPECT_EQ(media1->log().count(MEDIA_IOC_DEVICE_INFO), 1u);
    EXPECT_EQ(routetest::messages(log).front(), "[GetValidEntity][#] MediaDevice: /dev/media1");
}

TEST_F(RouteChoiceTest, SecondDeviceThatDoesNotPopulateGivesWayToALaterMatch)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    installCamera(0, "rp1-cfe", "qapu 4-0048");
    T twoCameras = cameraGraph("qapu 6-0048", 10);
    twoCameras.entity("qapu 6-0049", MEDIA_ENT_F_CAM_SENSOR).subdev(12).pads({T::SOURCE});
    auto media1 = kvtest::MediaNodeModel::install(bed, 1, twoCameras, withModel("rp1-cfe"));
    // Makes the first populate of /dev/media1 fail.
    media1->failNext(1, EIO, MEDIA_IOC_DEVICE_INFO);

    EXPECT_EQ(chosenNodeFor("qapu 4-0048"), "/dev/media0");

    // The failed populate is logged, and the node is populated again for its second camera entity,
    // which then succeeds.
    EXPECT_EQ(media1->log().count(MEDIA_IOC_DEVICE_INFO), 2u);
    const std::vector<std::string> messages = routetest::messages(log);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[0], "[CreateRPiMedia][#] error to open media device at /dev/media1 : Invalid argument");
    EXPECT_EQ(messages[1], "[GetValidEntity][#] MediaDevice: /dev/media1");
}

TEST_F(RouteChoiceTest, OtherMediaNodeThatDoesNotOpenFailsTheRaspberryPiChoice)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    installCamera(0, "rp1-cfe", "qapu 4-0048");
    // On a Raspberry Pi, a media node that does not open fails the whole choice, even though
    // /dev/media0 is fine. In the text-order test (no board installed), a broken node was passed
    // over silently.
    bed.makeSymlink("/dev/media7", "nowhere");

    EXPECT_EQ(chosenNodeFor("qapu 4-0048"), "");

    EXPECT_THAT(routetest::messages(log), ElementsAre("[GetValidEntity][#] Failed to create MediaDevice",
                                                      "[ReadRouteConfig][#] Failed to retrieve valid entities."));
}

}  // namespace
