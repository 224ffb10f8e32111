// The MIPI streamer's format list: from the sensor sub-device, from the capture node, or the
// sensor's modes in the capture node's pixel formats, chosen by board, kernel and media device
// type; the i.MX 95 resolution limit; and the enumeration's edge cases.
#include <gmock/gmock.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "MipiFixture.h"
#include "gstplugin/PipelineInspect.h"

namespace kvtest {
namespace {
namespace mipi_format_list {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// (format, width, height, framerate) of a list entry; every entry must have `reserved` 0.
using Entry = std::tuple<int, int, int, int>;

// Turns the streamer's list into tuples that can be compared. It checks reserved on each entry
// along the way, so a nonzero reserved field fails the test even when every tuple matches.
std::vector<Entry> Entries(const std::vector<KvFormat>& formats)
{
    std::vector<Entry> entries;
    for (const KvFormat& f : formats) {
        EXPECT_EQ(f.reserved, 0);
        entries.emplace_back(f.format, f.width, f.height, f.framerate);
    }
    return entries;
}

// The image formats as ints, so that they fit the Entry tuples.
constexpr int UYVY = KV_IMAGE_FORMAT_UYVY;
constexpr int YUY2 = KV_IMAGE_FORMAT_YUY2;
constexpr int NV12 = KV_IMAGE_FORMAT_NV12;
constexpr int BGRA = KV_IMAGE_FORMAT_BGRA;
// The image format the list gives to a code or pixel format that has no image format of its own.
constexpr int NONE = KV_IMAGE_FORMAT_NONE;

// What the sensor lists: two UYVY sizes (the first with a size range), one YUY2 size.
const std::vector<Entry> kSensorList{
    {UYVY, 1920, 1080, 30}, {UYVY, 1920, 1080, 60}, {UYVY, 3840, 2160, 15}, {YUY2, 1920, 1080, 30}};
// What the capture node lists.
const std::vector<Entry> kCaptureList{{NV12, 1280, 720, 30}, {UYVY, 640, 480, 30}, {BGRA, 640, 480, 15}};
// The sensor's modes, once each and sorted, in each of the capture node's formats; UYVY is not one
// an image pipe is known to convert to.
const std::vector<Entry> kCombinedList{
    {NV12, 1920, 1080, 30}, {NV12, 1920, 1080, 60}, {NV12, 3840, 2160, 15},
    {NONE, 1920, 1080, 30}, {NONE, 1920, 1080, 60}, {NONE, 3840, 2160, 15},
    {BGRA, 1920, 1080, 30}, {BGRA, 1920, 1080, 60}, {BGRA, 3840, 2160, 15}};
// The combined list without its 3840x2160 entries. The i.MX 95 cases expect this list when the
// record's path count and route index call for the resolution limit.
const std::vector<Entry> kCombinedUpTo2048{{NV12, 1920, 1080, 30}, {NV12, 1920, 1080, 60}, {NONE, 1920, 1080, 30},
                                           {NONE, 1920, 1080, 60}, {BGRA, 1920, 1080, 30}, {BGRA, 1920, 1080, 60}};

class FormatListTest : public MipiTest {
protected:
    // Installs the board and kernel release that choose the list's source, then one sensor and one
    // capture node. No entry appears in both of their lists, so each expected list shows which
    // source was read.
    void BuildCamera(Board boardName, const std::string& kernel, uint32_t captureCaps = V4L2_CAP_VIDEO_CAPTURE)
    {
        installBoard(bed, boardName);
        writeKernelRelease(bed, kernel);
        BoardBuilder board(bed);
        sensor = board.subdev(0, "qapu 2-0048");
        // 0x200F and 0x2008 give UYVY and YUY2 (see EachKnownCodeGivesItsImageFormat), which are
        // the sensor list's two formats.
        sensor->setMbusCodes(0, {0x200F, 0x2008});
        // The first size is a range from 1280x720 up to 1920x1080. Only 1920x1080 reaches the
        // list, because intervals are asked for at the largest size of each range (see the pad 0
        // test).
        sensor->setFrameSizes(0x200F, {{1280, 1920, 720, 1080}, {3840, 3840, 2160, 2160}});
        sensor->setFrameIntervals(0x200F, 1920, 1080, {{1, 30}, {1, 60}});
        sensor->setFrameIntervals(0x200F, 3840, 2160, {{1, 15}});
        sensor->setFrameSizes(0x2008, {{1920, 1920, 1080, 1080}});
        sensor->setFrameIntervals(0x2008, 1920, 1080, {{1, 30}});

        VideoNodeSpec spec;
        // Streaming is always added. Only the capture capability varies, and a multi-planar one
        // also gives every format below the multi-planar buffer type.
        spec.capabilities = captureCaps | V4L2_CAP_STREAMING;
        capture = board.video("/dev/video0", 0, spec);
        const uint32_t type = (captureCaps & V4L2_CAP_VIDEO_CAPTURE_MPLANE) ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE
                                                                            : V4L2_BUF_TYPE_VIDEO_CAPTURE;
        // These three pixel formats give the capture list's NV12, UYVY and BGRA entries in this
        // order, and the combined list keeps the same order of formats.
        capture->addFormat({V4L2_PIX_FMT_NV12, "NV12", {{1280, 720, {{1, 30}}}}, 0, type});
        capture->addFormat({V4L2_PIX_FMT_UYVY, "UYVY", {{640, 480, {{1, 30}}}}, 0, type});
        capture->addFormat({V4L2_PIX_FMT_ABGR32, "AR24", {{640, 480, {{1, 15}}}}, 0, type});
    }

    // Kept so that a test can change the models after BuildCamera, before MakeStreamer, and can
    // read their request logs afterwards.
    std::shared_ptr<SubdevModel> sensor;
    std::shared_ptr<V4L2NodeModel> capture;
};

struct ListCase {
    const char* name;
    Board board;
    const char* kernel;
    int32_t mediaType;
    // Only the i.MX 95 cases set these two values; every other case leaves both at 0.
    uint8_t activePathCount;
    uint8_t activeRouteIndex;
    const std::vector<Entry>* expected;
};

void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class FormatListByBoard : public FormatListTest, public ::testing::WithParamInterface<ListCase> {};

TEST_P(FormatListByBoard, ComesFromTheBoardsSource)
{
    const ListCase& c = GetParam();
    BuildCamera(c.board, c.kernel);
    cameraInfo record = MipiRecord(c.mediaType);
    record.activePathCount = c.activePathCount;
    record.activeRouteIndex = c.activeRouteIndex;
    MakeStreamer(record);

    std::vector<KvFormat> formats(3);  // whatever the caller had is replaced
    ASSERT_EQ(streamer->GetFormatList(formats), 0);
    EXPECT_THAT(Entries(formats), ElementsAreArray(*c.expected));
}

constexpr const char* kK6_6 = "6.6.36-lts-next-gc7a6b0c1e7d5";
constexpr const char* kK6_1 = "6.1.55-lts+g0e2bd5f6c1a7";

// Worked for i.MX 95: route 5 of 2 paths and route 6 of 1 path keep 3840x2160, while route 6 of 2
// paths, no paths or nine paths drop it. On a 6.1 kernel the same board lists its capture node,
// and i.MX 8M Mini changes source between 5.15 and 6.6.
INSTANTIATE_TEST_SUITE_P(
    Boards, FormatListByBoard,
    ::testing::Values(
        ListCase{"ti_csi2rx_from_the_sensor", Board::TiJ721e, kK6_1, kTi, 0, 0, &kSensorList},
        ListCase{"intel_ipu6_from_the_sensor", Board::IntelIpu6Pc, "6.8.0-45-generic", kIntel, 0, 0, &kSensorList},
        ListCase{"raspberry_pi_from_the_sensor", Board::RaspberryPi4, kK6_6, kRaspberryPi, 0, 0, &kSensorList},
        ListCase{"synaptics_from_the_sensor", Board::SynapticsSl2619, "5.15.140", kSynaptics, 0, 0, &kSensorList},
        ListCase{"imx8mm_k6_6_from_the_sensor", Board::Imx8mMini, kK6_6, kNxp, 0, 0, &kSensorList},
        ListCase{"imx8mm_k5_15_from_the_capture_node", Board::Imx8mMini, "5.15.71", kNxp, 0, 0, &kCaptureList},
        ListCase{"imx93_k6_6_combined_without_a_limit", Board::Imx93, kK6_6, kNxp, 0, 0, &kCombinedList},
        ListCase{"imx95_route_5_of_2_paths_keeps_large_sizes", Board::Imx95, kK6_6, kNxp, 2, 5, &kCombinedList},
        ListCase{"imx95_route_6_of_1_path_keeps_large_sizes", Board::Imx95, kK6_6, kNxp, 1, 6, &kCombinedList},
        ListCase{"imx95_route_6_of_2_paths_drops_large_sizes", Board::Imx95, kK6_6, kNxp, 2, 6, &kCombinedUpTo2048},
        ListCase{"imx95_no_active_paths_drops_large_sizes", Board::Imx95, kK6_6, kNxp, 0, 0, &kCombinedUpTo2048},
        ListCase{"imx95_nine_paths_drop_large_sizes", Board::Imx95, kK6_6, kNxp, 9, 0, &kCombinedUpTo2048},
        ListCase{"imx95_k6_1_from_the_capture_node", Board::Imx95, kK6_1, kNxp, 0, 0, &kCaptureList},
        ListCase{"imx8mp_from_the_capture_node", Board::Imx8mPlus, kK6_6, kNxp, 0, 0, &kCaptureList},
        ListCase{"jetson_from_the_capture_node", Board::NvidiaJetson, "5.15.136-tegra", kJetson, 0, 0, &kCaptureList},
        ListCase{"no_media_device_from_the_capture_node", Board::PlainPc, "6.5.0-35-generic", kNoMedia, 0, 0,
                 &kCaptureList}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

TEST_F(FormatListTest, TheSensorIsAskedOnPad0AndForItsLargestSizes)
{
    BuildCamera(Board::TiJ721e, kK6_1);
    MakeStreamer(MipiRecord(kTi));
    std::vector<KvFormat> formats;
    ASSERT_EQ(streamer->GetFormatList(formats), 0);

    // Goes over every request the sensor model logged. Code enumerations must be on pad 0, stream
    // 0 and which 0, and interval enumerations on pad 0 at one of the two largest widths only.
    for (const LoggedRequest& request : sensor->log().requests()) {
        if (request.code == VIDIOC_SUBDEV_ENUM_MBUS_CODE) {
            v4l2_compat::subdev_mbus_code_enum sent;
            // received() holds the argument as the model got it; copying it into the compat struct
            // lets the test read its fields.
            std::memcpy(&sent, request.received().data(), sizeof(sent));
            EXPECT_EQ(sent.pad, 0u);
            EXPECT_EQ(sent.stream, 0u);
            EXPECT_EQ(sent.which, 0u);
        } else if (request.code == VIDIOC_SUBDEV_ENUM_FRAME_INTERVAL) {
            v4l2_compat::subdev_frame_interval_enum sent;
            std::memcpy(&sent, request.received().data(), sizeof(sent));
            EXPECT_EQ(sent.pad, 0u);
            // A width of 1280 here would mean the intervals were asked at the small end of the
            // size range.
            EXPECT_TRUE(sent.width == 1920 || sent.width == 3840) << "asked for " << sent.width;
        }
    }
}

TEST_F(FormatListTest, UnknownCodesAndZeroNumeratorsStillGiveEntries)
{
    BuildCamera(Board::TiJ721e, kK6_1);
    sensor->setMbusCodes(0, {0x3001});  // SBGGR8_1X8: no image format of ours
    sensor->setFrameSizes(0x3001, {{640, 640, 480, 480}});
    // Worked: 0/30 gives framerate 0 instead of dividing by zero, and 2/25 is 12.5 fps, cut to 12.
    // Both entries keep the size, with NONE as the format for a code that has no image format.
    sensor->setFrameIntervals(0x3001, 640, 480, {{0, 30}, {2, 25}});
    MakeStreamer(MipiRecord(kTi));

    std::vector<KvFormat> formats;
    ASSERT_EQ(streamer->GetFormatList(formats), 0);
    EXPECT_THAT(Entries(formats), ElementsAre(Entry{NONE, 640, 480, 0}, Entry{NONE, 640, 480, 12}));
}

TEST_F(FormatListTest, EachKnownCodeGivesItsImageFormat)
{
    BuildCamera(Board::TiJ721e, kK6_1);
    const std::vector<std::pair<uint32_t, int>> codes{
        {0x200F, UYVY}, {0x2006, UYVY}, {0x2008, YUY2}, {0x4001, KV_IMAGE_FORMAT_MJPG}, {0x3001, NONE}};
    std::vector<uint32_t> listed;
    std::vector<Entry> expected;
    // Each code gets its own width (640, 656, 672, 688, 704), so an entry with the wrong image
    // format cannot match another code's entry by its size.
    int width = 640;
    for (const auto& [code, format] : codes) {
        listed.push_back(code);
        sensor->setFrameSizes(code, {{static_cast<uint32_t>(width), static_cast<uint32_t>(width), 480, 480}});
        sensor->setFrameIntervals(code, width, 480, {{1, 30}});
        expected.emplace_back(format, width, 480, 30);
        width += 16;
    }
    sensor->setMbusCodes(0, listed);
    MakeStreamer(MipiRecord(kTi));

    std::vector<KvFormat> formats;
    ASSERT_EQ(streamer->GetFormatList(formats), 0);
    EXPECT_THAT(Entries(formats), ElementsAreArray(expected));
}

TEST_F(FormatListTest, ACodeEnumerationEndingWithAnotherErrorFails)
{
    BuildCamera(Board::TiJ721e, kK6_1);
    // EIO, not the EINVAL that ends a V4L2 enumeration. The streamer must treat it as a failure,
    // return -1 and leave the caller's two entries cleared.
    sensor->failNext(1, EIO, VIDIOC_SUBDEV_ENUM_MBUS_CODE);
    MakeStreamer(MipiRecord(kTi));
    std::vector<KvFormat> formats(2);
    EXPECT_EQ(streamer->GetFormatList(formats), -1);
    EXPECT_THAT(formats, IsEmpty());
}

TEST_F(FormatListTest, TheCombinedListFailsWhenTheSensorCannotBeListed)
{
    BuildCamera(Board::Imx93, kK6_6);
    // On i.MX 93 with 6.6 the list combines the sensor and the capture node. A failed sensor
    // enumeration must stop it before the capture node receives any request.
    sensor->failNext(1, EIO, VIDIOC_SUBDEV_ENUM_MBUS_CODE);
    MakeStreamer(MipiRecord(kNxp));
    std::vector<KvFormat> formats;
    EXPECT_EQ(streamer->GetFormatList(formats), -1);
    EXPECT_THAT(formats, IsEmpty());
    EXPECT_EQ(Reports(KV_LOG_LEVEL_ERROR, "GetIMX66FormatList", "Failed to get the format from subdevice."), 1u);
    EXPECT_EQ(capture->log().size(), 0u) << "the capture node is not asked";
}

TEST_F(FormatListTest, TheCombinedListReadsAMultiPlanarCaptureNode)
{
    // The combined list must come out the same when the capture node is multi-planar and its
    // formats carry the multi-planar buffer type.
    BuildCamera(Board::Imx93, kK6_6, V4L2_CAP_VIDEO_CAPTURE_MPLANE);
    MakeStreamer(MipiRecord(kNxp));
    std::vector<KvFormat> formats;
    ASSERT_EQ(streamer->GetFormatList(formats), 0);
    EXPECT_THAT(Entries(formats), ElementsAreArray(kCombinedList));
}

TEST_F(FormatListTest, AMissingSensorNodeGivesNoList)
{
    BuildCamera(Board::TiJ721e, kK6_1);
    // The record names v4l-subdev7, which no model answers, so the streamer cannot reach a sensor
    // to list.
    MakeStreamer(MipiRecord(kTi, "/dev/video0", "/dev/v4l-subdev7"));
    std::vector<KvFormat> formats(1);
    EXPECT_EQ(streamer->GetFormatList(formats), -1);
    EXPECT_THAT(formats, IsEmpty());
}

// The frame intervals of a format and size: a camera that is none of the maker's and whose list is
// its capture node's own gets the driver's fractions (12.5 fps as 2/25, in the driver's order); the
// maker's cameras, and lists built from the sensor, give one 1/framerate per list entry.
struct IntervalCase {
    const char* name;
    Board board;
    const char* kernel;
    int32_t mediaType;
    KV_CAMERA_PRODUCT_TYPE product;
    int format;
    uint16_t width;
    uint16_t height;
    // Fractions as numerator and denominator pairs, in the order the streamer returns them.
    std::vector<std::pair<uint32_t, uint32_t>> expected;
};

void PrintTo(const IntervalCase& c, std::ostream* out) { *out << c.name; }

class FrameIntervalsByCamera : public FormatListTest, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(FrameIntervalsByCamera, ComeFromTheSourceOfTheList)
{
    const IntervalCase& c = GetParam();
    BuildCamera(c.board, c.kernel);
    // A YUYV format at 320x180 with intervals 1/30 and 2/25, added to BuildCamera's formats, so
    // the driver's own 2/25 can be told apart from 1/12, the list's whole rate for it.
    capture->addFormat({V4L2_PIX_FMT_YUYV, "YUYV", {{320, 180, {{1, 30}, {2, 25}}}}, 0, V4L2_BUF_TYPE_VIDEO_CAPTURE});
    cameraInfo record = MipiRecord(c.mediaType);
    record.productType = c.product;
    MakeStreamer(record);

    KvFormat format;
    format.format = static_cast<KV_IMAGE_FORMAT>(c.format);
    format.width = c.width;
    format.height = c.height;
    KvFrameIntervals intervals;
    // Only discrete intervals are expected. For the maker's camera the 12 fps entry that comes
    // from 25/2 gives 1/12.
    ASSERT_EQ(streamer->GetFrameIntervals(format, intervals), 0);
    EXPECT_EQ(intervals.type, KV_FRAME_INTERVAL_DISCRETE);
    std::vector<std::pair<uint32_t, uint32_t>> fractions;
    for (const KvFrameInterval& interval : intervals.discrete)
        fractions.emplace_back(interval.numerator, interval.denominator);
    EXPECT_EQ(fractions, c.expected);
}

constexpr KV_CAMERA_PRODUCT_TYPE kGeneric = KVCAM_PRODUCT_TYPE_GENERIC_CAMERA;
constexpr KV_CAMERA_PRODUCT_TYPE kMaker = KVCAM_PRODUCT_TYPE_QAPU;

// In the last case even a generic camera gets 1/framerate, because on TiJ721e its list comes from
// the sensor: 1/30 and 1/60 for UYVY 1920x1080.
INSTANTIATE_TEST_SUITE_P(
    Cameras, FrameIntervalsByCamera,
    ::testing::Values(
        IntervalCase{"generic_capture_node_gives_the_drivers", Board::PlainPc, "6.12.0-amd64", kNoMedia, kGeneric,
                     YUY2, 320, 180, {{1, 30}, {2, 25}}},
        IntervalCase{"generic_imx8mp_capture_node_gives_the_drivers", Board::Imx8mPlus, kK6_6, kNxp, kGeneric, YUY2,
                     320, 180, {{1, 30}, {2, 25}}},
        IntervalCase{"makers_capture_node_gives_the_lists", Board::PlainPc, "6.12.0-amd64", kNoMedia, kMaker, YUY2,
                     320, 180, {{1, 30}, {1, 12}}},
        IntervalCase{"generic_sensor_list_gives_the_lists", Board::TiJ721e, kK6_1, kTi, kGeneric, UYVY, 1920, 1080,
                     {{1, 30}, {1, 60}}}),
    [](const ::testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

// The rate a capture asks for is the interval the camera gives for its list's entry: the driver's
// fraction where the list is the capture node's own (12.5 fps as 25/2), the whole rate where the
// list is the maker's or built from the sensor.
struct RateCase {
    const char* name;
    Board board;
    const char* kernel;
    int32_t mediaType;
    KV_CAMERA_PRODUCT_TYPE product;
    const char* rate;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.name; }

class CaptureRateByCamera : public FormatListTest, public ::testing::WithParamInterface<RateCase> {};

TEST_P(CaptureRateByCamera, IsTheIntervalOfTheEntry)
{
    const RateCase& c = GetParam();
    BuildCamera(c.board, c.kernel);
    capture->addFormat({V4L2_PIX_FMT_YUYV, "YUYV", {{320, 180, {{1, 30}, {2, 25}}}}, 0, V4L2_BUF_TYPE_VIDEO_CAPTURE});
    cameraInfo record = MipiRecord(c.mediaType);
    record.productType = c.product;
    MakeStreamer(record);
    std::vector<KvFormat> formats;
    ASSERT_EQ(streamer->GetFormatList(formats), 0);
    // The entry is found by its whole rate 12, which 2/25 gives for the 320 wide format in every
    // case. So each case picks the same entry, and only the rate asked for differs.
    const auto entry = std::find_if(formats.begin(), formats.end(), [](const KvFormat& f) {
        return f.format == KV_IMAGE_FORMAT_YUY2 && f.width == 320 && f.framerate == 12;
    });
    ASSERT_NE(entry, formats.end());

    // SetFormat builds the pipeline the spy records, and the capsfilter's caps show the rate the
    // capture asks for.
    ASSERT_EQ(streamer->SetFormat(*entry), 0);
    GstCaps* caps = nullptr;
    // g_object_get returns a reference to the caps, which the test releases after reading them.
    g_object_get(spy->element("capsfilter").get(), "caps", &caps, nullptr);
    EXPECT_EQ(CapsText(caps), std::string("video/x-raw, format=(string)YUY2, width=(int)320, height=(int)180, "
                                          "framerate=(fraction)") + c.rate);
    gst_caps_unref(caps);
}

// 12/1 for the maker's camera is the entry's whole framerate; 25/2 for generic cameras is the
// driver's fraction inverted into a rate.
INSTANTIATE_TEST_SUITE_P(
    Cameras, CaptureRateByCamera,
    ::testing::Values(
        RateCase{"generic_capture_node_asks_the_drivers", Board::PlainPc, "6.12.0-amd64", kNoMedia, kGeneric, "25/2"},
        RateCase{"generic_imx8mp_capture_node_asks_the_drivers", Board::Imx8mPlus, kK6_6, kNxp, kGeneric, "25/2"},
        RateCase{"makers_capture_node_asks_the_lists", Board::PlainPc, "6.12.0-amd64", kNoMedia, kMaker, "12/1"}),
    [](const ::testing::TestParamInfo<RateCase>& info) { return std::string(info.param.name); });

}  // namespace mipi_format_list
}  // namespace
}  // namespace kvtest
