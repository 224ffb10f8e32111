// The UVC streamer's format list, walked over a simulated V4L2 node: the pixel-format table, the
// buffer type of multi-planar nodes, and how the walk ends.
#include <linux/videodev2.h>

#include <tuple>

#include "CaptureFixture.h"

namespace kvtest {
namespace {

using Interval = V4L2NodeModel::Interval;
using Size = V4L2NodeModel::Size;

// Flattens a KvFormat into a tuple of reserved, width, height, framerate and format, so that lists
// compare in one EXPECT_EQ and a mismatch prints every field.
std::tuple<int, int, int, int, int> Fields(const KvFormat& f)
{
    return {f.reserved, f.width, f.height, f.framerate, f.format};
}

// Keeps the list's order, since the tests check the order in which entries were found.
std::vector<std::tuple<int, int, int, int, int>> Fields(const std::vector<KvFormat>& list)
{
    std::vector<std::tuple<int, int, int, int, int>> out;
    for (const KvFormat& f : list)
        out.push_back(Fields(f));
    return out;
}

// Builds a node format with the given sizes, listed under bufferType: single-planar capture unless
// a test asks for the multi-planar type.
V4L2NodeModel::Format NodeFormat(uint32_t fourcc, std::vector<Size> sizes,
                                 uint32_t bufferType = V4L2_BUF_TYPE_VIDEO_CAPTURE)
{
    V4L2NodeModel::Format format = V4L2NodeModel::Format::Of(fourcc, std::move(sizes));
    format.bufferType = bufferType;
    return format;
}

// A node whose driver reports a stepwise size for one pixel format, or fails the format
// enumeration at one index with an error other than EINVAL.
class ScriptedNode : public V4L2NodeModel {
public:
    using V4L2NodeModel::V4L2NodeModel;

    // Makes the node answer VIDIOC_ENUM_FRAMESIZES for fourcc with this one stepwise range; set
    // under the model's state lock.
    void stepwise(uint32_t fourcc, const v4l2_frmsize_stepwise& range)
    {
        auto lock = lockState();
        stepwiseFormat_ = fourcc;
        stepwise_ = range;
    }
    // Makes VIDIOC_ENUM_FMT fail with error at this index; an error of 0 leaves the enumeration
    // untouched.
    void failFormatAt(uint32_t index, int error)
    {
        auto lock = lockState();
        failIndex_ = index;
        failError_ = error;
    }

protected:
    void handleIoctl(IoctlCall& call) override
    {
        // Checked before the base model answers, so the injected error replaces whatever format
        // sits at that index.
        if (call.request() == VIDIOC_ENUM_FMT && failError_ && call.arg<v4l2_fmtdesc>().index == failIndex_)
            return call.fail(failError_);
        if (call.request() == VIDIOC_ENUM_FRAMESIZES && stepwiseFormat_ &&
            call.arg<v4l2_frmsizeenum>().pixel_format == stepwiseFormat_) {
            auto& size = call.arg<v4l2_frmsizeenum>();
            // A stepwise range is a single entry at index 0; EINVAL at index 1 ends the size
            // enumeration, as a driver does.
            if (size.index > 0)
                return call.fail(EINVAL);
            size.type = V4L2_FRMSIZE_TYPE_STEPWISE;
            size.stepwise = stepwise_;
            return call.succeed();
        }
        // Every other request, and the frame sizes of other pixel formats, go to the base model.
        V4L2NodeModel::handleIoctl(call);
    }

private:
    // 0 means no pixel format answers with a stepwise size.
    uint32_t stepwiseFormat_ = 0;
    v4l2_frmsize_stepwise stepwise_{};
    uint32_t failIndex_ = 0;
    // 0 means no injected failure; failIndex_ matters only when this is set.
    int failError_ = 0;
};

class UvcFormatList : public CaptureTest {
protected:
    // A list the call must replace, not extend.
    std::vector<KvFormat> Stale() const { return {MakeFormat(KV_IMAGE_FORMAT_RGB, 1, 1, 1)}; }

    // Adds a second, scripted node: its device records go into the bed, and its ioctls reach the
    // model through its device node; with index 1 the tests open it as /dev/video1.
    std::shared_ptr<ScriptedNode> InstallScripted(int index)
    {
        auto model = std::make_shared<ScriptedNode>(index);
        bed.addFromString(model->records());
        bed.attach(model->devnode(), model);
        return model;
    }
};

TEST_F(UvcFormatList, EveryPixelFormatMapsToItsImageFormat)
{
    const uint32_t fourccs[] = {V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,   V4L2_PIX_FMT_NV12,
                                V4L2_PIX_FMT_MJPEG,  V4L2_PIX_FMT_ABGR32, V4L2_PIX_FMT_XBGR32,
                                V4L2_PIX_FMT_BGR24,  V4L2_PIX_FMT_RGB565, V4L2_PIX_FMT_RGB24,
                                V4L2_PIX_FMT_GREY,   V4L2_PIX_FMT_H264,   V4L2_PIX_FMT_YUV420,
                                V4L2_PIX_FMT_Y16_BE, 0x00000010u};
    // Named formats by their value, others passed through by their fourcc ('GREY', 'H264',
    // 'YU12', 'Y16 ' with the big-endian flag); a code that is no fourcc has no format.
    const int expected[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0x59455247, 0x34363248, 0x32315559,
                            static_cast<int>(0xA0363159u), 0};
    // One size and one 1/30 interval per format give exactly one 30 fps entry each, so entry i
    // belongs to fourccs[i].
    for (uint32_t fourcc : fourccs)
        node->addFormat(NodeFormat(fourcc, {Size{640, 480, {Interval{1, 30}}}}));
    MakeStreamer();

    std::vector<KvFormat> list = Stale();
    ASSERT_EQ(streamer->GetFormatList(list), 0);
    // Fourteen entries: the code 0x00000010 still yields an entry, with format 0.
    ASSERT_EQ(list.size(), std::size(fourccs));
    for (size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(Fields(list[i]), std::make_tuple(0, 640, 480, 30, expected[i])) << "entry " << i;
}

// Entries follow the driver's order of formats, then sizes, then intervals. The rate is the
// denominator over the numerator, cut to an integer: 2/15 gives 15/2 = 7.5, listed as 7, and
// 1001/30000 gives 29.97, listed as 29.
TEST_F(UvcFormatList, EntriesFollowTheDriverOrderOnePerInterval)
{
    node->addFormat(NodeFormat(V4L2_PIX_FMT_MJPEG, {Size{1920, 1080, {Interval{1, 60}, Interval{1, 30}}},
                                                    Size{640, 480, {Interval{2, 15}, Interval{1001, 30000}}}}));
    node->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, {Size{640, 480, {Interval{1, 30}}},
                                                   Size{640, 480, {Interval{1, 30}}},  // listed twice: kept
                                                   Size{320, 240, {}}}));              // no interval: no entry
    MakeStreamer();

    std::vector<KvFormat> list;
    ASSERT_EQ(streamer->GetFormatList(list), 0);
    EXPECT_EQ(Fields(list), (std::vector<std::tuple<int, int, int, int, int>>{
                                {0, 1920, 1080, 60, KV_IMAGE_FORMAT_MJPG},
                                {0, 1920, 1080, 30, KV_IMAGE_FORMAT_MJPG},
                                {0, 640, 480, 7, KV_IMAGE_FORMAT_MJPG},   // 15/2 rounds down
                                {0, 640, 480, 29, KV_IMAGE_FORMAT_MJPG},  // 30000/1001
                                {0, 640, 480, 30, KV_IMAGE_FORMAT_YUY2},
                                {0, 640, 480, 30, KV_IMAGE_FORMAT_YUY2},
                            }));
}

TEST_F(UvcFormatList, AMultiPlanarNodeIsAskedForMultiPlanarFormats)
{
    // The device capabilities have only the multi-planar capture bit, so the streamer has to
    // enumerate with the multi-planar buffer type.
    node->setCapability("kvtest", "Test Camera", "platform:test",
                        V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING | V4L2_CAP_DEVICE_CAPS,
                        V4L2_CAP_VIDEO_CAPTURE_MPLANE | V4L2_CAP_STREAMING);
    node->addFormat(NodeFormat(V4L2_PIX_FMT_NV12, {Size{1280, 720, {Interval{1, 30}}}},
                               V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE));
    // This single-planar format is not in the multi-planar enumeration, so the list holds only
    // NV12.
    node->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, {Size{640, 480, {Interval{1, 30}}}}));  // single-planar
    MakeStreamer();

    std::vector<KvFormat> list;
    ASSERT_EQ(streamer->GetFormatList(list), 0);
    EXPECT_EQ(Fields(list), (std::vector<std::tuple<int, int, int, int, int>>{
                                {0, 1280, 720, 30, KV_IMAGE_FORMAT_NV12}}));
    // Every format enumeration the node received is checked for the multi-planar type, including
    // the one that ended the walk.
    for (const LoggedRequest& request : node->log().requests()) {
        if (request.code == VIDIOC_ENUM_FMT) {
            v4l2_fmtdesc asked{};
            // The logged bytes are the argument as the node received it, copied out so its type
            // field can be read.
            std::memcpy(&asked, request.received().data(), sizeof asked);
            EXPECT_EQ(asked.type, static_cast<uint32_t>(V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE));
        }
    }
}

// The default node is single-planar, so the NV12 listed under the multi-planar type never shows
// up.
TEST_F(UvcFormatList, ASinglePlanarNodeListsOnlyCaptureFormats)
{
    node->addFormat(NodeFormat(V4L2_PIX_FMT_NV12, {Size{1280, 720, {Interval{1, 30}}}},
                               V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE));
    node->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, {Size{640, 480, {Interval{1, 30}}}}));
    MakeStreamer();
    std::vector<KvFormat> list;
    ASSERT_EQ(streamer->GetFormatList(list), 0);
    EXPECT_EQ(Fields(list), (std::vector<std::tuple<int, int, int, int, int>>{
                                {0, 640, 480, 30, KV_IMAGE_FORMAT_YUY2}}));
}

// The node fails index 1 with EIO rather than EINVAL, which is what a driver returns at the end of
// its list.
TEST_F(UvcFormatList, AnErrorOtherThanTheEndFailsTheListButKeepsWhatWasFound)
{
    auto scripted = InstallScripted(1);
    scripted->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, {Size{640, 480, {Interval{1, 30}}}}));
    scripted->addFormat(NodeFormat(V4L2_PIX_FMT_MJPEG, {Size{640, 480, {Interval{1, 30}}}}));
    scripted->failFormatAt(1, EIO);
    MakeStreamer("/dev/video1");

    std::vector<KvFormat> list = Stale();
    // The failed walk returns -1, yet the stale entry is gone and the YUYV entry found at index 0
    // stays.
    EXPECT_EQ(streamer->GetFormatList(list), -1);
    EXPECT_EQ(Fields(list), (std::vector<std::tuple<int, int, int, int, int>>{
                                {0, 640, 480, 30, KV_IMAGE_FORMAT_YUY2}}));
}

// The first enumeration already ends the walk, which counts as success with nothing found.
TEST_F(UvcFormatList, ANodeWithoutFormatsGivesAnEmptyList)
{
    MakeStreamer();
    std::vector<KvFormat> list = Stale();
    EXPECT_EQ(streamer->GetFormatList(list), 0);
    EXPECT_TRUE(list.empty());
}

struct QueryFailure {
    const char* name;
    // false makes the streamer open /dev/video9 instead of kNode.
    bool openable;
    int capabilityError;       // errno injected into VIDIOC_QUERYCAP, 0 for none
    // ~0u leaves the node's capabilities as the fixture set them.
    uint32_t capabilities;     // reported when the query succeeds
};

void PrintTo(const QueryFailure& c, std::ostream* os) { *os << c.name; }

class UvcFormatListUnqueryable : public UvcFormatList, public ::testing::WithParamInterface<QueryFailure> {};

// In each case the call fails, the stale list is emptied, and no format is ever asked for, so the
// capability check comes before any enumeration.
TEST_P(UvcFormatListUnqueryable, FailsWithAnEmptyList)
{
    const QueryFailure& c = GetParam();
    node->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, {Size{640, 480, {Interval{1, 30}}}}));
    // Fails the next VIDIOC_QUERYCAP once, with the case's errno.
    if (c.capabilityError)
        node->failNext(1, c.capabilityError, VIDIOC_QUERYCAP);
    // Capabilities of 0 in both fields leave the node without any capture capability.
    if (c.capabilities != ~0u)
        node->setCapability("kvtest", "Test Camera", "platform:test", c.capabilities, 0);
    MakeStreamer(c.openable ? kNode : "/dev/video9");

    std::vector<KvFormat> list = Stale();
    EXPECT_EQ(streamer->GetFormatList(list), -1);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(node->log().count(VIDIOC_ENUM_FMT), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, UvcFormatListUnqueryable,
                         ::testing::Values(QueryFailure{"NodeMissing", false, 0, ~0u},
                                           QueryFailure{"QueryFails", true, EIO, ~0u},
                                           QueryFailure{"NoCapabilities", true, 0, 0}),
                         [](const ::testing::TestParamInfo<QueryFailure>& info) { return info.param.name; });

// A 0/30 interval gives rate 0 rather than a division by zero; 1/70000 gives 70000, which the
// entry keeps as 70000 - 65536 = 4464.
TEST_F(UvcFormatList, AZeroNumeratorGivesFrameRateZero)
{
    node->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, {Size{640, 480, {Interval{0, 30}, Interval{1, 70000}}}}));
    MakeStreamer();
    std::vector<KvFormat> list;
    ASSERT_EQ(streamer->GetFormatList(list), 0);
    EXPECT_EQ(Fields(list), (std::vector<std::tuple<int, int, int, int, int>>{
                                {0, 640, 480, 0, KV_IMAGE_FORMAT_YUY2},
                                {0, 640, 480, 70000 & 0xFFFF, KV_IMAGE_FORMAT_YUY2},  // cut to 16 bits
                            }));
}

// The stepwise range runs from 16x16 to 1920x1080 in steps of 16 by 8; only its largest size
// becomes an entry.
TEST_F(UvcFormatList, AStepwiseSizeIsListedAtItsLargest)
{
    auto scripted = InstallScripted(1);
    // The intervals the driver gives for the largest size.
    scripted->addFormat(NodeFormat(V4L2_PIX_FMT_YUYV, {Size{1920, 1080, {Interval{1, 30}}}}));
    // The fields in order: minimum width 16, maximum width 1920, width step 16, minimum height 16,
    // maximum height 1080, height step 8.
    scripted->stepwise(V4L2_PIX_FMT_YUYV, v4l2_frmsize_stepwise{16, 1920, 16, 16, 1080, 8});
    MakeStreamer("/dev/video1");

    std::vector<KvFormat> list;
    ASSERT_EQ(streamer->GetFormatList(list), 0);
    EXPECT_EQ(Fields(list), (std::vector<std::tuple<int, int, int, int, int>>{
                                {0, 1920, 1080, 30, KV_IMAGE_FORMAT_YUY2}}));
}

}  // namespace
}  // namespace kvtest
