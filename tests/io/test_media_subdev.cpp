// The media model's sub-device requests (formats, routing tables) and its walks towards the
// sensor, against MediaNodeModel and SubdevModel.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "MediaTestSupport.h"
#include "harness/MediaNodeModel.h"
#include "harness/TestbedTest.h"
#include "harness/UniqueFd.h"
#include "io/MediaDevice.h"

// Found by argument-dependent lookup for the kernel's (global) route structure.
static bool operator==(const v4l2_subdev_route& a, const v4l2_subdev_route& b)
{
    // Compares every byte, reserved fields included, so two routes are equal only when the whole
    // kernel structure matches; ElementsAre uses this for the route vectors below.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

namespace {

using namespace mediatest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kvtest::SubdevModel;
using libCamera::MediaDevice;
using libCamera::MediaEntity;

constexpr const char* kOther = "ov5640 3-003c";
constexpr const char* kCrossbar = "crossbar";
constexpr const char* kIsi1 = "mxc_isi.1";

// A byte-for-byte comparison, so colorspace, quantization and reserved fields must match as well
// as width, height and code.
bool sameFormat(const v4l2_mbus_framefmt& a, const v4l2_mbus_framefmt& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Value-initialising zeroes every field that is not set here, so a format built this way matches a
// request only if the sender also leaves those fields zero.
v4l2_mbus_framefmt busFormat(std::uint32_t width, std::uint32_t height, std::uint32_t code)
{
    v4l2_mbus_framefmt format{};
    format.width = width;
    format.height = height;
    format.code = code;
    format.field = V4L2_FIELD_NONE;
    return format;
}

// An i.MX 95-like board: two sensors into a crossbar (one through a CSI-2 receiver), the crossbar
// into two ISI pipes with their capture nodes. Every bridge routes stream 0 of its sink to stream
// 0 of its source; the crossbar routes input 0 to output 0 and input 1 to output 1. The sensors
// are plain sub-devices without routing.
class RoutedBoardTest : public MediaTest {
protected:
    // The graph is built first, then installed as models, then given routes. populate() runs last,
    // so the device sees the finished graph; routing tables are only read later, when a test asks
    // for them.
    void SetUp() override
    {
        MediaTest::SetUp();
        // A skipped base SetUp leaves no testbed, so nothing below may run.
        if (IsSkipped())
            return;
        // subdev(n) backs the entity with the node "v4l-subdevN": the CSI receiver's subdev(1) is
        // the "deviceNode: v4l-subdev1" printed below and the "/dev/v4l-subdev1" detached later.
        auto sensor = topology.entity(kSensor, MEDIA_ENT_F_CAM_SENSOR).subdev(0).pads({T::SOURCE});
        // The lens gets no pads, so the link walk never tests its name (see the "lens" walk case).
        auto lens = topology.entity(kLens, MEDIA_ENT_F_LENS).subdev(6);
        auto other = topology.entity(kOther, MEDIA_ENT_F_CAM_SENSOR).subdev(4).pads({T::SOURCE});
        auto csi = topology.entity(kCsi, MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
        // Pads 0 and 1 are the two inputs, pads 2 and 3 the two outputs.
        auto xbar =
            topology.entity(kCrossbar, MEDIA_ENT_F_VID_MUX).subdev(2).pads({T::SINK, T::SINK, T::SOURCE, T::SOURCE});
        auto isi0 = topology.entity(kIsi0, MEDIA_ENT_F_PROC_VIDEO_SCALER).subdev(3).pads({T::SINK, T::SOURCE});
        auto isi1 = topology.entity(kIsi1, MEDIA_ENT_F_PROC_VIDEO_SCALER).subdev(5).pads({T::SINK, T::SOURCE});
        auto video0 = topology.entity(kVideo0, MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
        auto video1 = topology.entity(kVideo1, MEDIA_ENT_F_IO_V4L).video(1).pads({T::SINK});
        // Only the sensor's link is immutable; the walks below follow enabled links either way.
        topology.link(sensor.pad(0), csi.pad(0), T::ENABLED | T::IMMUTABLE);
        topology.link(csi.pad(1), xbar.pad(0), T::ENABLED);
        topology.link(other.pad(0), xbar.pad(1), T::ENABLED);
        topology.link(xbar.pad(2), isi0.pad(0), T::ENABLED);
        topology.link(xbar.pad(3), isi1.pad(0), T::ENABLED);
        topology.link(isi0.pad(1), video0.pad(0), T::ENABLED);
        topology.link(isi1.pad(1), video1.pad(0), T::ENABLED);
        topology.ancillary(sensor, lens);

        media = install(topology, {}, true);
        // Without streams support the sensors answer routing requests with ENOTTY, as the sensor's
        // routing read below shows.
        media->subdev(kSensor)->setStreams(false);
        media->subdev(kOther)->setStreams(false);
        // route(sink pad, sink stream, source pad, source stream). The receiver carries two
        // streams, 0 and 1, from pad 0 to pad 1.
        media->subdev(kCsi)->setRoutes({SubdevModel::route(0, 0, 1, 0), SubdevModel::route(0, 1, 1, 1)});
        // Input pad 0 feeds output pad 2 and input pad 1 feeds output pad 3, so each ISI sees only
        // one sensor when routes are followed.
        media->subdev(kCrossbar)->setRoutes({SubdevModel::route(0, 0, 2, 0), SubdevModel::route(1, 0, 3, 0)});
        media->subdev(kIsi0)->setRoutes({SubdevModel::route(0, 0, 1, 0)});
        media->subdev(kIsi1)->setRoutes({SubdevModel::route(0, 0, 1, 0)});

        // Reads the entities and links from the media node; every entity() lookup depends on it
        // having succeeded.
        ASSERT_EQ(device.populate(), 0);
    }

    std::shared_ptr<SubdevModel> model(const char* name) { return media->subdev(name); }
    MediaEntity* entity(const char* name) { return device.getEntityByName(name); }
    // Entity ids as int, the type the walk functions return.
    int id(const char* name) { return static_cast<int>(entity(name)->id()); }
    // Empties the request logs of all six sub-device models, so later counts see only requests
    // made after this call.
    void clearLogs()
    {
        for (const char* name : {kSensor, kOther, kCsi, kCrossbar, kIsi0, kIsi1})
            model(name)->log().clear();
    }

    T topology;
    std::shared_ptr<kvtest::MediaNodeModel> media;
    MediaDevice device{"/dev/media0"};
};

// ---- Formats ----------------------------------------------------------------------------------------

// Suite names carry "media" so that `ctest -R media` selects them.
using media_subdev = RoutedBoardTest;

// The four requests are two stream-0 reads, ACTIVE then TRY, then the client capability request
// and a read of stream 1.
TEST_F(media_subdev, GetFormatReadsOnePadAndStream)
{
    const v4l2_mbus_framefmt stream0 = busFormat(1280, 720, MEDIA_BUS_FMT_UYVY8_1X16);
    // The code is an arbitrary value; the test only checks that it comes back unchanged for stream
    // 1.
    const v4l2_mbus_framefmt stream1 = busFormat(4096, 1, 0x1201);
    model(kCsi)->setFormat(1, 0, stream0);
    model(kCsi)->setFormat(1, 1, stream1);

    v4l2_mbus_framefmt format{};
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(device.v4l2_subdev_get_format(entity(kCsi), &format, 1, 0, V4L2_SUBDEV_FORMAT_ACTIVE), 0);
    // The node name is printed on stdout before each open.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "deviceNode: v4l-subdev1\n");
    EXPECT_TRUE(sameFormat(format, stream0));

    EXPECT_EQ(device.v4l2_subdev_get_format(entity(kCsi), &format, 1, 0, V4L2_SUBDEV_FORMAT_TRY), 0);
    EXPECT_TRUE(sameFormat(format, stream0)) << "a new open's TRY format starts as the active one";

    // Another stream needs the streams capability on the descriptor first.
    EXPECT_EQ(device.v4l2_subdev_get_format(entity(kCsi), &format, 1, 1, V4L2_SUBDEV_FORMAT_ACTIVE), 0);
    EXPECT_TRUE(sameFormat(format, stream1));

    const auto requests = model(kCsi)->log().requests();
    // Three G_FMT requests and one S_CLIENT_CAP.
    ASSERT_EQ(requests.size(), 4u);
    std::vector<std::tuple<std::string, std::uint32_t, std::uint32_t, std::uint32_t>> sent;
    for (const auto& request : requests) {
        if (request.name != "VIDIOC_SUBDEV_G_FMT")
            continue;
        // Reinterprets the bytes the model received as the request structure.
        auto f = as<v4l2_compat::subdev_format>(request.received());
        sent.emplace_back(request.name, f.which, f.pad, f.stream);
    }
    // Tuples are (name, which, pad, stream). ACTIVE is 1 and TRY is 0 in the kernel's enum, so the
    // first two show the two stream-0 reads.
    EXPECT_THAT(sent, ElementsAre(std::make_tuple("VIDIOC_SUBDEV_G_FMT", 1u, 1u, 0u),
                                  std::make_tuple("VIDIOC_SUBDEV_G_FMT", 0u, 1u, 0u),
                                  std::make_tuple("VIDIOC_SUBDEV_G_FMT", 1u, 1u, 1u)));
    // The capability request sits between the second and third reads: it is sent when stream 1 is
    // asked for, not for the stream-0 reads before it.
    EXPECT_EQ(requests[2].name, "VIDIOC_SUBDEV_S_CLIENT_CAP");
    EXPECT_EQ(as<v4l2_subdev_client_capability>(requests[2].received()).capabilities, V4L2_SUBDEV_CLIENT_CAP_STREAMS);
}

TEST_F(media_subdev, GetFormatFailures)
{
    v4l2_mbus_framefmt format{};
    // The receiver has only pads 0 and 1, so pad 5 is refused with -EINVAL.
    EXPECT_EQ(device.v4l2_subdev_get_format(entity(kCsi), &format, 5, 0, V4L2_SUBDEV_FORMAT_ACTIVE), -EINVAL);
    // This request does reach the ISI model as one G_FMT, after a client capability request that
    // succeeds.
    EXPECT_EQ(device.v4l2_subdev_get_format(entity(kIsi0), &format, 0, 3, V4L2_SUBDEV_FORMAT_ACTIVE), -EINVAL)
        << "no route ends in stream 3";

    // Makes the next G_FMT on the receiver fail with EIO; the call returns the negated errno.
    model(kCsi)->failNext(1, EIO, VIDIOC_SUBDEV_G_FMT);
    EXPECT_EQ(device.v4l2_subdev_get_format(entity(kCsi), &format, 1, 0, V4L2_SUBDEV_FORMAT_ACTIVE), -EIO);

    // Now the client capability request for stream 1 fails with ENOTTY before any G_FMT is sent,
    // so the ISI's G_FMT count stays at one.
    model(kIsi0)->setClientCapSupported(false);
    EXPECT_EQ(device.v4l2_subdev_get_format(entity(kIsi0), &format, 0, 1, V4L2_SUBDEV_FORMAT_ACTIVE), -ENOTTY);
    EXPECT_EQ(model(kIsi0)->log().count(VIDIOC_SUBDEV_G_FMT), 1u) << "only the request for stream 3 above";

    // A node that cannot be opened.
    MediaEntity* csi = entity(kCsi);
    ASSERT_EQ(csi->setDeviceNode("/dev/v4l-subdev1"), 0);  // now "/dev//dev/v4l-subdev1"
    ::testing::internal::CaptureStdout();
    // The open failure is printed with strerror's text and returned as -ENOENT.
    EXPECT_EQ(device.v4l2_subdev_get_format(csi, &format, 1, 0, V4L2_SUBDEV_FORMAT_ACTIVE), -ENOENT);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "deviceNode: /dev/v4l-subdev1\nopen failed: No such file or directory\n");
}

// One conversion case: the library format, the bus code expected in the request, and the expected
// stdout.
struct CodeCase {
    KV_IMAGE_FORMAT format;
    std::uint32_t code;
    const char* out;
};

class media_subdev_codes : public RoutedBoardTest, public ::testing::WithParamInterface<CodeCase> {};

// The frame rate is set but is not part of the bus format, so the request must still match
// busFormat exactly.
TEST_P(media_subdev_codes, SendsTheFormatWithTheBusCode)
{
    KvFormat format;
    format.width = 1280;
    format.height = 720;
    format.framerate = 60;
    format.format = GetParam().format;

    ::testing::internal::CaptureStdout();
    // For BGRA and NONE the cases expect "Invalid format", a return of 0, and a request carrying
    // code 1.
    EXPECT_EQ(device.v4l2_subdev_set_format(entity(kSensor), format, 0, 0, V4L2_SUBDEV_FORMAT_ACTIVE), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), GetParam().out);

    // Pad 0, stream 0 and every other field zero except which and the format.
    v4l2_compat::subdev_format expected{};
    expected.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    expected.format = busFormat(1280, 720, GetParam().code);
    const auto requests = model(kSensor)->log().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].name, "VIDIOC_SUBDEV_S_FMT");
    // Compares the whole request byte for byte; on failure its bytes are printed in hex.
    EXPECT_EQ(requests[0].received(), bytesOf(expected)) << kvtest::toHex(requests[0].received());
    // The model must also have stored the format for pad 0, stream 0.
    EXPECT_TRUE(sameFormat(*model(kSensor)->format(0, 0), expected.format));
}

// Test names become "format" plus the enum's number, since names may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codes, media_subdev_codes,
                         ::testing::Values(CodeCase{KV_IMAGE_FORMAT_YUY2, 0x2008, ""},
                                           CodeCase{KV_IMAGE_FORMAT_UYVY, 0x200F, ""},
                                           CodeCase{KV_IMAGE_FORMAT_NV12, 0x3231564E, ""},
                                           CodeCase{KV_IMAGE_FORMAT_MJPG, 0x4001, ""},
                                           CodeCase{KV_IMAGE_FORMAT_BGRA, 1, "Invalid format\n"},
                                           CodeCase{KV_IMAGE_FORMAT_NONE, 1, "Invalid format\n"}),
                         [](const ::testing::TestParamInfo<CodeCase>& info) {
                             return "format" + std::to_string(info.param.format);
                         });

// Stream 1 again needs the client capability first, so two requests are logged.
TEST_F(media_subdev, SetFormatOnAStreamAndWithTry)
{
    KvFormat format;
    format.width = 640;
    format.height = 480;
    format.format = KV_IMAGE_FORMAT_YUY2;

    EXPECT_EQ(device.v4l2_subdev_set_format(entity(kCsi), format, 1, 1, V4L2_SUBDEV_FORMAT_ACTIVE), 0);
    EXPECT_THAT(model(kCsi)->log().names(), ElementsAre("VIDIOC_SUBDEV_S_CLIENT_CAP", "VIDIOC_SUBDEV_S_FMT"));
    EXPECT_EQ(as<v4l2_compat::subdev_format>(model(kCsi)->log().requests()[1].received()).stream, 1u);
    // 0x2008 is the code the Codes table pairs with KV_IMAGE_FORMAT_YUY2.
    EXPECT_TRUE(sameFormat(*model(kCsi)->format(1, 1), busFormat(640, 480, 0x2008)));
    EXPECT_TRUE(sameFormat(*model(kCsi)->format(1, 0), SubdevModel::defaultFormat())) << "stream 0 untouched";

    // A TRY format is kept per open descriptor, so the model's ACTIVE format for pad 0, stream 0
    // must stay the default.
    EXPECT_EQ(device.v4l2_subdev_set_format(entity(kCsi), format, 0, 0, V4L2_SUBDEV_FORMAT_TRY), 0);
    EXPECT_TRUE(sameFormat(*model(kCsi)->format(0, 0), SubdevModel::defaultFormat())) << "TRY leaves ACTIVE alone";

    // Pad 2 does not exist on the receiver.
    EXPECT_EQ(device.v4l2_subdev_set_format(entity(kCsi), format, 2, 0, V4L2_SUBDEV_FORMAT_ACTIVE), -EINVAL);
    model(kCsi)->failNext(1, EBUSY, VIDIOC_SUBDEV_S_FMT);
    EXPECT_EQ(device.v4l2_subdev_set_format(entity(kCsi), format, 0, 0, V4L2_SUBDEV_FORMAT_ACTIVE), -EBUSY);
}

// ---- Routing tables ---------------------------------------------------------------------------------

TEST_F(media_subdev, GetRoutingAsksForTheCountThenTheTable)
{
    // Under Enospc the count read fails with ENOSPC but still fills num_routes; under Truncate it
    // succeeds. The library must read the count from either answer.
    for (auto answer : {SubdevModel::RoutingAnswer::Enospc, SubdevModel::RoutingAnswer::Truncate}) {
        SCOPED_TRACE(answer == SubdevModel::RoutingAnswer::Enospc ? "ENOSPC" : "truncate");
        model(kCsi)->setRoutingAnswer(answer);
        model(kCsi)->log().clear();

        std::vector<v4l2_subdev_route> routes;
        EXPECT_EQ(device.v4l2_subdev_get_routing(entity(kCsi), routes), 0);
        EXPECT_THAT(routes, ElementsAre(SubdevModel::route(0, 0, 1, 0), SubdevModel::route(0, 1, 1, 1)));

        const auto requests = model(kCsi)->log().requests();
        ASSERT_EQ(requests.size(), 2u);
        // The first request is all zero except which: len_routes 0 and a null table pointer ask
        // only for the count.
        v4l2_subdev_routing first{};
        first.which = V4L2_SUBDEV_FORMAT_ACTIVE;
        EXPECT_EQ(requests[0].received(), bytesOf(first));
        EXPECT_EQ(requests[0].error, answer == SubdevModel::RoutingAnswer::Enospc ? ENOSPC : 0);
        EXPECT_EQ(as<v4l2_subdev_routing>(requests[0].answered()).num_routes, 2u);
        const auto second = as<v4l2_subdev_routing>(requests[1].received());
        // The second request gives room for exactly the counted 2 routes and a real buffer.
        EXPECT_EQ(second.which, 1u);
        EXPECT_EQ(second.len_routes, 2u);
        EXPECT_NE(second.routes, 0u);
        EXPECT_EQ(requests[1].error, 0);
    }
}

TEST_F(media_subdev, GetRoutingWithoutRoutesOrWithoutSupport)
{
    // With an empty table the count read returns 0, so no table read follows and only one request
    // is logged.
    model(kIsi0)->setRoutes({});
    // The vector starts with one entry, so the empty result shows the output is replaced, not
    // appended to.
    std::vector<v4l2_subdev_route> routes{SubdevModel::route(9, 9, 9, 9)};
    EXPECT_EQ(device.v4l2_subdev_get_routing(entity(kIsi0), routes), 0);
    EXPECT_THAT(routes, IsEmpty());
    EXPECT_EQ(model(kIsi0)->log().size(), 1u);

    ::testing::internal::CaptureStdout();
    // The sensor has no streams support; the ENOTTY is printed and returned negated.
    EXPECT_EQ(device.v4l2_subdev_get_routing(entity(kSensor), routes), -ENOTTY);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "VIDIOC_SUBDEV_G_ROUTING failed: Inappropriate ioctl for device\n");
    EXPECT_THAT(routes, IsEmpty());
}

// A routing table that grows between the count and the table read.
class GrowingRoutes : public SubdevModel {
public:
    using SubdevModel::SubdevModel;

protected:
    // Answers each request as the base model does. After the first routing read only, it adds a
    // third route, so the count read sees 2 routes and the table read finds 3.
    void handleIoctl(kvtest::IoctlCall& call) override
    {
        SubdevModel::handleIoctl(call);
        if (call.request() == VIDIOC_SUBDEV_G_ROUTING && !grown_) {
            grown_ = true;
            auto table = routes();
            table.push_back(route(0, 2, 1, 2));
            setRoutes(table);
        }
    }

private:
    // Makes the growth happen once, so later reads see a stable 3-route table.
    bool grown_ = false;
};

TEST_F(media_subdev, RoutingTableThatGrowsBetweenReads)
{
    for (auto answer : {SubdevModel::RoutingAnswer::Enospc, SubdevModel::RoutingAnswer::Truncate}) {
        const bool enospc = answer == SubdevModel::RoutingAnswer::Enospc;
        SCOPED_TRACE(enospc ? "ENOSPC" : "truncate");
        // The same pads and flag as the receiver, so it can stand in for the receiver's node.
        auto growing = std::make_shared<GrowingRoutes>(std::vector<std::uint32_t>{T::SINK, T::SOURCE}, true);
        growing->setRoutes({SubdevModel::route(0, 0, 1, 0), SubdevModel::route(0, 1, 1, 1)});
        growing->setRoutingAnswer(answer);
        // Swaps the model behind the receiver's node. The populated device still maps the receiver
        // entity to this path, so its next open reaches the growing model.
        bed.detach("/dev/v4l-subdev1");
        bed.attach("/dev/v4l-subdev1", growing);

        std::vector<v4l2_subdev_route> routes;
        ::testing::internal::CaptureStdout();
        const int result = device.v4l2_subdev_get_routing(entity(kCsi), routes);
        const std::string out = ::testing::internal::GetCapturedStdout();

        const auto requests = growing->log().requests();
        ASSERT_EQ(requests.size(), 2u);
        // The table read is sized from the count answer, 2, not from the 3 routes now present.
        EXPECT_EQ(as<v4l2_subdev_routing>(requests[1].received()).len_routes, 2u) << "the room the table has";
        if (enospc) {
            // Under Enospc the table read fails, and the call returns -1 rather than a negated
            // errno, leaving no routes.
            EXPECT_EQ(result, -1);
            EXPECT_EQ(out, "VIDIOC_SUBDEV_G_ROUTING failed: No space left on device\n");
            EXPECT_THAT(routes, IsEmpty());
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(out, "");
            // Under Truncate the model fills only the 2 slots it was given, and the library keeps
            // those.
            EXPECT_THAT(routes, ElementsAre(SubdevModel::route(0, 0, 1, 0), SubdevModel::route(0, 1, 1, 1)))
                << "never more routes than the table holds";
        }
    }
}

// ---- Video nodes to entities ----------------------------------------------------------------------

TEST_F(media_subdev, EntitiesOfVideoNodePaths)
{
    ::testing::internal::CaptureStderr();
    // The subdevice path is not a video node and gets no entry; the missing node is reported on
    // stderr and skipped.
    auto found = device.getEntityByVideoNodes({"/dev/video0", "/dev/video1", "/dev/v4l-subdev1", "/dev/video9"});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "/dev/video9: No such file or directory\n");

    // Copied into a sorted map so the check does not depend on the order of the returned
    // container.
    std::map<std::string, MediaEntity*> ordered(found.begin(), found.end());
    EXPECT_THAT(ordered, ElementsAre(::testing::Pair("/dev/video0", entity(kVideo0)),
                                     ::testing::Pair("/dev/video1", entity(kVideo1))));
}

// ---- Walks towards the sensor ---------------------------------------------------------------------

struct WalkCase {
    // The entity the walk starts from, the regex matched against entity names, and the entity
    // expected to match.
    const char* from;
    const char* pattern;
    const char* found;  // null: -1
};

// Names such as "case2_from_mxc_isi_1_capture": the case index and the entity walked from.
std::string walkName(const ::testing::TestParamInfo<WalkCase>& info)
{
    // For example, index 2 from "mxc_isi.1 capture" gives a name with each non-alphanumeric
    // character turned to '_'.
    std::string name = "case" + std::to_string(info.index) + "_from_";
    for (const char* c = info.param.from; *c; ++c)
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

class media_walk_links : public RoutedBoardTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(media_walk_links, FindsTheFirstMatchUpstream)
{
    const WalkCase& c = GetParam();
    // A null found means the walk must return -1.
    const int expected = c.found ? id(c.found) : -1;
    clearLogs();
    // The link walk uses only the graph read by populate, so no sub-device model may log a
    // request.
    EXPECT_EQ(device.getSensorEntityIdxByEntity(c.pattern, entity(c.from)), expected);
    for (const char* name : {kSensor, kOther, kCsi, kCrossbar, kIsi0, kIsi1})
        EXPECT_EQ(model(name)->log().size(), 0u) << name << ": the link walk sends no request";
}

INSTANTIATE_TEST_SUITE_P(
    Walks, media_walk_links,
    ::testing::Values(WalkCase{kVideo0, "qapu", kSensor},
                      // Links, not routes: the crossbar's first input leads to the CSI sensor.
                      WalkCase{kVideo1, "qapu", kSensor}, WalkCase{kVideo1, "ov56[0-9]+", kOther},
                      WalkCase{kVideo0, "imx219", nullptr},
                      // Depth first, upstream before the entity itself.
                      WalkCase{kVideo0, "mxc_isi|qapu", kSensor}, WalkCase{kSensor, "qapu", kSensor},
                      // An entity without pads is not tested, whatever its name.
                      WalkCase{kLens, "lens", nullptr}),
    walkName);

// "(" is not a valid regular expression, so std::regex throws; the walks do not catch it.
TEST_F(media_subdev, SensorWalksRejectABadPatternAndAMissingEntity)
{
    EXPECT_THROW(device.getSensorEntityIdxByEntity("(", entity(kVideo0)), std::regex_error);
    // A null start entity gives -1 from all three walks, before any request is made.
    EXPECT_EQ(device.getSensorEntityIdxByEntity("qapu", nullptr), -1);
    EXPECT_EQ(device.getSendorEntityIdByRoute("qapu", nullptr), -1);
    KvFormat format;
    EXPECT_EQ(device.setFormatbyEntityID("qapu", nullptr, format), -1);
}

class media_walk_routes : public RoutedBoardTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(media_walk_routes, FollowsTheRoutesUpstream)
{
    const WalkCase& c = GetParam();
    const int expected = c.found ? id(c.found) : -1;
    // Unlike the link walk, this one follows only routes that carry the stream coming from
    // downstream.
    EXPECT_EQ(device.getSendorEntityIdByRoute(c.pattern, entity(c.from)), expected);
}

// From video0 the ISI is matched first, since it is the nearest upstream entity.
INSTANTIATE_TEST_SUITE_P(Walks, media_walk_routes,
                         ::testing::Values(WalkCase{kVideo0, "qapu", kSensor},
                                           // The crossbar routes output 1 from input 1 only.
                                           WalkCase{kVideo1, "qapu", nullptr}, WalkCase{kVideo1, "ov5640", kOther},
                                           WalkCase{kVideo0, "mxc_isi", kIsi0}, WalkCase{kVideo0, "imx219", nullptr}),
                         walkName);

// Each routed entity on the path costs two routing reads, the count and the table. The sensor is
// matched by name without a read, and the other branch is never touched.
TEST_F(media_subdev, RouteWalkReadsEachRoutingTableOnTheWay)
{
    clearLogs();
    EXPECT_EQ(device.getSendorEntityIdByRoute("qapu", entity(kVideo0)), id(kSensor));
    for (const char* name : {kIsi0, kCrossbar, kCsi})
        EXPECT_THAT(model(name)->log().names(), ElementsAre("VIDIOC_SUBDEV_G_ROUTING", "VIDIOC_SUBDEV_G_ROUTING"))
            << name;
    for (const char* name : {kSensor, kOther, kIsi1})
        EXPECT_EQ(model(name)->log().size(), 0u) << name;

    // A match right upstream reads no table.
    clearLogs();
    // The ISI's name is tested before its routing table is read.
    EXPECT_EQ(device.getSendorEntityIdByRoute("mxc_isi", entity(kVideo0)), id(kIsi0));
    EXPECT_EQ(model(kIsi0)->log().size(), 0u);
}

TEST_F(media_subdev, RouteWalkDeadEnds)
{
    {
        SCOPED_TRACE("stream mismatch: the crossbar sends input 0 to stream 1 of output 0");
        // The ISI asks for stream 0 on the crossbar's pad 2, but the only route ends at stream 1,
        // so no route matches.
        model(kCrossbar)->setRoutes({SubdevModel::route(0, 0, 2, 1)});
        EXPECT_EQ(device.getSendorEntityIdByRoute("qapu", entity(kVideo0)), -1);
    }
    {
        SCOPED_TRACE("a route naming a pad the entity does not have");
        // Sink pad 7 does not exist, so the walk cannot continue through it.
        model(kCrossbar)->setRoutes({SubdevModel::route(7, 0, 2, 0)});
        EXPECT_EQ(device.getSendorEntityIdByRoute("qapu", entity(kVideo0)), -1);
    }
    {
        SCOPED_TRACE("no routes");
        // An empty table leaves the walk with nowhere to go.
        model(kCrossbar)->setRoutes({});
        EXPECT_EQ(device.getSendorEntityIdByRoute("qapu", entity(kVideo0)), -1);
    }
    {
        SCOPED_TRACE("no routing support");
        // Turns off routing support, so the routing read fails with ENOTTY and the walk ends.
        model(kCrossbar)->setStreams(false);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(device.getSendorEntityIdByRoute("qapu", entity(kVideo0)), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "VIDIOC_SUBDEV_G_ROUTING failed: Inappropriate ioctl for device\n");
    }
}

// ---- Setting a format along the route --------------------------------------------------------------

KvFormat kvFormat(std::uint16_t width, std::uint16_t height, KV_IMAGE_FORMAT format)
{
    // The frame rate is fixed at 30; only width, height and format vary between calls.
    KvFormat f;
    f.width = width;
    f.height = height;
    f.framerate = 30;
    f.format = format;
    return f;
}

// The (pad, stream) of every S_FMT the model received, in order.
std::vector<std::tuple<std::uint32_t, std::uint32_t>> formatsSet(const SubdevModel& model)
{
    std::vector<std::tuple<std::uint32_t, std::uint32_t>> set;
    for (const auto& request : model.log().requests()) {
        if (request.name == "VIDIOC_SUBDEV_S_FMT") {
            auto f = as<v4l2_compat::subdev_format>(request.received());
            set.emplace_back(f.pad, f.stream);
        }
    }
    return set;
}

TEST_F(media_subdev, SetFormatAlongTheRouteUpToTheSensor)
{
    clearLogs();
    // The walk reads each table, then sets the same format on the route's sink and source ends of
    // every entity on the way, ending at the matched sensor.
    EXPECT_EQ(device.setFormatbyEntityID("qapu", entity(kVideo0), kvFormat(1280, 720, KV_IMAGE_FORMAT_UYVY)), 0);

    const auto expected = busFormat(1280, 720, MEDIA_BUS_FMT_UYVY8_1X16);
    for (const char* name : {kIsi0, kCrossbar, kCsi}) {
        SCOPED_TRACE(name);
        EXPECT_THAT(model(name)->log().names(), ElementsAre("VIDIOC_SUBDEV_G_ROUTING", "VIDIOC_SUBDEV_G_ROUTING",
                                                            "VIDIOC_SUBDEV_S_FMT", "VIDIOC_SUBDEV_S_FMT"));
    }
    using P = std::tuple<std::uint32_t, std::uint32_t>;
    // The sink end is set before the source end at each entity.
    EXPECT_THAT(formatsSet(*model(kIsi0)), ElementsAre(P{0, 0}, P{1, 0}));
    EXPECT_THAT(formatsSet(*model(kCrossbar)), ElementsAre(P{0, 0}, P{2, 0}));
    EXPECT_THAT(formatsSet(*model(kCsi)), ElementsAre(P{0, 0}, P{1, 0}));
    // The sensor has no routes, so only its source pad 0 is set.
    EXPECT_THAT(formatsSet(*model(kSensor)), ElementsAre(P{0, 0}));
    EXPECT_TRUE(sameFormat(*model(kSensor)->format(0, 0), expected));
    EXPECT_TRUE(sameFormat(*model(kCrossbar)->format(2, 0), expected));
    // The crossbar's second output carries no route from this path and keeps the default format.
    EXPECT_TRUE(sameFormat(*model(kCrossbar)->format(3, 0), SubdevModel::defaultFormat())) << "other output";
    // The receiver's stream 1 is not on the route and keeps the default format.
    EXPECT_TRUE(sameFormat(*model(kCsi)->format(1, 1), SubdevModel::defaultFormat())) << "other stream";
    EXPECT_EQ(model(kOther)->log().size(), 0u);
    EXPECT_EQ(model(kIsi1)->log().size(), 0u);
}

// A failed request fails the whole walk, however deep it happened.
TEST_F(media_subdev, SetFormatWalkReportsFailedRequests)
{
    const KvFormat format = kvFormat(640, 480, KV_IMAGE_FORMAT_YUY2);
    {
        SCOPED_TRACE("sensor refuses the format");
        // The sensor is reached last, so its failure shows that a failure at the end of the path
        // still reaches the caller.
        model(kSensor)->failNext(1, EIO, VIDIOC_SUBDEV_S_FMT);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(device.setFormatbyEntityID("qapu", entity(kVideo0), format), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to set format: Input/output error\n");
    }
    {
        SCOPED_TRACE("crossbar refuses its sink format");
        // The crossbar's first S_FMT is its sink pad 0, so the walk fails there.
        model(kCrossbar)->failNext(1, EINVAL, VIDIOC_SUBDEV_S_FMT);
        // Clearing the logs does not undo the pending failure, and the receiver's empty log
        // afterwards shows the walk stops before reaching it.
        clearLogs();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(device.setFormatbyEntityID("qapu", entity(kVideo0), format), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Failed to set format: Invalid argument\n");
        EXPECT_EQ(model(kCsi)->log().size(), 0u) << "the walk stops there";
    }
    {
        SCOPED_TRACE("CSI receiver's routing unreadable");
        // The routing read prints its own failure, and the format walk adds a second line of its
        // own.
        model(kCsi)->failNext(1, EIO, VIDIOC_SUBDEV_G_ROUTING);
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(device.setFormatbyEntityID("qapu", entity(kVideo0), format), -1);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(),
                  "VIDIOC_SUBDEV_G_ROUTING failed: Input/output error\nFailed to get routing: Input/output error\n");
    }
}

TEST_F(media_subdev, SetFormatWalkWithoutAMatchSucceedsWhenEveryRequestDid)
{
    // The receiver's empty table ends the walk short of the sensor. No request failed, so the call
    // still returns 0.
    model(kCsi)->setRoutes({});
    EXPECT_EQ(device.setFormatbyEntityID("qapu", entity(kVideo0), kvFormat(640, 480, KV_IMAGE_FORMAT_YUY2)), 0);
    EXPECT_EQ(model(kSensor)->log().size(), 0u);
}

// ---- A graph with a cycle --------------------------------------------------------------------------

class media_cycle : public MediaTest {};

// Bridge a's output feeds both bridge b and the capture node, and b feeds a back, so every walk
// upstream of capture loops unless entities already visited are skipped.
TEST_F(media_cycle, EveryWalkEnds)
{
    T t;
    auto a = t.entity("bridge a", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(0).pads({T::SINK, T::SOURCE});
    auto b = t.entity("bridge b", MEDIA_ENT_F_VID_IF_BRIDGE).subdev(1).pads({T::SINK, T::SOURCE});
    auto video = t.entity("capture", MEDIA_ENT_F_IO_V4L).video(0).pads({T::SINK});
    t.link(a.pad(1), b.pad(0), T::ENABLED);
    t.link(b.pad(1), a.pad(0), T::ENABLED);
    t.link(a.pad(1), video.pad(0), T::ENABLED);
    auto media = install(t, {}, true);
    media->subdev("bridge a")->setRoutes({SubdevModel::route(0, 0, 1, 0)});
    media->subdev("bridge b")->setRoutes({SubdevModel::route(0, 0, 1, 0)});

    MediaDevice device("/dev/media0");
    ASSERT_EQ(device.populate(), 0);
    MediaEntity* capture = device.getEntityByName("capture");

    // No name matches, so the link walk must end after visiting each bridge once.
    EXPECT_EQ(device.getSensorEntityIdxByEntity("sensor", capture), -1);
    // Depth first from capture reaches a, then b, then finds a already visited; b is then tested
    // before a, so b is the match.
    EXPECT_EQ(device.getSensorEntityIdxByEntity("bridge", capture), static_cast<int>(b.id()));
    EXPECT_EQ(device.getSendorEntityIdByRoute("sensor", capture), -1);
    // Two reads per bridge, count and table, show that each routing table was read once.
    EXPECT_EQ(media->subdev("bridge a")->log().count(VIDIOC_SUBDEV_G_ROUTING), 2u);
    EXPECT_EQ(media->subdev("bridge b")->log().count(VIDIOC_SUBDEV_G_ROUTING), 2u);

    EXPECT_EQ(device.setFormatbyEntityID("sensor", capture, kvFormat(640, 480, KV_IMAGE_FORMAT_UYVY)), 0);
    // Two S_FMT per bridge, sink and source, show that each entity was visited once.
    EXPECT_EQ(media->subdev("bridge a")->log().count(VIDIOC_SUBDEV_S_FMT), 2u) << "each entity once";
    EXPECT_EQ(media->subdev("bridge b")->log().count(VIDIOC_SUBDEV_S_FMT), 2u);
}

// ---- The sub-device model's kernel answers ---------------------------------------------------------

class media_subdev_model : public kvtest::TestbedTest {
protected:
    void SetUp() override
    {
        kvtest::TestbedTest::SetUp();
        if (IsSkipped())
            return;
        // A model with one sink and two source pads, installed on its own node. Pad 0 carries
        // stream 0 to pad 1 and stream 1 to pad 2.
        model = SubdevModel::install(bed, "/dev/v4l-subdev0", 81, 128, "bridge", {T::SINK, T::SOURCE, T::SOURCE}, true);
        model->setRoutes({SubdevModel::route(0, 0, 1, 0), SubdevModel::route(0, 1, 2, 0)});
        // Requests go straight to the model through this descriptor, with no library in between.
        fd.reset(::open("/dev/v4l-subdev0", O_RDWR));
        ASSERT_TRUE(fd.valid());
    }

    template <class S>
    int request(unsigned long code, S& arg)
    {
        // Returns 0 or the negated errno, the same convention as the library's returns.
        return ::ioctl(fd.get(), code, &arg) < 0 ? -errno : 0;
    }

    std::shared_ptr<SubdevModel> model;
    kvtest::UniqueFd fd;
};

TEST_F(media_subdev_model, StreamsNeedTheClientCapability)
{
    // Sink pad 0's stream 1 is a route end, so it can hold its own format.
    model->setFormat(0, 1, busFormat(64, 1, 0x1201));
    v4l2_compat::subdev_format f{};
    f.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    f.stream = 1;
    // Without the streams capability the model sets the stream to 0 and returns stream 0's format.
    ASSERT_EQ(request(VIDIOC_SUBDEV_G_FMT, f), 0);
    EXPECT_EQ(f.stream, 0u) << "taken as stream 0";
    EXPECT_EQ(f.format.width, 1920u);

    v4l2_subdev_client_capability cap{~0ULL};
    // All bits are asked for; the model grants only the two it supports and writes them back.
    ASSERT_EQ(request(VIDIOC_SUBDEV_S_CLIENT_CAP, cap), 0);
    EXPECT_EQ(cap.capabilities, V4L2_SUBDEV_CLIENT_CAP_STREAMS | V4L2_SUBDEV_CLIENT_CAP_INTERVAL_USES_WHICH);
    f.stream = 1;
    ASSERT_EQ(request(VIDIOC_SUBDEV_G_FMT, f), 0);
    EXPECT_EQ(f.format.width, 64u);
    f.stream = 2;
    // No route ends at stream 2 of pad 0.
    EXPECT_EQ(request(VIDIOC_SUBDEV_G_FMT, f), -EINVAL);
    f.stream = 0;
    // 2 is neither TRY (0) nor ACTIVE (1).
    f.which = 2;
    EXPECT_EQ(request(VIDIOC_SUBDEV_G_FMT, f), -EINVAL);

    model->setClientCapSupported(false);
    // Once client capabilities are unsupported, even reading them fails with ENOTTY.
    EXPECT_EQ(request(VIDIOC_SUBDEV_G_CLIENT_CAP, cap), -ENOTTY);
}

TEST_F(media_subdev_model, Enumerations)
{
    // The codes for sink pad 0, enumerated by index.
    model->setMbusCodes(0, {0x2006, 0x200F});
    // Each size entry has its minimum equal to its maximum, so index 1 is exactly 1920x1080.
    model->setFrameSizes(0x200F, {{640, 640, 480, 480}, {1920, 1920, 1080, 1080}});
    model->setFrameIntervals(0x200F, 1920, 1080, {{1, 30}, {1, 60}});

    std::vector<std::uint32_t> codes;
    v4l2_compat::subdev_mbus_code_enum code{};
    code.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    // Reads codes by index until the model refuses an index, here after 2 codes.
    for (code.index = 0; request(VIDIOC_SUBDEV_ENUM_MBUS_CODE, code) == 0; ++code.index)
        codes.push_back(code.code);
    EXPECT_THAT(codes, ElementsAre(0x2006u, 0x200Fu));

    v4l2_compat::subdev_frame_size_enum size{};
    size.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    size.code = 0x200F;
    size.index = 1;
    ASSERT_EQ(request(VIDIOC_SUBDEV_ENUM_FRAME_SIZE, size), 0);
    EXPECT_EQ(size.max_width, 1920u);
    EXPECT_EQ(size.max_height, 1080u);
    size.index = 2;
    // Only 2 sizes exist, so index 2 is past the end.
    EXPECT_EQ(request(VIDIOC_SUBDEV_ENUM_FRAME_SIZE, size), -EINVAL);
    size.code = 0x2006;
    size.index = 0;
    EXPECT_EQ(request(VIDIOC_SUBDEV_ENUM_FRAME_SIZE, size), -EINVAL) << "no sizes for this code";

    v4l2_compat::subdev_frame_interval_enum interval{};
    interval.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    interval.code = 0x200F;
    interval.width = 1920;
    interval.height = 1080;
    interval.index = 1;
    ASSERT_EQ(request(VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL, interval), 0);
    EXPECT_EQ(interval.interval.denominator, 60u);
    interval.width = 640;
    // Intervals exist only for 1920x1080 with this code.
    EXPECT_EQ(request(VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL, interval), -EINVAL);
}

TEST_F(media_subdev_model, FrameIntervals)
{
    v4l2_compat::subdev_frame_interval fi{};
    fi.pad = 1;
    // Pad 1's starting interval is 1/30.
    ASSERT_EQ(request(VIDIOC_SUBDEV_G_FRAME_INTERVAL, fi), 0);
    EXPECT_EQ(fi.interval.numerator, 1u);
    EXPECT_EQ(fi.interval.denominator, 30u);

    fi.interval = {1, 60};
    fi.which = 7;  // ignored without INTERVAL_USES_WHICH: taken as ACTIVE
    ASSERT_EQ(request(VIDIOC_SUBDEV_S_FRAME_INTERVAL, fi), 0);
    EXPECT_EQ(model->frameInterval(1, 0)->denominator, 60u);

    // From now on the model replaces any requested interval with 1/25 and returns it.
    model->adjustIntervals({1, 25});
    fi.interval = {1, 60};
    ASSERT_EQ(request(VIDIOC_SUBDEV_S_FRAME_INTERVAL, fi), 0);
    EXPECT_EQ(fi.interval.denominator, 25u) << "the driver's interval comes back";
    fi.interval = {};
    ASSERT_EQ(request(VIDIOC_SUBDEV_G_FRAME_INTERVAL, fi), 0);
    EXPECT_EQ(fi.interval.denominator, 25u);

    fi.interval = {0, 30};
    // A zero numerator is refused.
    EXPECT_EQ(request(VIDIOC_SUBDEV_S_FRAME_INTERVAL, fi), -EINVAL);
    fi.interval = {1, 30};
    // The model has pads 0 to 2 only.
    fi.pad = 3;
    EXPECT_EQ(request(VIDIOC_SUBDEV_S_FRAME_INTERVAL, fi), -EINVAL);
}

TEST_F(media_subdev_model, SetRoutingValidatesAndResetsFormats)
{
    model->setFormat(1, 0, busFormat(640, 480, 0x2008));
    // The second route names pad 1 as its sink.
    std::vector<v4l2_subdev_route> table{SubdevModel::route(0, 0, 2, 0), SubdevModel::route(1, 0, 2, 1)};
    v4l2_subdev_routing routing{};
    routing.which = V4L2_SUBDEV_FORMAT_ACTIVE;
    routing.routes = reinterpret_cast<std::uintptr_t>(table.data());
    routing.num_routes = 2;
    // 2 routes with room for only 1 is refused before the routes are checked.
    routing.len_routes = 1;
    EXPECT_EQ(request(VIDIOC_SUBDEV_S_ROUTING, routing), -EINVAL) << "more routes than room";
    routing.len_routes = 2;
    EXPECT_EQ(request(VIDIOC_SUBDEV_S_ROUTING, routing), -EINVAL) << "pad 1 is a source pad";

    table[1] = SubdevModel::route(0, 1, 2, 1);
    // The table is accepted and replaces the old one whole.
    ASSERT_EQ(request(VIDIOC_SUBDEV_S_ROUTING, routing), 0);
    EXPECT_THAT(model->routes(), ElementsAre(table[0], table[1]));
    // Pad 1, stream 0 ended a route before; with no route there now, its format is gone. Pad 2,
    // stream 1 is a new route end and starts with the default format.
    EXPECT_FALSE(model->format(1, 0)) << "not a route end any more";
    EXPECT_TRUE(sameFormat(*model->format(2, 1), SubdevModel::defaultFormat()));

    // An empty table with a null pointer is accepted and clears every route.
    routing.num_routes = 0;
    routing.len_routes = 0;
    routing.routes = 0;
    ASSERT_EQ(request(VIDIOC_SUBDEV_S_ROUTING, routing), 0);
    EXPECT_THAT(model->routes(), IsEmpty());
}

}  // namespace
