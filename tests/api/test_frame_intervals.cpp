// KvGetFrameIntervals: the frame intervals of a format and size as fractions, as the driver of a
// simulated UVC camera gives them (discrete lists, stepwise and continuous ranges), the refusals
// with their logged reasons, and what a camera class without a capture node answers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <tuple>
#include <vector>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "camera/KvCamera.h"
#include "harness/LogCapture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Fraction = std::pair<uint32_t, uint32_t>;
using Node = kvtest::V4L2NodeModel;

std::vector<Fraction> Fractions(const std::vector<KvFrameInterval>& intervals)
{
    std::vector<Fraction> out;
    for (const KvFrameInterval& i : intervals)
        out.emplace_back(i.numerator, i.denominator);
    return out;
}

Fraction Of(const KvFrameInterval& i) { return {i.numerator, i.denominator}; }

// 'GREY' and 'Y16 ', formats the library has no name for.
const auto kGrey = static_cast<KV_IMAGE_FORMAT>(0x59455247);
const auto kY16 = static_cast<KV_IMAGE_FORMAT>(0x20363159);

KvFormat FormatOf(KV_IMAGE_FORMAT format, uint16_t width, uint16_t height)
{
    KvFormat f;
    f.width = width;
    f.height = height;
    f.format = format;
    f.framerate = 99;  // not looked at
    return f;
}

// A result that must not survive a call: each failure empties the caller's record.
KvFrameIntervals Stale()
{
    KvFrameIntervals stale;
    stale.type = KV_FRAME_INTERVAL_STEPWISE;
    stale.discrete = {{7, 7}};
    stale.min = stale.max = stale.step = {3, 4};
    return stale;
}

class FrameIntervals : public apitest::ApiWorldTest {
protected:
    // A camera whose node offers, in this order: GREY without 64x48, Y16 with it (both passed
    // through by their fourcc), YUYV 64x48 with three discrete intervals (NTSC's among
    // them) and 32x24 with one, MJPG 128x96 stepwise, NV12 32x24 continuous.
    std::shared_ptr<KvCamera> OpenCamera()
    {
        node = AddCamera("1-1", 0, "Interval Cam");
        node->clearFormats();
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_GREY, {{32, 24, {{1, 10}}}}));
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_Y16, {{64, 48, {{1, 20}, {1, 5}}}}));
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_YUYV, {{64, 48, {{1, 30}, {1001, 30000}, {1, 15}}}, {32, 24, {{2, 25}}}}));
        Node::Size stepwise{128, 96, {{1, 60}, {1, 5}, {1, 60}}, V4L2_FRMIVAL_TYPE_STEPWISE};
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_MJPEG, {stepwise}));
        Node::Size continuous{32, 24, {{1, 120}, {1, 1}, {1, 1}}, V4L2_FRMIVAL_TYPE_CONTINUOUS};
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_NV12, {continuous}));
        std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
        EXPECT_NE(camera, nullptr);
        if (camera) {
            EXPECT_EQ(KvOpen(camera), 0);
        }
        return camera;
    }

    std::shared_ptr<Node> node;
};

TEST_F(FrameIntervals, EachSizeGivesTheDriversIntervalsAsFractions)
{
    struct Case {
        const char* what;
        KvFormat format;
        KV_FRAME_INTERVAL_TYPE type;
        std::vector<Fraction> discrete;
        std::tuple<Fraction, Fraction, Fraction> range;  // min, max, step
    };
    const Fraction none{0, 0};
    const std::vector<Case> cases = {
        {"discrete, in the driver's order", FormatOf(KV_IMAGE_FORMAT_YUY2, 64, 48), KV_FRAME_INTERVAL_DISCRETE,
         {{1, 30}, {1001, 30000}, {1, 15}}, {none, none, none}},
        {"a second size of the same format", FormatOf(KV_IMAGE_FORMAT_YUY2, 32, 24), KV_FRAME_INTERVAL_DISCRETE,
         {{2, 25}}, {none, none, none}},
        {"stepwise", FormatOf(KV_IMAGE_FORMAT_MJPG, 128, 96), KV_FRAME_INTERVAL_STEPWISE, {},
         {{1, 60}, {1, 5}, {1, 60}}},
        {"continuous", FormatOf(KV_IMAGE_FORMAT_NV12, 32, 24), KV_FRAME_INTERVAL_CONTINUOUS, {},
         {{1, 120}, {1, 1}, {1, 1}}},
        {"a pixel format passed through by its fourcc", FormatOf(kY16, 64, 48), KV_FRAME_INTERVAL_DISCRETE,
         {{1, 20}, {1, 5}}, {none, none, none}},
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvFrameIntervals intervals = Stale();
        ASSERT_EQ(KvGetFrameIntervals(camera, c.format, intervals), 0);
        EXPECT_EQ(intervals.type, c.type);
        EXPECT_EQ(Fractions(intervals.discrete), c.discrete);
        EXPECT_EQ(std::make_tuple(Of(intervals.min), Of(intervals.max), Of(intervals.step)), c.range);
    }
    EXPECT_EQ(KvClose(camera), 0);
}

// A caller asks the intervals of each size it offers (an element building its caps asks dozens):
// a format the library names is asked of its own pixel format, not after a walk over the node's
// pixel formats (eighty on a generic camera) for each size.
TEST_F(FrameIntervals, ANamedFormatIsAskedOfItsOwnPixelFormatOnly)
{
    struct Case {
        const char* what;
        KvFormat format;
        size_t formatRequests;    // VIDIOC_ENUM_FMT
        size_t intervalRequests;  // VIDIOC_ENUM_FRAMEINTERVALS, the list's end among them
    };
    const std::vector<Case> cases = {
        {"three discrete intervals", FormatOf(KV_IMAGE_FORMAT_YUY2, 64, 48), 0, 4},
        {"a stepwise range", FormatOf(KV_IMAGE_FORMAT_MJPG, 128, 96), 0, 1},
        {"the last pixel format of the node", FormatOf(KV_IMAGE_FORMAT_NV12, 32, 24), 0, 1},
        // A pixel format passed through by its fourcc is asked of itself, no walk.
        {"a passed-through fourcc", FormatOf(kY16, 64, 48), 0, 3},
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node->log().clear();
        KvFrameIntervals intervals;
        ASSERT_EQ(KvGetFrameIntervals(camera, c.format, intervals), 0);
        EXPECT_EQ(node->log().count(VIDIOC_ENUM_FMT), c.formatRequests);
        EXPECT_EQ(node->log().count(VIDIOC_ENUM_FRAMEINTERVALS), c.intervalRequests);
    }
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FrameIntervals, TheFormatListGivesTheSameRatesRoundedDown)
{
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    std::vector<std::tuple<int, int, int, int>> listed;
    for (const KvFormat& f : formats)
        listed.emplace_back(f.format, f.width, f.height, f.framerate);
    EXPECT_THAT(listed, ElementsAre(std::make_tuple(kGrey, 32, 24, 10),
                                    std::make_tuple(kY16, 64, 48, 20),
                                    std::make_tuple(kY16, 64, 48, 5),
                                    std::make_tuple(KV_IMAGE_FORMAT_YUY2, 64, 48, 30),
                                    std::make_tuple(KV_IMAGE_FORMAT_YUY2, 64, 48, 29),
                                    std::make_tuple(KV_IMAGE_FORMAT_YUY2, 64, 48, 15),
                                    std::make_tuple(KV_IMAGE_FORMAT_YUY2, 32, 24, 12),
                                    std::make_tuple(KV_IMAGE_FORMAT_MJPG, 128, 96, 60),
                                    std::make_tuple(KV_IMAGE_FORMAT_NV12, 32, 24, 120)));
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FrameIntervals, AFormatOrSizeTheCameraLacksIsRefusedWithItsReason)
{
    struct Case {
        const char* what;
        KvFormat format;
        bool driverError;  // the node's next VIDIOC_ENUM_FRAMEINTERVALS fails with EIO
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"a size the format does not have", FormatOf(KV_IMAGE_FORMAT_YUY2, 128, 96), false,
         "The camera has no image format YUY2 at 128x96"},
        {"a passed-through format without the size", FormatOf(kGrey, 64, 48), false,
         "The camera has no image format GREY at 64x48"},
        {"an image format the node does not have", FormatOf(KV_IMAGE_FORMAT_BGRA, 64, 48), false,
         "The camera has no image format"},
        {"a driver error at the first interval", FormatOf(KV_IMAGE_FORMAT_YUY2, 64, 48), true,
         "Failed to list the frame intervals of 64x48: Input/output error"},
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The YUYV walk passes two pixel formats of other image formats first; those are not asked.
        if (c.driverError)
            node->failNext(1, EIO, kvtest::RequestMatch::ioctl(VIDIOC_ENUM_FRAMEINTERVALS));
        kvtest::LogCapture log;
        KvFrameIntervals intervals = Stale();
        EXPECT_EQ(KvGetFrameIntervals(camera, c.format, intervals), -1);
        EXPECT_THAT(log.messages(), ElementsAre(HasSubstr(c.logged)));
        EXPECT_EQ(intervals.type, KV_FRAME_INTERVAL_DISCRETE);
        EXPECT_THAT(intervals.discrete, ::testing::IsEmpty());
        EXPECT_EQ(Of(intervals.min), Fraction(0, 0));
        node->clearFaults();
    }
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FrameIntervals, ACameraThatIsNotOpenIsRefusedWithItsReason)
{
    OpenCamera();
    const std::shared_ptr<KvCamera> closed = KvInitialCameraDevice(0);
    ASSERT_NE(closed, nullptr);
    kvtest::LogCapture log;
    KvFrameIntervals intervals = Stale();
    EXPECT_EQ(KvGetFrameIntervals(closed, FormatOf(KV_IMAGE_FORMAT_YUY2, 64, 48), intervals), -1);
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("The camera is not open")));
    EXPECT_THAT(intervals.discrete, ::testing::IsEmpty());
}

// A camera class with a format list of its own but no capture node the library asks.
class ListOnlyCamera : public KvCamera {
public:
    using KvCamera::KvCamera;
    int GetFormatList(std::vector<KvFormat>& formats) override
    {
        formats = {FormatOf(KV_IMAGE_FORMAT_YUY2, 640, 480), FormatOf(KV_IMAGE_FORMAT_MJPG, 640, 480),
                   FormatOf(KV_IMAGE_FORMAT_YUY2, 640, 480), FormatOf(KV_IMAGE_FORMAT_YUY2, 320, 240)};
        formats[0].framerate = 30;
        formats[1].framerate = 60;
        formats[2].framerate = 15;
        formats[3].framerate = 5;
        return 0;
    }
};

TEST(FrameIntervalsWithoutACaptureNode, TheFormatListsRatesComeBackAsOneOverTheRate)
{
    struct Case {
        KvFormat format;
        int result;
        std::vector<Fraction> discrete;
    };
    const std::vector<Case> cases = {
        {FormatOf(KV_IMAGE_FORMAT_YUY2, 640, 480), 0, {{1, 30}, {1, 15}}},
        {FormatOf(KV_IMAGE_FORMAT_MJPG, 640, 480), 0, {{1, 60}}},
        {FormatOf(KV_IMAGE_FORMAT_YUY2, 320, 240), 0, {{1, 5}}},
        {FormatOf(KV_IMAGE_FORMAT_MJPG, 320, 240), -1, {}},
        {FormatOf(KV_IMAGE_FORMAT_YUY2, 640, 240), -1, {}},
    };
    const auto camera = std::make_shared<ListOnlyCamera>(cameraInfo{});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format.format) + " " + std::to_string(c.format.width) + "x" +
                     std::to_string(c.format.height));
        kvtest::LogCapture log;
        KvFrameIntervals intervals = Stale();
        EXPECT_EQ(KvGetFrameIntervals(camera, c.format, intervals), c.result);
        EXPECT_EQ(intervals.type, KV_FRAME_INTERVAL_DISCRETE);
        EXPECT_EQ(Fractions(intervals.discrete), c.discrete);
        EXPECT_EQ(Of(intervals.step), Fraction(0, 0));
        EXPECT_EQ(log.messages().size(), c.result == 0 ? 0u : 1u);
    }
}

}  // namespace
