// The media-graph step of a MIPI set-format beyond the boards' plain paths: the media-bus code the
// sensor gets, frame-rate checks, failures and where they stop, and routed walks over streams,
// loops and long routing tables.
#include <gmock/gmock.h>

#include <vector>

#include "MipiBoards.h"

namespace kvtest {
namespace {
namespace mipi_graph_edges {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Kernel release string shared by every i.MX 93 board in these tests, so the crossbar test and the
// routed-graph tests all run under the same kernel setup.
constexpr const char* kK6_6 = "6.6.36-lts-next-gc7a6b0c1e7d5";

// One row of the sensor-code table: the media-bus codes the sensor lists on pad 0 (in order), the
// image format asked of the streamer, and the single code the sensor's set-format request must
// carry.
struct CodeCase {
    const char* name;
    std::vector<uint32_t> sensorCodes;
    KV_IMAGE_FORMAT format;
    uint32_t code;  // what the sensor must be asked for
};

// gtest prints a failing parameter through this, so failure output shows only the case name
// instead of a raw byte dump of the struct.
void PrintTo(const CodeCase& c, std::ostream* out) { *out << c.name; }

// Parameterised fixture: each instantiated case builds its own Synaptics board, so no code list
// carries over between cases.
class SensorCode : public MipiTest, public ::testing::WithParamInterface<CodeCase> {};

// On Synaptics boards only the sensor is set, so its request shows the code chosen.
TEST_P(SensorCode, TheSensorIsAskedForTheCodeOfTheFormat)
{
    const CodeCase& c = GetParam();
    MipiBoard board = SynapticsBoard(bed, "5.15.140");
    SubdevModel& sensor = board.subdev("qapu 0-0048");
    // The order of the list matters, because the "takes_the_first" cases expect the first listed
    // code whenever no preferred code for the format is present.
    sensor.setMbusCodes(0, c.sensorCodes);
    MakeStreamer(board.record);

    // Size and rate stay fixed at 1280x720 and 60, so the expected requests differ between cases
    // only in the media-bus code.
    ASSERT_EQ(streamer->SetFormat(MakeFormat(c.format, 1280, 720, 60)), 0);
    EXPECT_THAT(SettingRequests(sensor), ElementsAreArray(SensorRequests(FrameFormat(1280, 720, c.code), 60)));
}

// Traced cases: UYVY picks 0x200F even when 0x2006 is listed first, falls back to 0x2006 when
// 0x200F is absent, and with neither takes the first entry, 0x2008. NV12 and the unlisted MJPG
// also take the first entry, and an empty list yields code 0. The name generator returns
// info.param.name, so each name must be unique and a valid test identifier.
INSTANTIATE_TEST_SUITE_P(
    Codes, SensorCode,
    ::testing::Values(CodeCase{"uyvy_prefers_1x16", {0x2006, 0x200F}, KV_IMAGE_FORMAT_UYVY, 0x200F},
                      CodeCase{"uyvy_takes_2x8_without_1x16", {0x2008, 0x2006}, KV_IMAGE_FORMAT_UYVY, 0x2006},
                      CodeCase{"uyvy_without_either_takes_the_first", {0x2008, 0x4001}, KV_IMAGE_FORMAT_UYVY, 0x2008},
                      CodeCase{"yuy2", {0x200F, 0x2008}, KV_IMAGE_FORMAT_YUY2, 0x2008},
                      CodeCase{"mjpg", {0x200F, 0x4001}, KV_IMAGE_FORMAT_MJPG, 0x4001},
                      CodeCase{"mjpg_not_listed_takes_the_first", {0x200F}, KV_IMAGE_FORMAT_MJPG, 0x200F},
                      CodeCase{"nv12_takes_the_first", {0x2008, 0x200F}, KV_IMAGE_FORMAT_NV12, 0x2008},
                      CodeCase{"no_codes_listed_gives_0", {}, KV_IMAGE_FORMAT_BGRA, 0}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// A requested rate of 0 still reaches the sensor as an interval request, for 1 frame per second,
// rather than as a zero interval.
TEST_F(MipiTest, AFrameRateOf0AsksForOneFramePerSecond)
{
    MipiBoard board = SynapticsBoard(bed, "5.15.140");
    MakeStreamer(board.record);
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 0)), 0);
    EXPECT_THAT(SettingRequests(board.subdev("qapu 0-0048")),
                ElementsAreArray(SensorRequests(FrameFormat(1920, 1080, 0x200F), 1)));
}

// A first SetFormat and StartStreaming build a live pipeline at 30 fps. Then the sensor is made to
// answer every interval request with 1/15. The second SetFormat must fail without disturbing what
// is already running.
TEST_F(MipiTest, ARateTheSensorAdjustsFailsTheFormatAndLeavesTheRunningPipelineAlone)
{
    MipiBoard board = SynapticsBoard(bed, "5.15.140");
    SubdevModel& sensor = board.subdev("qapu 0-0048");
    MakeStreamer(board.record);
    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 30)), 0);
    ASSERT_EQ(streamer->StartStreaming(), 0);
    ElementRef running = Pipeline();

    sensor.adjustIntervals({1, 15});
    // Clearing the logs limits the Reports counts below to the failing second SetFormat.
    logs.clear();
    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 64, 48, 30)), -1);
    // One error is reported at each level, from the innermost interval setter out to SetFormat,
    // with the expected 30 and the actual 15 fps named.
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetActiveRouteFrameInterval",
                      "Failed to set framerate to subdevice /dev/v4l-subdev0 pad0/stream0, Expected: 30 FPS, actual: 15 FPS"),
              1u);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetSynapticsActiveFormat", "Failed to set active format on sensor /dev/v4l-subdev0"),
              1u);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetFormat", "Failed to set format to active entities"), 1u);

    // The old pipeline still streams: no new one was built, and frames still come.
    EXPECT_EQ(Pipeline().get(), running.get());
    EXPECT_EQ(spy->addedCount("sink"), 1u);
    // UYVY is two bytes per pixel, so a 64x48 frame is 6144 bytes. A full-size frame within the
    // 5000 timeout shows the old pipeline still delivers.
    std::vector<uint8_t> frame(64 * 48 * 2);
    int size = 0;
    EXPECT_EQ(streamer->GetImage(frame.data(), &size, 5000), KV_SUCCESS);
    EXPECT_EQ(size, 64 * 48 * 2);
}

TEST_F(MipiTest, AFailingReceiverStopsTheBeagleRoutineThere)
{
    MipiBoard board = BeagleYAiBoard(bed, "6.1.83-ti-arm64-r63");
    // Only the receiver's next VIDIOC_SUBDEV_S_FMT fails with EINVAL. Other calls on it and on
    // other entities behave normally.
    board.subdev("30102000.ticsi2rx").failNext(1, EINVAL, VIDIOC_SUBDEV_S_FMT);
    MakeStreamer(board.record);

    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetActiveRouteFormat",
                      "Failed to set format to subdevice /dev/v4l-subdev2 pad0/stream0"),
              1u);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetBeagleActiveFormat", "Failed to set active format"), 1u);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetFormat", "Failed to set format to active entities"), 1u);
    // Entities before the failure keep their new format; the second camera's are not touched.
    EXPECT_EQ(SettingRequests(board.subdev("cdns_csi2rx.30101000.csi-bridge")).size(), 1u);
    for (const char* later : {"qapu 6-0048", "cdns_csi2rx.30111000.csi-bridge", "30112000.ticsi2rx"})
        EXPECT_THAT(SettingRequests(board.subdev(later)), IsEmpty()) << later;
    EXPECT_FALSE(Pipeline());
}

// The record is pointed at /dev/media7, so SetFormat must fail with the populate error from the
// Beagle routine.
TEST_F(MipiTest, AMissingMediaDeviceFailsTheGraphRoutines)
{
    MipiBoard board = BeaglePlayBoard(bed, "6.1.83-ti-arm64-r63");
    board.record.mediaDevicePath = "/dev/media7";
    MakeStreamer(board.record);
    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetBeagleActiveFormat", "Failed to populate media"), 1u);
}

// Here a set-format failure at the crossbar is logged, but SetFormat still returns 0. Only the
// branch past the crossbar is dropped: mxc_isi.0 gets no request, and a pipeline is still built.
TEST_F(MipiTest, AFailureInsideTheRoutedWalkEndsOnlyThatBranch)
{
    MipiBoard board = Imx93Board(bed, kK6_6);
    board.subdev("crossbar").failNext(1, EINVAL, VIDIOC_SUBDEV_S_FMT);
    MakeStreamer(board.record);

    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetActiveRouteFormat",
                      "Failed to set format to subdevice /dev/v4l-subdev2 pad0/stream0"),
              1u);
    EXPECT_THAT(SettingRequests(board.subdev("mxc_isi.0")), IsEmpty());
    EXPECT_TRUE(Pipeline());
}

TEST_F(MipiTest, ASensorTheGraphDoesNotHoldIsReported)
{
    MipiBoard board = Imx93Board(bed, kK6_6);
    BoardBuilder builder(bed);
    // The sensor node is created outside the board's media topology, and the record is aimed at it
    // through subdevNode.
    auto stray = builder.subdev(9, "qapu 7-0048");
    ListModes(*stray, kSensorCodes);
    board.record.subdevNode = "/dev/v4l-subdev9";
    MakeStreamer(board.record);

    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), -1);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetIMX66ActiveFormat",
                      "Sensor entity qapu 7-0048 not found in media graph /dev/media0"),
              1u);
    // The sensor itself still receives its format and rate before the graph lookup fails. Nothing
    // further, such as the CSI entity, is set.
    EXPECT_THAT(SettingRequests(*stray), ElementsAreArray(SensorRequests(FrameFormat(1920, 1080, 0x200F), 30)));
    EXPECT_THAT(SettingRequests(board.subdev("csidev-4ae00000.csi")), IsEmpty());
}

// A sensor behind a bridge and a second bridge on an i.MX 93 (routed walk), for the walk's own cases.
struct RoutedGraph {
    MipiBoard board;
    std::shared_ptr<SubdevModel> first;
    std::shared_ptr<SubdevModel> second;
};

// Links sensor to bridge-a, bridge-a to bridge-b, and bridge-b to capture, all enabled. With
// loopBack, bridge-b's source also links back to bridge-a's sink, forming a cycle. No routes are
// set here: each test sets them before MakeStreamer.
RoutedGraph BuildRoutedGraph(Testbed& bed, bool loopBack)
{
    using T = MediaTopology;
    InstallBoardAndKernel(bed, Board::Imx93, kK6_6);
    BoardBuilder builder(bed);
    T t;
    auto sensor = t.entity("qapu 1-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
    auto first = t.entity("bridge-a", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto second = t.entity("bridge-b", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
    auto capture = t.entity("capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(sensor.pad(0), first.pad(0), T::ENABLED);
    t.link(first.pad(1), second.pad(0), T::ENABLED);
    if (loopBack)
        t.link(second.pad(1), first.pad(0), T::ENABLED);
    t.link(second.pad(1), capture.pad(0), T::ENABLED);

    RoutedGraph graph;
    graph.board.graph = builder.media(0, t, "FSL Capture Media Device", {}, true);
    graph.first = graph.board.graph.subdevs.at("bridge-a");
    graph.second = graph.board.graph.subdevs.at("bridge-b");
    ListModes(*graph.board.graph.subdevs.at("qapu 1-0048"), kSensorCodes);
    graph.board.record = MipiRecord(kNxp);
    return graph;
}

// With the loop, the walk from bridge-b's source reaches bridge-a again. Each bridge still
// receives exactly one set-format on pad 0, stream 0, so a revisited entity is skipped rather than
// walked forever.
TEST_F(MipiTest, AWalkThatMeetsAnEntityAgainSetsItOnce)
{
    RoutedGraph graph = BuildRoutedGraph(bed, true);
    graph.first->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    graph.second->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    MakeStreamer(graph.board.record);

    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    const v4l2_mbus_framefmt bus = FrameFormat(1920, 1080, 0x200F);
    EXPECT_THAT(SettingRequests(*graph.first), ElementsAre(SetFormatRequest(0, 0, bus)));
    EXPECT_THAT(SettingRequests(*graph.second), ElementsAre(SetFormatRequest(0, 0, bus)));
}

// bridge-a routes sink stream 0 to source stream 2, so bridge-b's sink sees stream 2. bridge-b
// gets a streams client-capability request before its set-format on pad 0, stream 2. bridge-a is
// only set on stream 0.
TEST_F(MipiTest, ARouteOntoAStreamAbove0EnablesStreamsFirst)
{
    RoutedGraph graph = BuildRoutedGraph(bed, false);
    graph.first->setRoutes({SubdevModel::route(0, 0, 1, 2)});
    graph.second->setRoutes({SubdevModel::route(0, 2, 1, 0)});
    MakeStreamer(graph.board.record);

    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    const v4l2_mbus_framefmt bus = FrameFormat(1920, 1080, 0x200F);
    EXPECT_THAT(SettingRequests(*graph.first), ElementsAre(SetFormatRequest(0, 0, bus)));
    EXPECT_THAT(SettingRequests(*graph.second), ElementsAre(StreamsCapabilityRequest(), SetFormatRequest(0, 2, bus)));
    // The stored format on bridge-b's pad 0, stream 2 confirms the request took effect in the
    // model, not just that it was sent.
    ASSERT_TRUE(graph.second->format(0, 2));
    EXPECT_EQ(graph.second->format(0, 2)->width, 1920u);
}

TEST_F(MipiTest, ASubdeviceWithoutTheStreamsInterfaceEndsTheWalkButNotTheFormat)
{
    RoutedGraph graph = BuildRoutedGraph(bed, false);
    graph.first->setRoutes({SubdevModel::route(0, 0, 1, 2)});
    graph.second->setRoutes({SubdevModel::route(0, 2, 1, 0)});
    // bridge-b refuses the streams capability. Its walk stops there with an error, and no
    // set-format follows, yet SetFormat still returns 0.
    graph.second->setClientCapSupported(false);
    MakeStreamer(graph.board.record);

    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "SetActiveRouteFormat", "Failed to enable /dev/v4l-subdev2 pad0/stream2 setting."),
              1u);
    EXPECT_THAT(SettingRequests(*graph.second), ElementsAre(StreamsCapabilityRequest()));
}

TEST_F(MipiTest, ARoutingTableLongerThan256RoutesIsReadWhole)
{
    RoutedGraph graph = BuildRoutedGraph(bed, false);
    // 299 inactive routes come before the one the walk takes.
    std::vector<v4l2_subdev_route> routes;
    // Each of these routes has a final argument of 0 and uses source streams 1 to 299. The last
    // route, source stream 0, is the one bridge-b's route continues, for 300 routes in all.
    for (uint32_t i = 0; i < 299; ++i)
        routes.push_back(SubdevModel::route(0, 0, 1, i + 1, 0));
    routes.push_back(SubdevModel::route(0, 0, 1, 0));
    graph.first->setRoutes(routes);
    graph.second->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    MakeStreamer(graph.board.record);

    ASSERT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    EXPECT_THAT(SettingRequests(*graph.second), ElementsAre(SetFormatRequest(0, 0, FrameFormat(1920, 1080, 0x200F))));

    // Asked first with no room (ENOSPC with the count), then with room for all 300.
    std::vector<uint32_t> rooms;
    for (const LoggedRequest& request : graph.first->log().requests()) {
        if (request.code == VIDIOC_SUBDEV_G_ROUTING) {
            v4l2_subdev_routing routing;
            // The log holds the raw ioctl argument bytes, so the routing header is copied out to
            // read the room each call offered.
            std::memcpy(&routing, request.received().data(), sizeof(routing));
            rooms.push_back(routing.len_routes);
        }
    }
    // Exactly two reads: the first with room 0 learns the count, and the second offers room for
    // all 300, past any 256-entry limit.
    EXPECT_THAT(rooms, ElementsAre(0u, 300u));
}

// With a claimed count of 0xFFFFFFFF, G_ROUTING is issued only once. No second read with room
// follows, bridge-b is never set, and SetFormat and the pipeline still succeed.
TEST_F(MipiTest, AnAbsurdRouteCountEndsTheWalkThereButNotTheFormat)
{
    RoutedGraph graph = BuildRoutedGraph(bed, false);
    graph.first->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    graph.second->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    // A driver that claims more routes than any table holds: no room is made for them.
    graph.first->claimRouteCount(0xFFFFFFFFu);
    MakeStreamer(graph.board.record);

    EXPECT_EQ(streamer->SetFormat(MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30)), 0);
    EXPECT_EQ(graph.first->log().count(VIDIOC_SUBDEV_G_ROUTING), 1u);
    EXPECT_THAT(SettingRequests(*graph.second), IsEmpty()) << "the walk ends at the unreadable table";
    EXPECT_TRUE(Pipeline());
}

}  // namespace mipi_graph_edges
}  // namespace
}  // namespace kvtest
