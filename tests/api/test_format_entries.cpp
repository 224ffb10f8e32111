// The formats of a camera as the driver gives them: the rows of KvGetFormatEntries with their
// intervals as fractions, pixel formats passed through by their fourcc and named as v4l2-ctl names
// them, KvSetFormatInterval streaming exactly the interval asked for, and KvGetFormatDetails
// answering what the driver's VIDIOC_TRY_FMT and VIDIOC_CROPCAP say.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "ApiWorld.h"
#include "KaveloSDK.h"
#include "gstplugin/PipelineInspect.h"
#include "harness/LogCapture.h"

namespace {
namespace format_entries {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Node = kvtest::V4L2NodeModel;
using Row = std::tuple<std::string, int, int, int, uint32_t, uint32_t>;  // name, size, fps, interval

KvFormat FormatOf(KV_IMAGE_FORMAT format, uint16_t width, uint16_t height, uint16_t framerate = 0)
{
    KvFormat f;
    f.width = width;
    f.height = height;
    f.framerate = framerate;
    f.format = format;
    return f;
}

KV_IMAGE_FORMAT Fourcc(const char (&code)[5])
{
    return static_cast<KV_IMAGE_FORMAT>(code[0] | code[1] << 8 | code[2] << 16 | static_cast<uint32_t>(code[3]) << 24);
}

class FormatEntries : public apitest::ApiWorldTest {
protected:
    // GREY (no name of the library's) at 64x48 with 12.5 and 10 fps, YUYV at 64x48 with 1/12
    // beside 2/25 and NTSC's 29.97, MJPG 128x96 stepwise from 1/60 to 1/5 in steps of 1/60.
    std::shared_ptr<KvCamera> OpenCamera()
    {
        node = AddCamera("1-1", 0, "Entry Cam");
        node->clearFormats();
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_GREY, {{64, 48, {{2, 25}, {1, 10}}}}));
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_YUYV, {{64, 48, {{1, 12}, {2, 25}, {1001, 30000}}}}));
        node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_MJPEG, {{128, 96, {{1, 60}, {1, 5}, {1, 60}}, V4L2_FRMIVAL_TYPE_STEPWISE}}));
        std::shared_ptr<KvCamera> camera = KvInitialCameraDevice(0);
        EXPECT_NE(camera, nullptr);
        if (camera) {
            EXPECT_EQ(KvOpen(camera), 0);
        }
        return camera;
    }

    // The framerate the capture's caps ask for, "N/D".
    std::string CapsRate() const
    {
        kvtest::ElementRef filter = spy.element("capsfilter");
        if (!filter)
            return "no pipeline";
        GstCaps* caps = nullptr;
        g_object_get(filter.get(), "caps", &caps, nullptr);
        int frames = 0;
        int seconds = 0;
        gst_structure_get_fraction(gst_caps_get_structure(caps, 0), "framerate", &frames, &seconds);
        gst_caps_unref(caps);
        return std::to_string(frames) + "/" + std::to_string(seconds);
    }

    std::shared_ptr<Node> node;
    kvtest::PipelineSpy spy;
};

TEST_F(FormatEntries, EveryRowCarriesTheDriversIntervalInTheListsOrder)
{
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<KvFormatEntry> entries{{FormatOf(KV_IMAGE_FORMAT_RGB, 1, 1), {7, 7}}};  // replaced, not extended
    ASSERT_EQ(KvGetFormatEntries(camera, entries), 0);
    std::vector<Row> rows;
    for (const KvFormatEntry& e : entries)
        rows.emplace_back(KvImageFormatName(e.format.format), e.format.width, e.format.height, e.format.framerate,
                          e.interval.numerator, e.interval.denominator);
    EXPECT_THAT(rows, ElementsAre(Row{"GREY", 64, 48, 12, 2, 25}, Row{"GREY", 64, 48, 10, 1, 10},
                                  Row{"YUY2", 64, 48, 12, 1, 12}, Row{"YUY2", 64, 48, 12, 2, 25},
                                  Row{"YUY2", 64, 48, 29, 1001, 30000},
                                  // a range: its shortest interval, as the format list's rate
                                  Row{"MJPG", 128, 96, 60, 1, 60}));

    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    ASSERT_EQ(formats.size(), entries.size());
    for (size_t i = 0; i < formats.size(); ++i) {
        EXPECT_EQ(std::make_tuple(formats[i].format, formats[i].width, formats[i].height, formats[i].framerate),
                  std::make_tuple(entries[i].format.format, entries[i].format.width, entries[i].format.height,
                                  entries[i].format.framerate))
            << "entry " << i;
    }
    EXPECT_EQ(formats[0].format, Fourcc("GREY"));
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FormatEntries, SetFormatIntervalStreamsExactlyTheIntervalAskedFor)
{
    struct Case {
        const char* what;
        KvFormat format;
        KvFrameInterval interval;
        int result;
        const char* rate;    // the capture's caps
        const char* logged;  // the refusal's reason
    };
    const KvFormat yuyv = FormatOf(KV_IMAGE_FORMAT_YUY2, 64, 48, 99);  // the framerate is not looked at
    const KvFormat mjpg = FormatOf(KV_IMAGE_FORMAT_MJPG, 128, 96);
    const std::vector<Case> cases = {
        {"12.5 fps beside the whole 12", yuyv, {2, 25}, 0, "25/2", nullptr},
        {"the whole 12 beside 12.5", yuyv, {1, 12}, 0, "12/1", nullptr},
        {"an interval written otherwise (4/50 is 2/25)", yuyv, {4, 50}, 0, "25/2", nullptr},
        {"NTSC's rate", yuyv, {1001, 30000}, 0, "30000/1001", nullptr},
        {"a passed-through format", FormatOf(Fourcc("GREY"), 64, 48), {2, 25}, 0, "25/2", nullptr},
        {"a step of a stepwise range", mjpg, {2, 60}, 0, "30/1", nullptr},
        {"an interval the list lacks", yuyv, {1, 30}, -1, nullptr,
         "The camera does not offer the frame interval 1/30 for YUY2 64x48"},
        {"between two steps of a range", mjpg, {3, 120}, -1, nullptr,
         "The camera does not offer the frame interval 3/120 for MJPG 128x96"},
        {"beyond the range", mjpg, {1, 120}, -1, nullptr,
         "The camera does not offer the frame interval 1/120 for MJPG 128x96"},
        {"no interval at all", yuyv, {0, 0}, -1, nullptr, "The camera does not offer the frame interval 0/0"},
        {"a size the format lacks", FormatOf(KV_IMAGE_FORMAT_YUY2, 32, 24), {1, 12}, -1, nullptr,
         "The camera has no image format YUY2 at 32x24"},
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kvtest::LogCapture log;
        EXPECT_EQ(KvSetFormatInterval(camera, c.format, c.interval), c.result);
        if (c.rate) {
            EXPECT_EQ(CapsRate(), c.rate);
            EXPECT_THAT(log.messages(), ::testing::IsEmpty());
        } else {
            EXPECT_THAT(log.messages(), ElementsAre(HasSubstr(c.logged)));
        }
    }
    EXPECT_EQ(KvClose(camera), 0);
}

TEST_F(FormatEntries, DetailsAreTheDriversAnswerToTryingTheFormat)
{
    struct Case {
        const char* what;
        KvFormat format;
        std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t> answer;  // fourcc, field, colorspace, line, image
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    // This driver delivers its MJPG frames interlaced in BT.601 with a larger image size.
    Node::Format mjpg = kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_MJPEG, {{128, 96, {{1, 30}}}});
    mjpg.field = V4L2_FIELD_INTERLACED;
    mjpg.colorspace = V4L2_COLORSPACE_SMPTE170M;
    mjpg.sizeImage = 65536;
    node->clearFormats();
    node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_GREY, {{64, 48, {{1, 10}}}}));
    node->addFormat(kvtest::V4L2NodeModel::Format::Of(V4L2_PIX_FMT_YUYV, {{64, 48, {{1, 30}}}}));
    node->addFormat(mjpg);
    node->setPixelAspect(54, 59);
    const std::vector<Case> cases = {
        {"a passed-through format", FormatOf(Fourcc("GREY"), 64, 48),
         {V4L2_PIX_FMT_GREY, V4L2_FIELD_NONE, V4L2_COLORSPACE_SRGB, 64, 64 * 48}},
        {"a named format", FormatOf(KV_IMAGE_FORMAT_YUY2, 64, 48),
         {V4L2_PIX_FMT_YUYV, V4L2_FIELD_NONE, V4L2_COLORSPACE_SRGB, 128, 64 * 48 * 2}},
        {"the driver's own field and colorimetry", FormatOf(KV_IMAGE_FORMAT_MJPG, 128, 96),
         {V4L2_PIX_FMT_MJPEG, V4L2_FIELD_INTERLACED, V4L2_COLORSPACE_SMPTE170M, 0, 65536}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KvFormatDetails details;
        ASSERT_EQ(KvGetFormatDetails(camera, c.format, details), 0);
        EXPECT_EQ(std::make_tuple(details.fourcc, details.field, details.colorspace, details.bytesPerLine,
                                  details.sizeImage),
                  c.answer);
        EXPECT_EQ(std::make_pair(details.pixelAspect.numerator, details.pixelAspect.denominator),
                  std::make_pair(54u, 59u));
    }
    // A driver without cropping gives no pixel aspect: square pixels.
    node->setPixelAspect(0, 0);
    KvFormatDetails details;
    ASSERT_EQ(KvGetFormatDetails(camera, FormatOf(KV_IMAGE_FORMAT_YUY2, 64, 48), details), 0);
    EXPECT_EQ(std::make_pair(details.pixelAspect.numerator, details.pixelAspect.denominator), std::make_pair(1u, 1u));
    // Asking changes nothing: no format is set on the node.
    EXPECT_THAT(node->log().names(), ::testing::Not(::testing::Contains("VIDIOC_S_FMT")));
    EXPECT_EQ(KvClose(camera), 0);
}

// One entry of the list asks the driver no further than that entry: the pixel formats after it
// are not listed, nor the sizes and intervals after it of its own pixel format. An index beyond
// the list walks it whole and is refused with the number of entries there are.
TEST_F(FormatEntries, OneEntryIsTheListsAndAsksNoFurther)
{
    struct Case {
        size_t index;
        size_t formatRequests;    // VIDIOC_ENUM_FMT, the list's end among them
        size_t intervalRequests;  // VIDIOC_ENUM_FRAMEINTERVALS
    };
    const std::vector<Case> cases = {
        {0, 1, 1},  // GREY's first interval
        {1, 1, 2},
        {2, 2, 4},  // YUYV's first: GREY's intervals and their end before it
        {5, 3, 8},  // the last, MJPG's range
        {6, 4, 9},  // beyond: the whole list, each pixel format's end among them
        {SIZE_MAX, 4, 9},
    };
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    std::vector<KvFormat> formats;
    ASSERT_EQ(KvGetFormatList(camera, formats), 0);
    ASSERT_EQ(formats.size(), 6u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        node->log().clear();
        kvtest::LogCapture log;
        KvFormat format = FormatOf(KV_IMAGE_FORMAT_RGB, 1, 1, 1);
        const bool listed = c.index < formats.size();
        EXPECT_EQ(KvGetFormatAt(camera, c.index, format), listed ? 0 : -1);
        const KvFormat expected = listed ? formats[c.index] : KvFormat{};
        EXPECT_EQ(std::make_tuple(format.format, format.width, format.height, format.framerate),
                  std::make_tuple(expected.format, expected.width, expected.height, expected.framerate));
        EXPECT_EQ(node->log().count(VIDIOC_ENUM_FMT), c.formatRequests);
        EXPECT_EQ(node->log().count(VIDIOC_ENUM_FRAMEINTERVALS), c.intervalRequests);
        // Asking past the end is no fault to log; the call's reason says where the list ends.
        EXPECT_THAT(log.messages(), ::testing::IsEmpty());
        std::string reason;
        EXPECT_EQ(KvGetLastError(reason), listed ? 0 : -1);
        EXPECT_EQ(reason, listed ? "" : "The camera has no format at index " + std::to_string(c.index) + ": it lists 6");
    }
    EXPECT_EQ(KvClose(camera), 0);
    KvFormat format = FormatOf(KV_IMAGE_FORMAT_RGB, 1, 1, 1);
    EXPECT_EQ(KvGetFormatAt(camera, 0, format), -1);
    EXPECT_EQ(format.format, KV_IMAGE_FORMAT_NONE);
}

TEST_F(FormatEntries, AClosedCameraHasNoEntriesNorDetails)
{
    const std::shared_ptr<KvCamera> camera = OpenCamera();
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(KvClose(camera), 0);
    kvtest::LogCapture log;
    std::vector<KvFormatEntry> entries{{FormatOf(KV_IMAGE_FORMAT_RGB, 1, 1), {7, 7}}};
    EXPECT_EQ(KvGetFormatEntries(camera, entries), -1);
    EXPECT_TRUE(entries.empty());
    KvFormatDetails details;
    details.sizeImage = 7;
    EXPECT_EQ(KvGetFormatDetails(camera, FormatOf(KV_IMAGE_FORMAT_YUY2, 64, 48), details), -1);
    EXPECT_EQ(details.sizeImage, 0u);
    EXPECT_THAT(log.messages(), ElementsAre(HasSubstr("The camera is not open")));
}

TEST(ImageFormatNames, NamedAndPassedThroughFormatsAsV4l2CtlNamesThem)
{
    struct Case {
        int32_t value;
        const char* name;
        uint32_t fourcc;
    };
    const Case cases[] = {
        {KV_IMAGE_FORMAT_NONE, "NONE", 0},
        {KV_IMAGE_FORMAT_YUY2, "YUY2", V4L2_PIX_FMT_YUYV},
        {KV_IMAGE_FORMAT_UYVY, "UYVY", V4L2_PIX_FMT_UYVY},
        {KV_IMAGE_FORMAT_NV12, "NV12", V4L2_PIX_FMT_NV12},
        {KV_IMAGE_FORMAT_MJPG, "MJPG", V4L2_PIX_FMT_MJPEG},
        {KV_IMAGE_FORMAT_BGRA, "BGRA", V4L2_PIX_FMT_ABGR32},
        {KV_IMAGE_FORMAT_BGRX, "BGRX", V4L2_PIX_FMT_XBGR32},
        {KV_IMAGE_FORMAT_BGR, "BGR", V4L2_PIX_FMT_BGR24},
        {KV_IMAGE_FORMAT_RGB16, "RGB16", V4L2_PIX_FMT_RGB565},
        {KV_IMAGE_FORMAT_RGB, "RGB", V4L2_PIX_FMT_RGB24},
        {0x59455247, "GREY", V4L2_PIX_FMT_GREY},
        {0x31384142, "BA81", V4L2_PIX_FMT_SBGGR8},
        {0x20303159, "Y10", V4L2_PIX_FMT_Y10},                                 // a trailing space dropped
        {static_cast<int32_t>(0xA0363159u), "Y16-BE", V4L2_PIX_FMT_Y16_BE},  // the big-endian flag
        {10, "NONE", 0},                                                       // neither named nor a fourcc
        {0x00415241, "NONE", 0},                                               // a byte below a space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(KvImageFormatName(static_cast<KV_IMAGE_FORMAT>(c.value)), c.name);
        EXPECT_EQ(KvImageFormatFourcc(static_cast<KV_IMAGE_FORMAT>(c.value)), c.fourcc);
    }
}

}  // namespace format_entries
}  // namespace
