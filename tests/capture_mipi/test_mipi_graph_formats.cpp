// Setting a MIPI camera's format along each board's media graph: which sub-devices receive a format
// or frame-interval request, and the exact bytes of each, before the pipeline is built.
#include <gmock/gmock.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "MipiBoards.h"

namespace kvtest {
namespace {
namespace mipi_graph_formats {

using ::testing::ElementsAreArray;

// Kernel release strings handed to the board builders; the expectations differ by kernel on the
// same board, e.g. Imx95Board with kK6_1 expects no requests at all while kK6_6 expects the whole
// route.
constexpr const char* kK5_15 = "5.15.71+g2cbb3c5f0da0";
constexpr const char* kK6_1 = "6.1.55-lts+g0e2bd5f6c1a7";
constexpr const char* kK6_6 = "6.6.36-lts-next-gc7a6b0c1e7d5";
constexpr const char* kK6_12 = "6.12.3-ti-g1f2e3d4c5b6a";

using Expected = std::map<std::string, std::vector<SentRequest>>;

// One test parameter: how to build a board for a kernel string, the format asked of the streamer,
// and for each named sub-device the exact, ordered list of requests it must have received.
struct GraphCase {
    std::string name;
    std::function<MipiBoard(Testbed&, const std::string&)> build;
    std::string kernel;
    KvFormat format;
    Expected expected;  // sub-devices not named here receive none of these requests
    // Applied to the built board's record before the streamer is made from it, so the streamer
    // sees the changed nodes.
    std::function<void(cameraInfo&)> adjust = nullptr;  // changes to the board's record
};

// Lets gtest print a failing parameter by its case name instead of as raw bytes.
void PrintTo(const GraphCase& c, std::ostream* out) { *out << c.name; }

// All three formats are 1920x1080 at 30; the UYVY cases expect kUyvyBus throughout, while the BGRA
// and BGRX cases expect kFirstBus plus a second mxc_isi.0 request carrying the RGB code.
const KvFormat kUyvy = MakeFormat(KV_IMAGE_FORMAT_UYVY, 1920, 1080, 30);
const KvFormat kBgra = MakeFormat(KV_IMAGE_FORMAT_BGRA, 1920, 1080, 30);
const KvFormat kBgrx = MakeFormat(KV_IMAGE_FORMAT_BGRX, 1920, 1080, 30);
// UYVY takes the sensor's 1X16 code; other formats take its first code, the 2X8 one.
const v4l2_mbus_framefmt kUyvyBus = FrameFormat(1920, 1080, 0x200F);
const v4l2_mbus_framefmt kFirstBus = FrameFormat(1920, 1080, 0x2006);

// The sensor's expected requests for a bus format at 30 frames per second, as SensorRequests
// builds them; defaults to the UYVY bus format.
std::vector<SentRequest> Sensor(const v4l2_mbus_framefmt& format = kUyvyBus) { return SensorRequests(format, 30); }
// A sub-device's single expected request, SetFormatRequest with 0, 0 and the bus format; the
// crossbar and mxc_isi cases use 1 as the first argument where a second request is set.
std::vector<SentRequest> Pad0(const v4l2_mbus_framefmt& format = kUyvyBus) { return {SetFormatRequest(0, 0, format)}; }

// Raspberry Pi 5 with a second entity named like a receiver ("csi3") after the first, with an
// enabled link of its own: only the first such entity is the receiver.
MipiBoard RaspberryPi5SecondReceiverBoard(Testbed& bed, const std::string& kernel)
{
    // The record names /dev/video0 and /dev/v4l-subdev1, matching ch0's video(0) and the sensor's
    // subdev(1) below, and "qapu 4-0048" is given as the board's sensor.
    return InstallMipiBoard(
        bed, Board::RaspberryPi5, kernel,
        [](BoardBuilder& board) {
            using T = MediaTopology;
            // csi3 is a bridge with an enabled link of its own to ch1 but no link from the sensor;
            // csi2 is declared first, so the case expects csi2 alone to be set.
            T t;
            auto csi2 = t.entity("csi2", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(0).pads({T::SINK, T::SOURCE});
            auto sensor = t.entity("qapu 4-0048", MEDIA_ENT_F_CAM_SENSOR).subdev(1).pads({T::SOURCE});
            auto csi3 = t.entity("csi3", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(2).pads({T::SINK, T::SOURCE});
            auto ch0 = t.entity("rp1-cfe-csi2_ch0", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
            auto ch1 = t.entity("rp1-cfe-csi2_ch1", MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
            // The sensor-to-csi2 link is enabled and immutable; csi2's link to ch0 and csi3's link
            // to ch1 are only enabled.
            t.link(sensor.pad(0), csi2.pad(0), T::ENABLED | T::IMMUTABLE);
            t.link(csi2.pad(1), ch0.pad(0), T::ENABLED);
            t.link(csi3.pad(1), ch1.pad(0), T::ENABLED);
            // Both capture nodes are described by the same name, card and bus info.
            const VideoNodeSpec cfe{"rp1-cfe", "rp1-cfe", "platform:1f00128000.csi"};
            return board.media(0, t, "rp1-cfe", {{"rp1-cfe-csi2_ch0", cfe}, {"rp1-cfe-csi2_ch1", cfe}});
        },
        {"qapu 4-0048"}, MipiRecord(kRaspberryPi, "/dev/video0", "/dev/v4l-subdev1"));
}

std::vector<GraphCase> Cases()
{
    // A copy of kFirstBus with only the code changed, so the image pipe's source keeps 1920x1080.
    v4l2_mbus_framefmt rgb = kFirstBus;
    rgb.code = 0x100A;  // RGB888_1X24 on the image pipe's source
    // An empty expected map means no sub-device of the board may receive any request. The rpi5
    // case expects csi2's second request twice, under a case name about each enabled link of the
    // receiver, while the second-receiver board expects it once.
    return {
        {"imx95_k6_6_follows_routes_to_the_image_pipe", Imx95Board, kK6_6, kUyvy,
         {{"qapu 2-0048", Sensor()},
          {"csidev-4ad30000.csi", Pad0()},
          {"4ac10000.syscon:formatter@20", Pad0()},
          {"crossbar", Pad0()},
          {"mxc_isi.0", Pad0()}}},
        {"imx95_k6_6_bgra_sets_rgb_on_the_pipe_source", Imx95Board, kK6_6, kBgra,
         {{"qapu 2-0048", Sensor(kFirstBus)},
          {"csidev-4ad30000.csi", Pad0(kFirstBus)},
          {"4ac10000.syscon:formatter@20", Pad0(kFirstBus)},
          {"crossbar", Pad0(kFirstBus)},
          {"mxc_isi.0", {SetFormatRequest(0, 0, kFirstBus), SetFormatRequest(1, 0, rgb)}}}},
        {"imx95_k6_6_bgrx_sets_rgb_on_the_pipe_source", Imx95Board, kK6_6, kBgrx,
         {{"qapu 2-0048", Sensor(kFirstBus)},
          {"csidev-4ad30000.csi", Pad0(kFirstBus)},
          {"4ac10000.syscon:formatter@20", Pad0(kFirstBus)},
          {"crossbar", Pad0(kFirstBus)},
          {"mxc_isi.0", {SetFormatRequest(0, 0, kFirstBus), SetFormatRequest(1, 0, rgb)}}}},
        {"imx95_k6_6_second_camera_takes_its_own_route", Imx95Board, kK6_6, kUyvy,
         {{"qapu 3-0048", Sensor()},
          {"csidev-4ad40000.csi", Pad0()},
          {"4ac10000.syscon:formatter@120", Pad0()},
          {"crossbar", {SetFormatRequest(1, 0, kUyvyBus)}},
          {"mxc_isi.3", Pad0()}},
         [](cameraInfo& record) {
             // Points the record at the fourth capture node and subdev, so the expected route runs
             // through csidev-4ad40000, formatter@120 and crossbar request 1 to mxc_isi.3 instead
             // of the first camera's sub-devices.
             record.videoNode = "/dev/video3";
             record.subdevNode = "/dev/v4l-subdev3";
         }},
        {"imx95_k6_1_sets_nothing", Imx95Board, kK6_1, kUyvy, {}},
        {"imx93_k6_6", Imx93Board, kK6_6, kUyvy,
         {{"qapu 1-0048", Sensor()}, {"csidev-4ae00000.csi", Pad0()}, {"crossbar", Pad0()}, {"mxc_isi.0", Pad0()}}},
        {"imx8mm_k6_6_sets_every_entity_but_the_capture_node", Imx8mMiniBoard, kK6_6, kUyvy,
         {{"qapu 1-0048", Sensor()}, {"imx-mipi-csis.0", Pad0()}, {"csi", Pad0()}}},
        {"imx8mm_k5_15_sets_nothing", Imx8mMiniBoard, kK5_15, kUyvy, {}},
        {"imx8mp_k6_1_sets_nothing", Imx8mPlusBoard, kK6_1, kUyvy, {}},
        {"rpi4_k6_6_sets_nothing", RaspberryPi4Board, kK6_6, kUyvy, {}},
        {"rpi4_k6_12_sets_the_sensor", RaspberryPi4Board, kK6_12, kUyvy, {{"qapu 10-0048", Sensor()}}},
        {"rpi5_sets_each_enabled_link_of_the_receiver", RaspberryPi5Board, kK6_6, kUyvy,
         {{"qapu 4-0048", Sensor()},
          {"csi2", {SetFormatRequest(0, 0, kUyvyBus), SetFormatRequest(1, 0, kUyvyBus), SetFormatRequest(1, 0, kUyvyBus)}}}},
        {"rpi5_sets_only_the_first_entity_named_like_a_receiver", RaspberryPi5SecondReceiverBoard, kK6_6, kUyvy,
         {{"qapu 4-0048", Sensor()}, {"csi2", {SetFormatRequest(0, 0, kUyvyBus), SetFormatRequest(1, 0, kUyvyBus)}}}},
        {"beagley_ai_sets_every_sensor_and_receiver", BeagleYAiBoard, kK6_1, kUyvy,
         {{"qapu 5-0048", Sensor()},
          {"cdns_csi2rx.30101000.csi-bridge", Pad0()},
          {"30102000.ticsi2rx", Pad0()},
          {"qapu 6-0048", Sensor()},
          {"cdns_csi2rx.30111000.csi-bridge", Pad0()},
          {"30112000.ticsi2rx", Pad0()}}},
        {"beagleplay", BeaglePlayBoard, kK6_1, kUyvy,
         {{"qapu 3-0048", Sensor()}, {"cdns_csi2rx.30101000.csi-bridge", Pad0()}, {"30102000.ticsi2rx", Pad0()}}},
        {"j721e_k6_12_follows_routes", TiJ721eBoard, kK6_12, kUyvy,
         {{"qapu 6-0048", Sensor()}, {"cdns_csi2rx.4504000.csi-bridge", Pad0()}, {"4500000.ticsi2rx", Pad0()}}},
        {"j721e_k6_1_sets_nothing", TiJ721eBoard, kK6_1, kUyvy, {}},
        {"sl2619_sets_the_sensor_only", SynapticsBoard, kK5_15, kUyvy, {{"qapu 0-0048", Sensor()}}},
        {"jetson_k5_15_sets_the_sensor_only", JetsonBoard, kK5_15, kUyvy, {{"qapu 9-0048", Sensor()}}},
        {"jetson_k6_6_sets_nothing", JetsonBoard, kK6_6, kUyvy, {}},
        {"ipu6_pc_sets_nothing", IntelIpu6Board, "6.8.0-45-generic", kUyvy, {}},
    };
}

// Joins the MipiTest fixture, which supplies bed, streamer, spy, MakeStreamer and Pipeline, with a
// GraphCase parameter.
class GraphFormats : public MipiTest, public ::testing::WithParamInterface<GraphCase> {};

TEST_P(GraphFormats, EachSubdeviceReceivesExactlyTheBoardsRequests)
{
    const GraphCase& c = GetParam();
    MipiBoard board = c.build(bed, c.kernel);
    // Runs before MakeStreamer, since the streamer is made from the record as it stands at that
    // point.
    if (c.adjust)
        c.adjust(board.record);
    MakeStreamer(board.record);

    // ASSERT stops the test here, so a failing SetFormat is not followed by misleading
    // per-sub-device mismatches.
    ASSERT_EQ(streamer->SetFormat(c.format), 0);
    EXPECT_TRUE(Pipeline()) << "the pipeline is built after the graph";

    // Each expected name must exist in the graph exactly once; without this, a misspelt name would
    // pass silently, because the loop below only visits sub-devices that are in the graph.
    for (const auto& entry : c.expected)
        ASSERT_EQ(board.graph.subdevs.count(entry.first), 1u) << entry.first;
    // Every sub-device of the graph is checked, and those the case does not name are compared
    // against an empty list.
    for (const auto& [name, model] : board.graph.subdevs) {
        const auto expected = c.expected.find(name);
        const std::vector<SentRequest> none;
        // ElementsAreArray compares count and order, so a missing, extra or repeated request, such
        // as csi2's doubled second request, fails the case.
        EXPECT_THAT(SettingRequests(*model), ElementsAreArray(expected == c.expected.end() ? none : expected->second))
            << name;
    }
}

// Each instantiated test is named after its case name, which must therefore be a valid identifier,
// hence the underscores.
INSTANTIATE_TEST_SUITE_P(Boards, GraphFormats, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<GraphCase>& info) { return info.param.name; });

}  // namespace mipi_graph_formats
}  // namespace
}  // namespace kvtest
