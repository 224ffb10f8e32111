// Routes on the shared board fixtures of MIPI discovery (the i.MX 95 EVK and the Raspberry Pi 5),
// checked by reading the graph and the routing tables back as any other program would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/KvRouteConfig.h"
#include "harness/BoardMipiCase.h"
#include "harness/TestbedTest.h"
#include "io/MediaDevice.h"
#include "routes/RouteBoards.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using routetest::mediaLink;
using routetest::mediaRoute;
using routetest::TempRouteFile;

// Scans the board list for an exact name match and returns the first one. An unknown name throws
// std::out_of_range, so the test fails instead of running on some other board.
const kvtest::MipiBoardCase& boardCase(const std::vector<kvtest::MipiBoardCase>& cases, const std::string& name)
{
    for (const kvtest::MipiBoardCase& c : cases) {
        if (c.name == name)
            return c;
    }
    throw std::out_of_range("no board case " + name);
}

class RouteSharedBoardTest : public kvtest::TestbedTest {
protected:
    kvtest::LogCapture log;
    KvRouteConfig config;
};

TEST_F(RouteSharedBoardTest, Imx95CrossbarRoutesLoadAndResetClearsEveryTable)
{
    // The static local builds the board list only once per process, however often this test body
    // runs.
    static const std::vector<kvtest::MipiBoardCase> cases = kvtest::imx95Boards();
    kvtest::installMipiBoard(bed, boardCase(cases, "imx95_k6_6"));
    TempRouteFile file("Routes:\n  - device: crossbar\n    links:\n"
                       "      - {src: 0/0, dst: 3/0, enable: 1}\n      - {src: 1/0, dst: 6/0, enable: 1}\n");

    std::shared_ptr<KvRoute> route = config.ReadRouteConfig(file.path());
    ASSERT_NE(route, nullptr) << ::testing::PrintToString(routetest::messages(log));
    // The crossbar resolves to /dev/v4l-subdev6 on this board, and each link in the file becomes
    // one route, in the order the file lists them.
    EXPECT_THAT(route->routes,
                ElementsAre(mediaRoute("/dev/v4l-subdev6", 0, 0, 3, 0), mediaRoute("/dev/v4l-subdev6", 1, 0, 6, 0)));

    // Reset is then checked from outside. The graph is read again, and the routing table of every
    // entity listed below must come back empty.
    EXPECT_EQ(config.ResetActiveRoutes(), 0);

    libCamera::MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    for (const char* name : {"csidev-4ad30000.csi", "4ac10000.syscon:formatter@20", "csidev-4ad40000.csi",
                             "4ac10000.syscon:formatter@120", "crossbar"}) {
        std::vector<v4l2_subdev_route> routes;
        EXPECT_EQ(device.v4l2_subdev_get_routing(device.getEntityByName(name), routes), 0) << name;
        EXPECT_THAT(routes, IsEmpty()) << name;
    }
    // Both the load and the reset must succeed without logging any error.
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

TEST_F(RouteSharedBoardTest, Rpi5LinkIsEnabledWithoutTouchingTheCamera)
{
    static const std::vector<kvtest::MipiBoardCase> cases = kvtest::raspberryPi5Boards();
    kvtest::installMipiBoard(bed, boardCase(cases, "rpi5_k6_6"));
    libCamera::MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    // Entity ids are read from the populated graph, so the link does not depend on how the board
    // numbers its entities.
    const std::uint32_t csi2 = device.getEntityByName("csi2")->id();
    const std::uint32_t channel1 = device.getEntityByName("rp1-cfe-csi2_ch1")->id();
    auto route = std::make_shared<KvRoute>();
    route->links = {mediaLink("/dev/media0", csi2, 2, channel1, 0)};

    EXPECT_EQ(config.ActivateConfigRoutes(route), 0);

    // The graph is populated a second time so the link flags show the state after activation, not
    // the one cached before it.
    ASSERT_EQ(device.populate(), 0);
    EXPECT_EQ(device.link("csi2", 2, "rp1-cfe-csi2_ch1", 0)->flags() & MEDIA_LNK_FL_ENABLED, MEDIA_LNK_FL_ENABLED);
    // A Raspberry Pi front end gets no entity formats: the camera keeps its own.
    v4l2_mbus_framefmt format{};
    ASSERT_EQ(device.v4l2_subdev_get_format(device.getEntityByName("qapo 4-003c"), &format, 0, 0,
                                            V4L2_SUBDEV_FORMAT_ACTIVE),
              0);
    // The camera still reports its model's default width, which shows that activating the link
    // left its format alone.
    EXPECT_EQ(format.width, kvtest::SubdevModel::defaultFormat().width);
    EXPECT_THAT(routetest::messages(log), IsEmpty());
}

}  // namespace
