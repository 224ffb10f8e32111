// Reset of the active routes: the routing tables of the platform's media device are read and
// cleared, sub-devices without routing are left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/KvRouteConfig.h"
#include "harness/TestbedTest.h"
#include "routes/RouteBoards.h"
#include "routes/RouteGraphTest.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kvtest::SubdevModel;
using routetest::Imx95Graph;
using routetest::Rpi5Graph;
using routetest::T;

std::vector<v4l2_subdev_route> crossbarRoutes()
{
    return {SubdevModel::route(0, 0, 2, 0), SubdevModel::route(0, 1, 3, 0)};
}

class RouteResetTest : public routetest::RouteGraphTest {};

TEST_F(RouteResetTest, Imx95ActivatedRoutesAreCleared)
{
    install(board);
    ASSERT_EQ(config.ActivateConfigRoutes(config.ReadRouteConfig(routetest::dataFile("imx95.yaml"))), 0);
    for (const char* name : {Imx95Graph::kSensor, Imx95Graph::kCsi, Imx95Graph::kFormatter, Imx95Graph::kCrossbar,
                             Imx95Graph::kIsi0, Imx95Graph::kIsi1})
        subdev(name)->log().clear();
    media->log().clear();

    EXPECT_EQ(config.ResetActiveRoutes(), 0);

    for (const char* name : {Imx95Graph::kFormatter, Imx95Graph::kCrossbar}) {
        auto model = subdev(name);
        ASSERT_THAT(model->log().names(),
                    ElementsAre("VIDIOC_SUBDEV_G_ROUTING", "VIDIOC_SUBDEV_G_ROUTING", "VIDIOC_SUBDEV_S_ROUTING"))
            << name;
        const auto requests = model->log().requests();
        // First read: room for none but an array of 256 behind it; the kernel answers ENOSPC with
        // the count, and the second read asks for exactly that many.
        EXPECT_EQ(routetest::withoutRoutesPointer(requests[0].received()), routetest::routingBytes(0, 256)) << name;
        EXPECT_NE(routetest::routesPointer(requests[0].received()), 0u) << name;
        EXPECT_EQ(requests[0].error, ENOSPC) << name;
        EXPECT_EQ(routetest::withoutRoutesPointer(requests[1].received()), routetest::routingBytes(2, 2)) << name;
        EXPECT_EQ(requests[1].error, 0) << name;
        EXPECT_EQ(requests[2].received(), routetest::routingBytes(0, 0)) << name;
        EXPECT_THAT(model->routes(), IsEmpty()) << name;
    }
    // Sub-devices without routing answer the first read with ENOTTY and are left alone; the ISI
    // entities are not visited at all.
    EXPECT_THAT(subdev(Imx95Graph::kSensor)->log().names(), ElementsAre("VIDIOC_SUBDEV_G_ROUTING"));
    EXPECT_THAT(subdev(Imx95Graph::kCsi)->log().names(), ElementsAre("VIDIOC_SUBDEV_G_ROUTING"));
    EXPECT_EQ(subdev(Imx95Graph::kIsi0)->log().size(), 0u);
    EXPECT_EQ(subdev(Imx95Graph::kIsi1)->log().size(), 0u);
    // Links and formats stay as they are.
    EXPECT_EQ(media->log().count(MEDIA_IOC_SETUP_LINK), 0u);
    EXPECT_EQ(media->linkFlags(board.crossbarToIsi0), MEDIA_LNK_FL_ENABLED);
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

// Kernels before 6.10 answer a short first read with ENOSPC, later ones with the count and success.
class RouteResetAnswers : public RouteResetTest, public ::testing::WithParamInterface<SubdevModel::RoutingAnswer> {};

TEST_P(RouteResetAnswers, ClearATableOfAnySize)
{
    install(board);
    auto crossbar = subdev(Imx95Graph::kCrossbar);
    crossbar->setRoutingAnswer(GetParam());
    // More routes than the reset's first array holds: the second read must get room for all.
    std::vector<v4l2_subdev_route> many;
    for (std::uint32_t i = 0; i < 300; ++i)
        many.push_back(SubdevModel::route(i % 2, i / 2, 2 + i % 2, i / 2));
    crossbar->setRoutes(many);
    subdev(Imx95Graph::kFormatter)->setRoutes({SubdevModel::route(0, 0, 1, 0)});

    EXPECT_EQ(config.ResetActiveRoutes(), 0);

    const auto requests = crossbar->log().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(routetest::withoutRoutesPointer(requests[1].received()), routetest::routingBytes(300, 300));
    ASSERT_EQ(requests[1].blocks.size(), 2u);
    EXPECT_EQ(requests[1].blocks[1].answered, routetest::routeArrayBytes(many));
    EXPECT_THAT(crossbar->routes(), IsEmpty());
    EXPECT_THAT(subdev(Imx95Graph::kFormatter)->routes(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Kernels, RouteResetAnswers,
                         ::testing::Values(SubdevModel::RoutingAnswer::Enospc, SubdevModel::RoutingAnswer::Truncate),
                         [](const ::testing::TestParamInfo<SubdevModel::RoutingAnswer>& info) {
                             return std::string(info.param == SubdevModel::RoutingAnswer::Enospc ? "Enospc" : "Truncate");
                         });

TEST_F(RouteResetTest, EmptyTableIsOnlyRead)
{
    install(board);

    EXPECT_EQ(config.ResetActiveRoutes(), 0);

    EXPECT_THAT(subdev(Imx95Graph::kCrossbar)->log().names(), ElementsAre("VIDIOC_SUBDEV_G_ROUTING"));
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

TEST_F(RouteResetTest, RefusedClearIsAWarningAndTheResetGoesOn)
{
    install(board);
    subdev(Imx95Graph::kFormatter)->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    subdev(Imx95Graph::kCrossbar)->setRoutes(crossbarRoutes());
    subdev(Imx95Graph::kFormatter)->failNext(1, EBUSY, VIDIOC_SUBDEV_S_ROUTING);

    EXPECT_EQ(config.ResetActiveRoutes(), 0);

    EXPECT_EQ(subdev(Imx95Graph::kFormatter)->routes().size(), 1u);
    EXPECT_THAT(subdev(Imx95Graph::kCrossbar)->routes(), IsEmpty());
    EXPECT_THAT(routetest::messages(log), ElementsAre("[ResetActiveRoutes][#] /dev/v4l-subdev2 failed to clear routes."));
}

TEST_F(RouteResetTest, EntityWithoutDeviceNodeStopsTheReset)
{
    board.topology.entity("mxc_isi.9", MEDIA_ENT_F_PROC_VIDEO_PIXEL_FORMATTER).pads({T::SINK, T::SOURCE});
    board.topology.entity("dphy 4ad40000", MEDIA_ENT_F_VID_IF_BRIDGE).pads({T::SINK, T::SOURCE});
    board.topology.entity("late bridge", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(9).pads({T::SINK, T::SOURCE});
    install(board);
    auto late = subdev("late bridge");

    EXPECT_EQ(config.ResetActiveRoutes(), -1);

    // "mxc_isi.9" has no node either but is passed over; the reset stops at "dphy 4ad40000".
    EXPECT_EQ(subdev(Imx95Graph::kCrossbar)->log().count(VIDIOC_SUBDEV_G_ROUTING), 1u);
    EXPECT_EQ(late->log().size(), 0u);
    EXPECT_THAT(routetest::messages(log), ElementsAre("[ResetActiveRoutes][#] Failed to retrieve the device path."));
}

TEST_F(RouteResetTest, NoMediaDeviceFails)
{
    auto lone = SubdevModel::install(bed, "/dev/v4l-subdev7", 81, 135, "crossbar", {T::SINK, T::SOURCE}, true);
    lone->setRoutes({SubdevModel::route(0, 0, 1, 0)});

    EXPECT_EQ(config.ResetActiveRoutes(), -1);

    EXPECT_EQ(lone->log().size(), 0u);
    EXPECT_THAT(routetest::messages(log), ElementsAre("[ResetActiveRoutes][#] Failed to create MediaDevice"));
}

TEST_F(RouteResetTest, Rpi5ActivatedRoutesAreCleared)
{
    kvtest::installBoard(bed, kvtest::Board::RaspberryPi5);
    Rpi5Graph rpi;
    install(rpi);
    ASSERT_EQ(config.ActivateConfigRoutes(config.ReadRouteConfig(routetest::dataFile("rpi5.yaml"))), 0);
    ASSERT_EQ(subdev(Rpi5Graph::kCsi2)->routes().size(), 2u);

    EXPECT_EQ(config.ResetActiveRoutes(), 0);

    EXPECT_THAT(subdev(Rpi5Graph::kCsi2)->routes(), IsEmpty());
    EXPECT_THAT(subdev(Rpi5Graph::kFrontEnd)->log().names(), ElementsAre("VIDIOC_SUBDEV_G_ROUTING"));
    // A capture node is visited too and refuses the routing read like a driver without it.
    const auto video = graph.videos.at(Rpi5Graph::kChannel0)->log().requests();
    ASSERT_EQ(video.size(), 1u);
    EXPECT_EQ(video[0].code, VIDIOC_SUBDEV_G_ROUTING);
    EXPECT_EQ(video[0].error, ENOTTY);
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

}  // namespace
