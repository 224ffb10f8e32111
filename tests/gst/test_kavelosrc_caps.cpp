// kavelosrc's caps on a generic camera of the test's own whose driver offers pixel formats of every
// kind GStreamer has caps for (raw YUV, grey, Bayer, H.264), some without caps (a packed YUV order
// and a tiled layout GStreamer does not name here), a rate that is no whole number beside its
// whole neighbour, a continuous and a long stepwise range of intervals, and the size v4l2src
// prefers (3840 x 2160): what it offers, what it takes without a choice downstream, and the frame
// interval it streams at. And the fields v4l2src adds once the driver has answered.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <linux/videodev2.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "SrcPipeline.h"
#include "gst/FourccCaps.h"
#include "gst/FrameFields.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace kavelosrc_caps {

using gsttest::Frame;
using gsttest::SrcPipeline;

// The kavelosrc debug lines of this process while it lives.
class DebugLines {
public:
    DebugLines()
    {
        gst_debug_set_threshold_for_name("kavelosrc", GST_LEVEL_DEBUG);
        gst_debug_add_log_function(&DebugLines::Log, this, nullptr);
    }
    ~DebugLines() { gst_debug_remove_log_function_by_data(this); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return lines_;
    }

private:
    static void Log(GstDebugCategory* category, GstDebugLevel, const gchar*, const gchar*, gint, GObject*,
                    GstDebugMessage* message, gpointer data)
    {
        auto* self = static_cast<DebugLines*>(data);
        if (g_strcmp0(gst_debug_category_get_name(category), "kavelosrc") != 0)
            return;
        std::lock_guard<std::mutex> guard(self->lock_);
        self->lines_.emplace_back(gst_debug_message_get(message));
    }

    mutable std::mutex lock_;
    std::vector<std::string> lines_;
};

class KaveloSrcCaps : public kavelotest::KaveloTestbed {
protected:
    KaveloSrcCaps() : KaveloTestbed(Machine::Empty, true) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(gsttest::UseKaveloPlugin());
        setenv("KVFAKE_DEFAULTS", "v4l2src, seed=(uint)3", 1);
        using Node = kvtest::V4L2NodeModel;
        auto node = addOwnUvcCamera("Every Kind Camera");
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_YUYV, {{32, 24, {{1, 12}, {2, 25}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_GREY, {{66, 40, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_Y16, {{32, 24, {{1, 60}, {1, 1}, {1, 1}}, V4L2_FRMIVAL_TYPE_CONTINUOUS}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_SBGGR8, {{32, 24, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_SRGGB8, {{32, 24, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_H264, {{64, 48, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_YUV420, {{66, 50, {{1, 30}}}, {3840, 2160, {{1, 15}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_VYUY, {{32, 24, {{1, 30}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_NV12_16L16, {{32, 24, {{1, 30}}}}));
        node->addFormat(
            Node::Format::Of(V4L2_PIX_FMT_RGB24, {{32, 24, {{1, 1000}, {1, 1}, {1, 1000}}, V4L2_FRMIVAL_TYPE_STEPWISE}}));
    }
};

// Every format with caps, as v4l2src offers them: by v4l2src's rank (YUV, RGB, Bayer, grey, then
// the others; of one rank the pixel format the driver lists last first), each format's sizes
// largest first; Bayer as video/x-bayer, H.264 as a byte stream of whole access units; the rates
// as the driver's fractions, a continuous range as a range, a stepwise range of a thousand steps
// as a range too. The formats without caps are left out, each named in the debug log.
TEST_F(KaveloSrcCaps, EveryFormatWithCapsIsOfferedInV4l2srcOrder)
{
    const DebugLines debug;
    SrcPipeline pipeline("kavelosrc name=src ! fakesink");
    ASSERT_NE(pipeline.set(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstCaps* caps = pipeline.offered("src");
    EXPECT_EQ(gsttest::CapsEntries(caps),
              (std::vector<std::string>{"YUY2 32x24@12/1", "YUY2 32x24@25/2", "I420 3840x2160@15/1", "I420 66x50@30/1",
                                        "RGB 32x24@1/1..1000/1", "rggb 32x24@30/1", "bggr 32x24@30/1",
                                        "GRAY8 66x40@30/1", "H264 64x48@30/1", "GRAY16_LE 32x24@1/1..60/1"}));
    std::vector<std::string> types;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        GstStructure* structure = gst_structure_copy(gst_caps_get_structure(caps, i));
        for (const char* field : {"format", "width", "height", "framerate"})
            gst_structure_remove_field(structure, field);
        gchar* text = gst_structure_to_string(structure);
        types.emplace_back(text);
        g_free(text);
        gst_structure_free(structure);
    }
    EXPECT_EQ(types, (std::vector<std::string>{"video/x-raw;", "video/x-raw;", "video/x-raw;", "video/x-raw;",
                                               "video/x-bayer;", "video/x-bayer;", "video/x-raw;",
                                               "video/x-h264, stream-format=(string)byte-stream, alignment=(string)au;",
                                               "video/x-raw;"}));
    gst_caps_unref(caps);
    std::vector<std::string> leftOut;
    for (const std::string& line : debug.lines())
        if (line.find("left out") != std::string::npos)
            leftOut.push_back(line);
    EXPECT_THAT(leftOut, ::testing::ElementsAre(::testing::HasSubstr("VYUY"), ::testing::HasSubstr("HM12")));
}

// Without a choice downstream, what v4l2src takes: the structures of its preferred size first
// (3840 x 2160, or the size downstream's first structure names), then the others in the caps'
// order, at the rate nearest its preferred one (120/1, or downstream's); the frames are the
// library's, whole, as the capture laid them out (GStreamer's layout: rows padded to 4 bytes).
TEST_F(KaveloSrcCaps, WithoutAChoiceDownstreamItTakesWhatV4l2srcWould)
{
    struct Row {
        std::string caps;  // the caps filter; empty: none
        std::string expected;
        size_t bytes;
    };
    const std::vector<Row> rows = {
        {"", "video/x-raw, format=I420, width=3840, height=2160, framerate=15/1", 3840 * 2160 * 3 / 2},
        {"video/x-raw,format=YUY2", "video/x-raw, format=YUY2, width=32, height=24, framerate=25/2", 32 * 24 * 2},
        {"video/x-raw,framerate=12/1", "video/x-raw, format=YUY2, width=32, height=24, framerate=12/1", 32 * 24 * 2},
        {"video/x-raw,width=66", "video/x-raw, format=I420, width=66, height=50, framerate=30/1", 68 * 50 + 2 * 36 * 25},
        {"video/x-raw,format=GRAY8", "video/x-raw, format=GRAY8, width=66, height=40, framerate=30/1", 68 * 40},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caps.empty() ? "no caps filter" : row.caps);
        SrcPipeline pipeline("kavelosrc" + (row.caps.empty() ? "" : " ! " + row.caps) + " ! appsink name=sink sync=false");
        pipeline.readVideoMeta("sink");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
            << pipeline.waitForError(std::chrono::seconds(1)).text;
        const Frame frame = pipeline.pull("sink");
        ASSERT_FALSE(frame.bytes.empty()) << pipeline.waitForError({}).text;
        EXPECT_TRUE(gsttest::CapsWithin(frame.caps, row.expected)) << frame.caps;
        EXPECT_EQ(frame.bytes.size(), row.bytes);
    }
}

// A rate that is no whole number is the driver's interval, asked of the library as it is: 25/2
// streams at 80 ms a frame, not at the 12 fps beside it (83.3 ms), and 12/1 at 83.3 ms.
TEST_F(KaveloSrcCaps, AFractionStreamsAtTheDriversInterval)
{
    struct Row {
        std::string rate;
        GstClockTime interval;
    };
    for (const Row& row : {Row{"25/2", 80 * GST_MSECOND}, Row{"12/1", GST_SECOND / 12}}) {
        SCOPED_TRACE(row.rate);
        SrcPipeline pipeline("kavelosrc ! video/x-raw,format=YUY2,framerate=" + row.rate +
                             " ! appsink name=sink sync=false");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
            << pipeline.waitForError(std::chrono::seconds(1)).text;
        std::vector<Frame> got;
        for (int i = 0; i < 3; ++i) {
            Frame frame = pipeline.pull("sink");
            ASSERT_FALSE(frame.bytes.empty()) << pipeline.waitForError({}).text;
            got.push_back(std::move(frame));
        }
        for (size_t i = 1; i < got.size(); ++i) {
            EXPECT_EQ(got[i].duration, row.interval);
            ASSERT_GT(got[i].offset, got[i - 1].offset);
            EXPECT_NEAR(double(got[i].cameraTime - got[i - 1].cameraTime) / double(got[i].offset - got[i - 1].offset),
                        double(row.interval), double(GST_MSECOND));
        }
    }
}

// The fields v4l2src states once the driver has answered for a format: interlace-mode from its field
// order, colorimetry from its colorspace, encoding, quantization and transfer function, with the
// defaults V4L2 gives each colorspace (vivid's sRGB answer gives 2:4:7:1 for YUV and grey, sRGB for
// Bayer, as v4l2src negotiates there).
TEST(KaveloSrcDriverFields, AreV4l2srcs)
{
    struct Row {
        const char* name;
        uint32_t fourcc;
        KvFormatDetails details;
        uint32_t height;
        const char* colorimetry;  // none: left out
    };
    const auto details = [](uint32_t colorspace, uint32_t encoding, uint32_t quantization, uint32_t transfer) {
        KvFormatDetails answer;
        answer.colorspace = colorspace;
        answer.ycbcrEncoding = encoding;
        answer.quantization = quantization;
        answer.transferFunction = transfer;
        return answer;
    };
    const std::vector<Row> rows = {
        {"sRGB YUV", V4L2_PIX_FMT_YUYV, details(V4L2_COLORSPACE_SRGB, 0, 0, 0), 480, "2:4:7:1"},
        {"sRGB grey", V4L2_PIX_FMT_GREY, details(V4L2_COLORSPACE_SRGB, 0, 0, 0), 480, "2:4:7:1"},
        {"sRGB Bayer", V4L2_PIX_FMT_SRGGB8, details(V4L2_COLORSPACE_SRGB, 0, 0, 0), 480, "sRGB"},
        {"sRGB RGB", V4L2_PIX_FMT_RGB24, details(V4L2_COLORSPACE_SRGB, 0, 0, 0), 480, "sRGB"},
        {"sRGB RGB, limited range", V4L2_PIX_FMT_RGB24,
         details(V4L2_COLORSPACE_SRGB, 0, V4L2_QUANTIZATION_LIM_RANGE, 0), 480, "2:1:7:1"},
        {"Rec. 709", V4L2_PIX_FMT_NV12, details(V4L2_COLORSPACE_REC709, 0, 0, 0), 720, "bt709"},
        {"SMPTE 170M", V4L2_PIX_FMT_UYVY, details(V4L2_COLORSPACE_SMPTE170M, 0, 0, 0), 480, "bt601"},
        {"SMPTE 170M, 709 encoding", V4L2_PIX_FMT_UYVY,
         details(V4L2_COLORSPACE_SMPTE170M, V4L2_YCBCR_ENC_709, 0, 0), 480, "2:3:16:4"},
        {"JPEG", V4L2_PIX_FMT_MJPEG, details(V4L2_COLORSPACE_JPEG, 0, 0, 0), 480, "1:4:7:1"},
        {"BT.2020, 2160 rows", V4L2_PIX_FMT_YUV420,
         details(V4L2_COLORSPACE_BT2020, 0, 0, V4L2_XFER_FUNC_709), 2160, "bt2020"},
        {"the driver's default", V4L2_PIX_FMT_YUYV, details(V4L2_COLORSPACE_DEFAULT, 0, 0, 0), 480, nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto colorimetry =
            kavelo::FrameFields::Colorimetry(row.details, kavelo::FourccCaps::IsRgb(row.fourcc), row.height);
        EXPECT_EQ(colorimetry.value_or("none"), row.colorimetry != nullptr ? row.colorimetry : "none");
    }
    struct Field {
        uint32_t field;
        const char* mode;
    };
    for (const Field& field : {Field{V4L2_FIELD_NONE, "progressive"}, Field{V4L2_FIELD_INTERLACED, "interleaved"},
                               Field{V4L2_FIELD_INTERLACED_BT, "interleaved"}, Field{V4L2_FIELD_ALTERNATE, "alternate"},
                               Field{V4L2_FIELD_SEQ_TB, "none"}, Field{V4L2_FIELD_TOP, "none"}}) {
        SCOPED_TRACE(field.field);
        EXPECT_EQ(kavelo::FrameFields::InterlaceMode(field.field).value_or("none"), field.mode);
    }
}

}  // namespace kavelosrc_caps
}  // namespace
