// Route activation: routing tables and route-end formats on sub-devices, media links, and the
// entity formats of the media graph, as the simulated i.MX 95 and Raspberry Pi 5 receive them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/KvRouteConfig.h"
#include "harness/TestbedTest.h"
#include "routes/RouteBoards.h"
#include "routes/RouteGraphTest.h"

namespace {
namespace route_activate {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using routetest::Imx95Graph;
using routetest::mediaLink;
using routetest::mediaRoute;
using routetest::Rpi5Graph;
using routetest::setFormatBytes;
using routetest::subdevRoute;
using routetest::T;

// The installed i.MX 95 graph answers on kMedia0, and the sub-device node constants are the ones
// it puts the sensor, formatter and crossbar on. The expectations rely on this: for example, a
// route naming kCrossbarNode is checked through subdev(Imx95Graph::kCrossbar), and its failure
// messages name /dev/v4l-subdev3.
constexpr const char* kMedia0 = "/dev/media0";
constexpr const char* kSensorNode = "/dev/v4l-subdev0";
constexpr const char* kFormatterNode = "/dev/v4l-subdev2";
constexpr const char* kCrossbarNode = "/dev/v4l-subdev3";

// Builds a KvRoute in memory without ReadRouteConfig, so activation can be given entries and links
// that no file check has seen. Links default to none, so a call with routes alone tests activation
// without links.
std::shared_ptr<KvRoute> routeOf(std::vector<KvMediaRoute> routes, std::vector<KvMediaLink> links = {})
{
    auto route = std::make_shared<KvRoute>();
    route->path = "/etc/kavelo/test-route.yaml";
    route->routes = std::move(routes);
    route->links = std::move(links);
    return route;
}

// Checks one sub-device's whole activation: the streams capability, the cleared and the new
// routing table, then S_FMT on both ends of every route in order (sink end first).
void expectRouteActivation(const kvtest::SubdevModel& subdev, const std::vector<v4l2_subdev_route>& table)
{
    // Exact request sequence per sub-device: one capability request, two S_ROUTING calls (clear,
    // then set), then two S_FMT calls per route. A two-route table gives 3 + 4 = 7 requests. This
    // is an ASSERT because the indexed reads below need every request to exist.
    std::vector<std::string> names = {"VIDIOC_SUBDEV_S_CLIENT_CAP", "VIDIOC_SUBDEV_S_ROUTING", "VIDIOC_SUBDEV_S_ROUTING"};
    for (std::size_t i = 0; i < 2 * table.size(); ++i)
        names.push_back("VIDIOC_SUBDEV_S_FMT");
    ASSERT_EQ(subdev.log().names(), names);

    const auto requests = subdev.log().requests();
    v4l2_subdev_client_capability capability{};
    // The capability value the streams request is expected to carry; the whole struct is compared
    // byte for byte.
    capability.capabilities = 1;
    EXPECT_EQ(requests[0].received(), routetest::bytesOf(capability));

    EXPECT_EQ(requests[1].received(), routetest::routingBytes(0, 0));  // clear: no array at all
    // One block means only the routing struct itself was exchanged, with no route array passed
    // alongside it.
    EXPECT_EQ(requests[1].blocks.size(), 1u);

    // The routes pointer holds an address in the test process, so it is masked out before
    // comparing and only checked to be non-zero. The array it points at is checked separately, as
    // the request's second block.
    EXPECT_EQ(routetest::withoutRoutesPointer(requests[2].received()),
              routetest::routingBytes(table.size(), table.size()));
    EXPECT_NE(routetest::routesPointer(requests[2].received()), 0u);
    ASSERT_EQ(requests[2].blocks.size(), 2u);
    EXPECT_EQ(requests[2].blocks[1].received, routetest::routeArrayBytes(table));

    // Route i's sink and source formats are requests 3 + 2i and 4 + 2i, so the second route (i =
    // 1) uses requests 5 and 6. Every one must have succeeded (error 0).
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(requests[3 + 2 * i].received(), setFormatBytes(table[i].sink_pad, table[i].sink_stream)) << i;
        EXPECT_EQ(requests[4 + 2 * i].received(), setFormatBytes(table[i].source_pad, table[i].source_stream)) << i;
        EXPECT_EQ(requests[3 + 2 * i].error, 0) << i;
        EXPECT_EQ(requests[4 + 2 * i].error, 0) << i;
    }
}

// Adds nothing to the shared fixture; it only groups these tests under one name.
class RouteActivateTest : public routetest::RouteGraphTest {};

// ---- Whole boards --------------------------------------------------------------------------------

TEST_F(RouteActivateTest, Imx95RouteFileActivates)
{
    // ReadRouteConfig already queries the media node while checking the file, so the log is
    // cleared afterwards and only activation's requests remain.
    install(board);
    std::shared_ptr<KvRoute> route = config.ReadRouteConfig(routetest::dataFile("imx95.yaml"));
    ASSERT_NE(route, nullptr);
    media->log().clear();

    // ActivateConfigRoutes returns 0 on success and -1 on every failure these tests trigger.
    EXPECT_EQ(config.ActivateConfigRoutes(route), 0);

    expectRouteActivation(*subdev(Imx95Graph::kFormatter), {subdevRoute(0, 0, 1, 0), subdevRoute(0, 1, 1, 1)});
    expectRouteActivation(*subdev(Imx95Graph::kCrossbar), {subdevRoute(0, 0, 2, 0), subdevRoute(0, 1, 3, 0)});

    // The links, each once, on the graph's media node; then the graph is read again for the entity
    // formats.
    const auto requests = media->log().requests();
    // The media node also receives device-info and topology requests (see the Raspberry Pi test
    // below), so only the link setups are collected here.
    std::vector<kvtest::Bytes> links;
    for (const auto& request : requests) {
        if (request.code == MEDIA_IOC_SETUP_LINK)
            links.push_back(request.received());
    }
    // Each link of the file is set exactly once, in file order.
    EXPECT_THAT(links, ElementsAre(routetest::enableLinkBytes(board.crossbar, 2, board.isi0, 0),
                                   routetest::enableLinkBytes(board.crossbar, 3, board.isi1, 0)));
    EXPECT_EQ(media->linkFlags(board.crossbarToIsi0), MEDIA_LNK_FL_ENABLED);
    EXPECT_EQ(media->linkFlags(board.crossbarToIsi1), MEDIA_LNK_FL_ENABLED);
    // A link the file does not name keeps its flags; here they stay 0.
    EXPECT_EQ(media->linkFlags(board.outputToCrossbar), 0u);

    // Entity formats: the camera (one pad) and the ISI pipes, on pad 0 stream 0; not the two-pad
    // bridges, the crossbar, or the ISI capture and output nodes.
    for (const char* name : {Imx95Graph::kSensor, Imx95Graph::kIsi0, Imx95Graph::kIsi1}) {
        auto model = subdev(name);
        ASSERT_THAT(model->log().names(), ElementsAre("VIDIOC_SUBDEV_S_FMT")) << name;
        EXPECT_EQ(model->log().requests()[0].received(), setFormatBytes(0, 0)) << name;
        // The format the entity received is stored by the model, not just requested.
        EXPECT_EQ(model->format(0, 0)->width, 640u) << name;
    }
    // The bridge receives no request at all, not even a format.
    EXPECT_EQ(subdev(Imx95Graph::kCsi)->log().size(), 0u);

    // The sub-devices hold the new tables with the route format on every end.
    EXPECT_EQ(routetest::routeArrayBytes(subdev(Imx95Graph::kCrossbar)->routes()),
              routetest::routeArrayBytes({subdevRoute(0, 0, 2, 0), subdevRoute(0, 1, 3, 0)}));
    // Pad 3 stream 0 is the source end of the crossbar's second route. It ends up holding the
    // route format.
    EXPECT_EQ(routetest::bytesOf(*subdev(Imx95Graph::kCrossbar)->format(3, 0)),
              routetest::bytesOf(routetest::routeFormat()));
    // A successful activation logs nothing.
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

TEST_F(RouteActivateTest, Rpi5RouteFileActivatesWithoutEntityFormats)
{
    // Marks the testbed as a Raspberry Pi 5 before the graph is installed.
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    Rpi5Graph rpi;
    install(rpi);
    std::shared_ptr<KvRoute> route = config.ReadRouteConfig(routetest::dataFile("rpi5.yaml"));
    ASSERT_NE(route, nullptr);
    media->log().clear();

    EXPECT_EQ(config.ActivateConfigRoutes(route), 0);

    expectRouteActivation(*subdev(Rpi5Graph::kCsi2), {subdevRoute(0, 0, 1, 0), subdevRoute(0, 1, 2, 0)});
    // Activation opens the media device afresh: device info, then two topology requests, then the
    // two link setups. The link requests are therefore at indices 3 and 4.
    EXPECT_THAT(media->log().names(), ElementsAre("MEDIA_IOC_DEVICE_INFO", "MEDIA_IOC_G_TOPOLOGY", "MEDIA_IOC_G_TOPOLOGY",
                                                  "MEDIA_IOC_SETUP_LINK", "MEDIA_IOC_SETUP_LINK"));
    const auto requests = media->log().requests();
    EXPECT_EQ(requests[3].received(), routetest::enableLinkBytes(rpi.csi2, 1, rpi.channel0, 0));
    EXPECT_EQ(requests[4].received(), routetest::enableLinkBytes(rpi.csi2, 2, rpi.channel1, 0));
    EXPECT_EQ(media->linkFlags(rpi.csi2ToChannel0), MEDIA_LNK_FL_ENABLED);
    EXPECT_EQ(media->linkFlags(rpi.csi2ToChannel1), MEDIA_LNK_FL_ENABLED);

    // A Raspberry Pi front end: no entity formats, not even on the single-pad camera.
    EXPECT_EQ(subdev(Rpi5Graph::kSensor)->log().size(), 0u);
    EXPECT_EQ(subdev(Rpi5Graph::kFrontEnd)->log().size(), 0u);
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

// Activation can be repeated with the same route and does not fail on state left by the first run.
TEST_F(RouteActivateTest, RouteCanBeActivatedAgain)
{
    install(board);
    std::shared_ptr<KvRoute> route = config.ReadRouteConfig(routetest::dataFile("imx95.yaml"));
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(config.ActivateConfigRoutes(route), 0);

    EXPECT_EQ(config.ActivateConfigRoutes(route), 0);

    // The log is not cleared, so the counts cover both runs: 2 link setups, 2 routing calls (clear
    // and set) and 1 sensor format per run. Reading the file adds none of these.
    EXPECT_EQ(media->log().count(MEDIA_IOC_SETUP_LINK), 4u);
    EXPECT_EQ(subdev(Imx95Graph::kCrossbar)->log().count(VIDIOC_SUBDEV_S_ROUTING), 4u);
    EXPECT_EQ(subdev(Imx95Graph::kSensor)->log().count(VIDIOC_SUBDEV_S_FMT), 2u);
}

TEST_F(RouteActivateTest, SubdeviceNamedInSeveralEntriesGetsOneTable)
{
    install(board);
    // The crossbar is named twice, with the formatter in between. Its entries are merged into one
    // table in entry order, so it sees a single clear and a single set. expectRouteActivation
    // asserts the exact request list, so two tables would fail it.
    auto route = routeOf({mediaRoute(kCrossbarNode, 0, 0, 2, 0), mediaRoute(kFormatterNode, 0, 0, 1, 0),
                          mediaRoute(kCrossbarNode, 1, 0, 3, 0)});

    EXPECT_EQ(config.ActivateConfigRoutes(route), 0);

    expectRouteActivation(*subdev(Imx95Graph::kCrossbar), {subdevRoute(0, 0, 2, 0), subdevRoute(1, 0, 3, 0)});
    expectRouteActivation(*subdev(Imx95Graph::kFormatter), {subdevRoute(0, 0, 1, 0)});
}

// ---- Entity formats ------------------------------------------------------------------------------

TEST_F(RouteActivateTest, RoutesWithoutLinksFormatTheEntitiesOfThePlatformsDevice)
{
    install(board);

    // With no links to name a media node, activation finds a media device by itself. It still
    // formats the camera and ISI entities but sets up no link.
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute(kCrossbarNode, 0, 0, 2, 0)})), 0);

    EXPECT_EQ(media->log().count(MEDIA_IOC_SETUP_LINK), 0u);
    EXPECT_THAT(subdev(Imx95Graph::kSensor)->log().names(), ElementsAre("VIDIOC_SUBDEV_S_FMT"));
    EXPECT_THAT(subdev(Imx95Graph::kIsi0)->log().names(), ElementsAre("VIDIOC_SUBDEV_S_FMT"));
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

TEST_F(RouteActivateTest, RoutesWithoutLinksOnARaspberryPiSetNoEntityFormats)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    Rpi5Graph rpi;
    install(rpi);

    // /dev/v4l-subdev1 is the CSI-2 node of the Pi 5 graph, as the routing count on kCsi2 shows.
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute("/dev/v4l-subdev1", 0, 0, 1, 0)})), 0);

    EXPECT_EQ(subdev(Rpi5Graph::kCsi2)->log().count(VIDIOC_SUBDEV_S_ROUTING), 2u);
    EXPECT_EQ(subdev(Rpi5Graph::kSensor)->log().size(), 0u);
}

TEST_F(RouteActivateTest, RoutesWithoutLinksAndNoMediaDeviceFail)
{
    // A lone sub-device with no media node anywhere in the testbed.
    auto lone = kvtest::SubdevModel::install(bed, "/dev/v4l-subdev7", 81, 135, "crossbar", {T::SINK, T::SOURCE}, true);

    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute("/dev/v4l-subdev7", 0, 0, 1, 0)})), -1);

    EXPECT_EQ(lone->log().count(VIDIOC_SUBDEV_S_ROUTING), 2u);  // the routes went in before
    // The routes are not undone when the media device cannot be created afterwards.
    EXPECT_THAT(routetest::messages(log), ElementsAre("[ActivateConfigRoutes][#] Failed to create MediaDevice"));
}

TEST_F(RouteActivateTest, EntityTakenWithoutDeviceNodeFailsOnThePathDev)
{
    // The extra entity gets pads but no sub-device node, so its path comes out as the bare "/dev/"
    // seen in the message.
    board.topology.entity("mxc_isi.2", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).pads({T::SINK, T::SOURCE});
    install(board);

    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({}, {mediaLink(kMedia0, board.crossbar, 2, board.isi0, 0)})), -1);

    EXPECT_THAT(routetest::messages(log), ElementsAre("[SetEntityFormat][#] Fail to open sub device /dev/"));
    // The link was set before the entity formats failed, and it stays enabled.
    EXPECT_EQ(media->linkFlags(board.crossbarToIsi0), MEDIA_LNK_FL_ENABLED);
}

TEST_F(RouteActivateTest, RefusedEntityFormatFailsTheActivation)
{
    install(board);
    // Only the next S_FMT on the first ISI pipe fails, with EINVAL.
    subdev(Imx95Graph::kIsi0)->failNext(1, EINVAL, VIDIOC_SUBDEV_S_FMT);

    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({}, {mediaLink(kMedia0, board.crossbar, 2, board.isi0, 0)})), -1);

    // The first ISI pipe is /dev/v4l-subdev4 in this graph.
    EXPECT_THAT(routetest::messages(log), ElementsAre("[SetEntityFormat][#] Fail to set format on /dev/v4l-subdev4"));
    EXPECT_EQ(subdev(Imx95Graph::kIsi1)->log().size(), 0u);  // stops at the first refusal
}

TEST_F(RouteActivateTest, DeviceThatNoLongerPopulatesFailsTheEntityFormats)
{
    install(board);
    const auto links = std::vector<KvMediaLink>{mediaLink(kMedia0, board.crossbar, 2, board.isi0, 0)};
    // A successful activation with links leaves the config holding that media device. The next
    // device-info request on it is then made to fail.
    ASSERT_EQ(config.ActivateConfigRoutes(routeOf({}, links)), 0);
    media->failNext(1, EIO, MEDIA_IOC_DEVICE_INFO);

    // Without links the held device of the last activation is read again, and that fails.
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute(kCrossbarNode, 0, 0, 2, 0)})), -1);

    EXPECT_THAT(routetest::messages(log), ElementsAre("[SetEntityFormat][#] MediaDevice can't populate."));
}

TEST_F(RouteActivateTest, RaspberryPiLinksSkipEntityFormatsUntilTheNextChoice)
{
    install(board);
    // A second media node, /dev/media1, with model "unicam" and a camera. The i.MX graph stays on
    // /dev/media0.
    T unicam;
    auto camera = unicam.entity("qapu 10-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(20).pads({T::SOURCE});
    auto image = unicam.entity("unicam-image", MEDIA_ENT_F_IO_V4L).video(20).pads({T::SINK});
    unicam.link(camera.pad(0), image.pad(0));
    kvtest::MediaNodeInfo info;
    info.model = "unicam";
    kvtest::MediaNodeModel::install(bed, 1, unicam, info);
    auto sensor = subdev(Imx95Graph::kSensor);

    // Links that name the unicam device activate, but no entity format is set, not even on the
    // i.MX camera.
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({}, {mediaLink("/dev/media1", camera.id(), 0, image.id(), 0)})), 0);
    EXPECT_EQ(sensor->log().size(), 0u);

    // Links on the i.MX graph alone neither set nor clear the mark: still no entity formats.
    const auto imxLinks = std::vector<KvMediaLink>{mediaLink(kMedia0, board.crossbar, 2, board.isi0, 0)};
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({}, imxLinks)), 0);
    EXPECT_EQ(sensor->log().size(), 0u);

    // Loading chooses the media device anew, which clears it.
    ASSERT_NE(config.ReadRouteConfig(routetest::dataFile("imx95.yaml")), nullptr);
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({}, imxLinks)), 0);
    // After the reload, the same links again format the i.MX camera, exactly once.
    EXPECT_EQ(sensor->log().count(VIDIOC_SUBDEV_S_FMT), 1u);
}

// ---- Failures of the routes ----------------------------------------------------------------------

TEST_F(RouteActivateTest, EmptyRouteIsRefused)
{
    install(board);

    // A null route is refused before any media request is made.
    EXPECT_EQ(config.ActivateConfigRoutes(nullptr), -1);

    EXPECT_THAT(routetest::messages(log), ElementsAre("[ActivateConfigRoutes][#] The YAML route is empty."));
    EXPECT_EQ(media->log().size(), 0u);
}

TEST_F(RouteActivateTest, MissingSubdeviceNodeFails)
{
    install(board);

    // No sub-device model is attached at /dev/v4l-subdev9, so opening it fails.
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute("/dev/v4l-subdev9", 0, 0, 1, 0)})), -1);

    EXPECT_THAT(routetest::messages(log), ElementsAre("[SetActiveRoute][#] Failed to open subdevice /dev/v4l-subdev9"));
}

TEST_F(RouteActivateTest, SubdeviceWithoutStreamsCapabilityFails)
{
    install(board);
    subdev(Imx95Graph::kCrossbar)->setClientCapSupported(false);  // a kernel before 6.4

    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute(kCrossbarNode, 0, 0, 2, 0)})), -1);

    // Nothing follows the refused capability: no routing and no format.
    EXPECT_THAT(subdev(Imx95Graph::kCrossbar)->log().names(), ElementsAre("VIDIOC_SUBDEV_S_CLIENT_CAP"));
    EXPECT_THAT(routetest::messages(log), ElementsAre("[SetActiveRoute][#] Failed to enable multi-streams setting."));
}

TEST_F(RouteActivateTest, TableThatCannotBeClearedIsNotSet)
{
    install(board);
    // The clearing S_ROUTING fails with EBUSY, so the new table is never sent. The message ends
    // with the error's text.
    subdev(Imx95Graph::kCrossbar)->failNext(1, EBUSY, VIDIOC_SUBDEV_S_ROUTING);

    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute(kCrossbarNode, 0, 0, 2, 0)})), -1);

    EXPECT_EQ(subdev(Imx95Graph::kCrossbar)->log().count(VIDIOC_SUBDEV_S_ROUTING), 1u);
    EXPECT_THAT(routetest::messages(log),
                ElementsAre("[SetActiveRoute][#] /dev/v4l-subdev3 failed to clear routes Device or resource busy"));
}

TEST_F(RouteActivateTest, RefusedTableFails)
{
    install(board);

    // Pad 2 of the crossbar is a source: the kernel refuses it as a route's sink.
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute(kCrossbarNode, 2, 0, 3, 0)})), -1);

    // A refused table stops the sub-device before any route format is set.
    EXPECT_EQ(subdev(Imx95Graph::kCrossbar)->log().count(VIDIOC_SUBDEV_S_FMT), 0u);
    EXPECT_THAT(routetest::messages(log), ElementsAre("[SetActiveRoute][#] Fail to set route."));
}

TEST_F(RouteActivateTest, RefusedRouteFormatNamesItsPadAndStream)
{
    install(board);
    auto crossbar = subdev(Imx95Graph::kCrossbar);
    crossbar->failNext(1, EINVAL, VIDIOC_SUBDEV_S_FMT);

    // The route's sink end is pad 1 stream 3, and its S_FMT is the first one sent. That is the one
    // made to fail, so the message names it.
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({mediaRoute(kCrossbarNode, 1, 3, 2, 0)})), -1);

    // The source end is never tried after the sink end is refused.
    EXPECT_EQ(crossbar->log().count(VIDIOC_SUBDEV_S_FMT), 1u);
    EXPECT_THAT(routetest::messages(log), ElementsAre("[SetActiveRoute][#] Fail to set format on pad[1] streamId[3]"));
}

TEST_F(RouteActivateTest, FailedGroupStopsTheActivationBeforeAnyLink)
{
    install(board);
    // The formatter's group is applied first. The second group names a node that does not open,
    // and it stops everything before the link.
    auto route = routeOf({mediaRoute(kFormatterNode, 0, 0, 1, 0), mediaRoute("/dev/v4l-subdev9", 0, 0, 1, 0)},
                         {mediaLink(kMedia0, board.crossbar, 2, board.isi0, 0)});

    EXPECT_EQ(config.ActivateConfigRoutes(route), -1);

    EXPECT_EQ(subdev(Imx95Graph::kFormatter)->routes().size(), 1u);  // applied before, left in place
    // The media node is not even opened.
    EXPECT_EQ(media->log().size(), 0u);
}

// ---- Failures of the links -----------------------------------------------------------------------

TEST_F(RouteActivateTest, MediaNodeThatDoesNotPopulateFails)
{
    install(board);

    // No node exists at /dev/media5. The message ends with ENOENT's text.
    EXPECT_EQ(config.ActivateConfigRoutes(routeOf({}, {mediaLink("/dev/media5", 1, 0, 2, 0)})), -1);

    EXPECT_THAT(routetest::messages(log),
                ElementsAre("[ActivateConfigRoutes][#] error to open media device at /dev/media5 : "
                            "No such file or directory"));
}

TEST_F(RouteActivateTest, RefusedLinkFailsAndKeepsTheLinksBefore)
{
    install(board);
    // The second link is refused, so the third is never sent. The first, set before it, stays
    // enabled.
    auto route = routeOf({}, {mediaLink(kMedia0, board.crossbar, 2, board.isi0, 0),
                              mediaLink(kMedia0, board.sensor, 0, board.csi, 0),  // immutable
                              mediaLink(kMedia0, board.crossbar, 3, board.isi1, 0)});

    EXPECT_EQ(config.ActivateConfigRoutes(route), -1);

    EXPECT_EQ(media->log().count(MEDIA_IOC_SETUP_LINK), 2u);
    EXPECT_EQ(media->linkFlags(board.crossbarToIsi0), MEDIA_LNK_FL_ENABLED);
    EXPECT_EQ(media->linkFlags(board.crossbarToIsi1), 0u);
    EXPECT_THAT(routetest::messages(log),
                ElementsAre("[SetMediaLink][#] Fail to set media link: Invalid argument (errno: 22)"));
    EXPECT_EQ(subdev(Imx95Graph::kSensor)->log().size(), 0u);  // no entity formats after a failure
}

}  // namespace route_activate
}  // namespace
