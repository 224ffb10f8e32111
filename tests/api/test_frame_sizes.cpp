// Frame sizes as ranges: KvGetFrameSizes gives a driver's discrete list, stepwise range or
// continuous range as it is; the format list lists a range once, at the size the driver delivers
// when asked for its largest; a capture takes any size on a range and refuses one between its
// steps, naming them. The camera is a simulated UVC camera whose node answers as a driver of
// ranges does (a TV input behind a scaler delivers less than its range's largest).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "gstplugin/PipelineInspect.h"
#include "harness/LogCapture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Node = kvtest::V4L2NodeModel;
using Size = std::pair<uint32_t, uint32_t>;

// 'GREY', a format the library has no name for.
const auto kGrey = static_cast<KV_IMAGE_FORMAT>(0x59455247);

KvFormat FormatOf(KV_IMAGE_FORMAT format, uint16_t width, uint16_t height, uint16_t framerate = 25)
{
    KvFormat f;
    f.width = width;
    f.height = height;
    f.format = format;
    f.framerate = framerate;
    return f;
}

Size SizeOf(const KvFrameSize& size) { return {size.width, size.height}; }

std::vector<Size> SizesOf(const std::vector<KvFrameSize>& sizes)
{
    std::vector<Size> out;
    for (const KvFrameSize& size : sizes)
        out.push_back(SizeOf(size));
    return out;
}

class FrameSizes : public apitest::ApiWorldTest {
protected:
    // YUYV: 64x48 and 32x24; NV12: stepwise 16x16 to 640x480 in steps of 8x4, delivering at
    // most 320x240, at 25 fps; MJPG: continuous 32x24 to 1920x1080 at 30 or 15 fps; GREY (passed
    // through): stepwise 2x2 to 64x64 in steps of 2x2, interlaced.
    std::shared_ptr<KvCamera> OpenCamera()
    {
        node = AddCamera("1-1", 0, "Range Cam");
        node->clearFormats();
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_YUYV, {{64, 48, {{1, 30}}}, {32, 24, {{1, 15}}}}));
        Node::Format tv = Node::Format::Ranged(V4L2_PIX_FMT_NV12, V4L2_FRMSIZE_TYPE_STEPWISE, {16, 640, 8, 16, 480, 4}, {{1, 25}});
        tv.deliversWidth = 320;
        tv.deliversHeight = 240;
        node->addFormat(tv);
        node->addFormat(
            Node::Format::Ranged(V4L2_PIX_FMT_MJPEG, V4L2_FRMSIZE_TYPE_CONTINUOUS, {32, 1920, 0, 24, 1080, 0}, {{1, 30}, {1, 15}}));
        Node::Format grey = Node::Format::Ranged(V4L2_PIX_FMT_GREY, V4L2_FRMSIZE_TYPE_STEPWISE, {2, 64, 2, 2, 64, 2}, {{1, 50}});
        grey.field = V4L2_FIELD_INTERLACED;
        node->addFormat(grey);
        std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
        EXPECT_NE(camera, nullptr);
        if (camera) {
            EXPECT_EQ(KvOpen(camera), 0);
        }
        return camera;
    }

    // The size the capture's caps ask for, "none" without a pipeline.
    std::string CapsSize() const
    {
        kvtest::ElementRef filter = spy.element("capsfilter");
        if (!filter)
            return "none";
        GstCaps* caps = nullptr;
        g_object_get(filter.get(), "caps", &caps, nullptr);
        int width = 0, height = 0;
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "width", &width);
        gst_structure_get_int(gst_caps_get_structure(caps, 0), "height", &height);
        gst_caps_unref(caps);
        return std::to_string(width) + "x" + std::to_string(height);
    }

    std::shared_ptr<Node> node;
    kvtest::PipelineSpy spy;
};

TEST_F(FrameSizes, EachFormatGivesItsSizesAsTheDriverDoes)
{
    struct Case {
        const char* what;
        KV_IMAGE_FORMAT format;
        KV_FRAME_SIZE_TYPE type;
        std::vector<Size> discrete;
        std::tuple<Size, Size, Size> range;  // min, max, step
    };
    const Size none{0, 0};
    const std::vector<Case> cases = {
        {"a discrete list, in the driver's order", KV_IMAGE_FORMAT_YUY2, KV_FRAME_SIZE_DISCRETE, {{64, 48}, {32, 24}},
         {none, none, none}},
        // The range as the driver gives it, not the smaller size it delivers at most.
        {"stepwise", KV_IMAGE_FORMAT_NV12, KV_FRAME_SIZE_STEPWISE, {}, {{16, 16}, {640, 480}, {8, 4}}},
        // A driver leaves a continuous range's step empty: every pixel is a step.
        {"continuous", KV_IMAGE_FORMAT_MJPG, KV_FRAME_SIZE_CONTINUOUS, {}, {{32, 24}, {1920, 1080}, {1, 1}}},
        {"a pixel format passed through", kGrey, KV_FRAME_SIZE_STEPWISE, {}, {{2, 2}, {64, 64}, {2, 2}}},
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvFrameSizes sizes;
        sizes.discrete = {{7, 7}};  // emptied by the call
        ASSERT_EQ(KvGetFrameSizes(camera, c.format, sizes), 0);
        EXPECT_EQ(sizes.type, c.type);
        EXPECT_EQ(SizesOf(sizes.discrete), c.discrete);
        EXPECT_EQ(std::make_tuple(SizeOf(sizes.min), SizeOf(sizes.max), SizeOf(sizes.step)), c.range);
    }
    EXPECT_EQ(KvClose(camera), 0);
}

// An element building its caps asks the sizes of every format the camera lists (some eighty on a
// generic camera): a format the node has is asked of its own pixel format, not after a walk over
// the node's pixel formats for each; only one it lacks walks them, to say so.
TEST_F(FrameSizes, AFormatIsAskedOfItsOwnPixelFormatWithoutAWalk)
{
    struct Case {
        const char* what;
        KV_IMAGE_FORMAT format;
        int result;
        size_t formatRequests;  // VIDIOC_ENUM_FMT, the list's end among them
    };
    const std::vector<Case> cases = {
        {"a discrete list", KV_IMAGE_FORMAT_YUY2, 0, 0},
        {"a stepwise range", KV_IMAGE_FORMAT_NV12, 0, 0},
        {"the last pixel format of the node, passed through", kGrey, 0, 0},
        {"a format the node lacks", KV_IMAGE_FORMAT_BGRA, -1, 5},
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        node->log().clear();
        KvFrameSizes sizes;
        EXPECT_EQ(KvGetFrameSizes(camera, c.format, sizes), c.result);
        EXPECT_EQ(node->log().count(VIDIOC_ENUM_FMT), c.formatRequests);
    }
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FrameSizes, AFormatTheCameraLacksIsRefusedWithItsReason)
{
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    kvtest::LogCapture log;
    KvFrameSizes sizes;
    sizes.type = KV_FRAME_SIZE_STEPWISE;
    EXPECT_EQ(KvGetFrameSizes(camera, KV_IMAGE_FORMAT_BGRA, sizes), -1);
    EXPECT_EQ(sizes.type, KV_FRAME_SIZE_DISCRETE);
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("The camera has no image format BGRA")));
    EXPECT_EQ(KvGetFrameSizes(nullptr, KV_IMAGE_FORMAT_YUY2, sizes), -1);
    EXPECT_EQ(KvClose(camera), 0);
}

// A range is one row per interval; with no format in force to go by, at the size the driver
// delivers when asked for the largest: the TV input's 320x240, not the 640x480 its range reaches
// to; the continuous range's largest, which the driver delivers.
TEST_F(FrameSizes, TheFormatListListsARangeAtTheSizeTheDriverDelivers)
{
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    std::vector<std::tuple<int, int, int, int>> listed;
    for (const KvFormat& f : formats)
        listed.emplace_back(f.format, f.width, f.height, f.framerate);
    EXPECT_THAT(listed, ElementsAre(std::make_tuple(KV_IMAGE_FORMAT_YUY2, 64, 48, 30),
                                    std::make_tuple(KV_IMAGE_FORMAT_YUY2, 32, 24, 15),
                                    std::make_tuple(KV_IMAGE_FORMAT_NV12, 320, 240, 25),
                                    std::make_tuple(KV_IMAGE_FORMAT_MJPG, 1920, 1080, 30),
                                    std::make_tuple(KV_IMAGE_FORMAT_MJPG, 1920, 1080, 15),
                                    std::make_tuple(kGrey, 64, 64, 50)));
    EXPECT_EQ(KvClose(camera), 0);
}

// A driver with a format in force lists a range at that size, as it answers it for each pixel
// format (the TV input's standard picture, 720x576, rather than what its scaler reaches); a size
// in force off a range leaves that range at the size delivered for its largest.
TEST_F(FrameSizes, TheFormatListListsARangeAtTheSizeInForce)
{
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    node->setCurrentFormat(V4L2_PIX_FMT_NV12, 720, 576);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    std::vector<std::tuple<int, int, int, int>> listed;
    for (const KvFormat& f : formats)
        listed.emplace_back(f.format, f.width, f.height, f.framerate);
    // NV12 delivers at most 320x240 of it; GREY's range ends at 64x64: its largest.
    EXPECT_THAT(listed, ElementsAre(std::make_tuple(KV_IMAGE_FORMAT_YUY2, 64, 48, 30),
                                    std::make_tuple(KV_IMAGE_FORMAT_YUY2, 32, 24, 15),
                                    std::make_tuple(KV_IMAGE_FORMAT_NV12, 320, 240, 25),
                                    std::make_tuple(KV_IMAGE_FORMAT_MJPG, 720, 576, 30),
                                    std::make_tuple(KV_IMAGE_FORMAT_MJPG, 720, 576, 15),
                                    std::make_tuple(kGrey, 64, 64, 50)));
    node->setCurrentFormat(V4L2_PIX_FMT_NV12, 104, 80);
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    listed.clear();
    for (const KvFormat& f : formats)
        if (f.format == KV_IMAGE_FORMAT_NV12 || f.format == KV_IMAGE_FORMAT_MJPG)
            listed.emplace_back(f.format, f.width, f.height, f.framerate);
    EXPECT_THAT(listed, ElementsAre(std::make_tuple(KV_IMAGE_FORMAT_NV12, 104, 80, 25),
                                    std::make_tuple(KV_IMAGE_FORMAT_MJPG, 104, 80, 30),
                                    std::make_tuple(KV_IMAGE_FORMAT_MJPG, 104, 80, 15)));
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FrameSizes, ACaptureTakesAnySizeOnARangeAndRefusesOneBetweenItsSteps)
{
    struct Case {
        const char* what;
        KvFormat format;
        int result;
        const char* logged;  // the refusal's reason; none for a capture set up
    };
    const std::vector<Case> cases = {
        {"the smallest of a stepwise range", FormatOf(KV_IMAGE_FORMAT_NV12, 16, 16), 0, nullptr},
        {"some steps in", FormatOf(KV_IMAGE_FORMAT_NV12, 16 + 8 * 13, 16 + 4 * 41), 0, nullptr},
        {"the largest of the range", FormatOf(KV_IMAGE_FORMAT_NV12, 640, 480), 0, nullptr},
        {"a width between two steps", FormatOf(KV_IMAGE_FORMAT_NV12, 100, 100), -1,
         "The camera has no size 100x100 of NV12: it takes stepwise 16x16 to 640x480 step 8x4"},
        {"a height between two steps", FormatOf(KV_IMAGE_FORMAT_NV12, 104, 102), -1,
         "The camera has no size 104x102 of NV12: it takes stepwise 16x16 to 640x480 step 8x4"},
        {"beyond the range", FormatOf(KV_IMAGE_FORMAT_NV12, 648, 480), -1,
         "The camera has no size 648x480 of NV12: it takes stepwise 16x16 to 640x480 step 8x4"},
        {"below the range", FormatOf(KV_IMAGE_FORMAT_NV12, 8, 16), -1, "it takes stepwise 16x16 to 640x480 step 8x4"},
        {"any size of a continuous range", FormatOf(KV_IMAGE_FORMAT_MJPG, 1279, 721, 30), 0, nullptr},
        {"beyond a continuous range", FormatOf(KV_IMAGE_FORMAT_MJPG, 1921, 1080, 30), -1,
         "The camera has no size 1921x1080 of MJPG: it takes continuous 32x24 to 1920x1080"},
        {"a passed-through format's range", FormatOf(kGrey, 33, 32, 50), -1,
         "The camera has no size 33x32 of GREY: it takes stepwise 2x2 to 64x64 step 2x2"},
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::LogCapture log;
        EXPECT_EQ(KvSetFormat(camera, c.format), c.result);
        if (c.logged == nullptr) {
            EXPECT_EQ(CapsSize(), std::to_string(c.format.width) + "x" + std::to_string(c.format.height));
            EXPECT_THAT(log.messages(), IsEmpty());
        } else {
            EXPECT_THAT(log.messages(), ElementsAre(HasSubstr(c.logged)));
        }
    }
    EXPECT_EQ(KvClose(camera), 0);
}

// The same check stands before a capture at an exact interval.
TEST_F(FrameSizes, ACaptureAtAnIntervalRefusesASizeBetweenSteps)
{
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    {
        kvtest::LogCapture log;
        EXPECT_EQ(KvSetFormatInterval(camera, FormatOf(KV_IMAGE_FORMAT_NV12, 24, 20), {1, 25}), 0);
        EXPECT_EQ(CapsSize(), "24x20");
        EXPECT_THAT(log.messages(), IsEmpty());
    }
    kvtest::LogCapture log;
    EXPECT_EQ(KvSetFormatInterval(camera, FormatOf(KV_IMAGE_FORMAT_NV12, 25, 20), {1, 25}), -1);
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("The camera has no size 25x20 of NV12")));
    EXPECT_EQ(KvClose(camera), 0);
}

}  // namespace
