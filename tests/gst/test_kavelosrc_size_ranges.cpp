// kavelosrc on a camera whose driver gives sizes as ranges (a TV input behind a scaler, stepwise
// and interlaced; a continuous range): the range is offered as v4l2src offers it, width and height
// as stepped ranges; downstream may fix any size on it and gets frames of that size, with the
// driver's interlacing; a size between the steps is not offered at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <gst/gst.h>
#include <linux/videodev2.h>

#include <chrono>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "SrcPipeline.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace kavelosrc_size_ranges {

using gsttest::Frame;
using gsttest::SrcPipeline;
using Node = kvtest::V4L2NodeModel;

// A size field as text: "32", "[ 16, 640, 8 ]", "[ 32, 320 ]".
std::string SizeField(const GstStructure* structure, const char* field)
{
    const GValue* value = gst_structure_get_value(structure, field);
    if (value == nullptr)
        return "none";
    gchar* text = gst_value_serialize(value);
    std::string out = text != nullptr ? text : "?";
    g_free(text);
    return out;
}

class KaveloSrcSizeRanges : public kavelotest::KaveloTestbed {
protected:
    KaveloSrcSizeRanges() : KaveloTestbed(Machine::Empty, true) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(gsttest::UseKaveloPlugin());
        setenv("KVFAKE_DEFAULTS", "v4l2src, seed=(uint)5", 1);
        auto node = addOwnUvcCamera("Range Camera");
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_YUYV, {{32, 24, {{1, 30}}}}));
        Node::Format tv =
            Node::Format::Ranged(V4L2_PIX_FMT_NV12, V4L2_FRMSIZE_TYPE_STEPWISE, {16, 640, 8, 16, 480, 4}, {{1, 25}});
        tv.deliversWidth = 320;
        tv.deliversHeight = 240;
        tv.field = V4L2_FIELD_INTERLACED;
        node->addFormat(tv);
        node->addFormat(
            Node::Format::Ranged(V4L2_PIX_FMT_GREY, V4L2_FRMSIZE_TYPE_CONTINUOUS, {32, 320, 0, 24, 240, 0}, {{1, 30}}));
    }
};

TEST_F(KaveloSrcSizeRanges, ARangeIsOfferedAsSteppedRangesOfWidthAndHeight)
{
    SrcPipeline pipeline("kavelosrc name=src ! fakesink");
    ASSERT_NE(pipeline.set(GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
    GstCaps* caps = pipeline.offered("src");
    std::vector<std::string> sizes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* structure = gst_caps_get_structure(caps, i);
        sizes.push_back(std::string(gst_structure_get_string(structure, "format")) + " " +
                        SizeField(structure, "width") + " x " + SizeField(structure, "height") + " @ " +
                        SizeField(structure, "framerate"));
    }
    gst_caps_unref(caps);
    // v4l2src's order: by its rank of the pixel formats (YUY2 above NV12, YUV above grey).
    EXPECT_EQ(sizes, (std::vector<std::string>{"YUY2 32 x 24 @ 30/1",
                                               "NV12 [ 16, 640, 8 ] x [ 16, 480, 4 ] @ 25/1",
                                               "GRAY8 [ 32, 320 ] x [ 24, 240 ] @ 30/1"}));
}

// Frames of the size fixed downstream, anywhere on the range: not only the size the format list
// holds the range at; interlaced where the driver interlaces.
TEST_F(KaveloSrcSizeRanges, AnySizeOnTheRangeStreamsAtThatSize)
{
    struct Row {
        std::string caps;
        std::string expected;
        size_t bytes;
    };
    const std::vector<Row> rows = {
        {"video/x-raw,format=NV12,width=104,height=80",
         "video/x-raw, format=NV12, width=104, height=80, framerate=25/1, interlace-mode=interleaved", 104 * 80 * 3 / 2},
        {"video/x-raw,format=NV12,width=640,height=480",
         "video/x-raw, format=NV12, width=640, height=480, framerate=25/1, interlace-mode=interleaved", 640 * 480 * 3 / 2},
        // Rows of whole 4-byte words, packed or not: a size between the listed ones all the same.
        {"video/x-raw,format=GRAY8,width=36,height=25",
         "video/x-raw, format=GRAY8, width=36, height=25, framerate=30/1, interlace-mode=progressive", 36 * 25},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.caps);
        SrcPipeline pipeline("kavelosrc ! " + row.caps + " ! appsink name=sink sync=false");
        pipeline.readVideoMeta("sink");
        ASSERT_NE(pipeline.set(GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE)
            << pipeline.waitForError(std::chrono::seconds(1)).text;
        const Frame frame = pipeline.pull("sink");
        ASSERT_FALSE(frame.bytes.empty()) << pipeline.waitForError({}).text;
        EXPECT_TRUE(gsttest::CapsWithin(frame.caps, row.expected)) << frame.caps;
        EXPECT_EQ(frame.bytes.size(), row.bytes);
    }
}

TEST_F(KaveloSrcSizeRanges, ASizeBetweenTheStepsIsNotNegotiated)
{
    for (const std::string caps : {"video/x-raw,format=NV12,width=100,height=80",
                                   "video/x-raw,format=NV12,width=648,height=480",
                                   "video/x-raw,format=GRAY8,width=321,height=240"}) {
        SCOPED_TRACE(caps);
        SrcPipeline pipeline("kavelosrc ! " + caps + " ! appsink name=sink sync=false");
        pipeline.set(GST_STATE_PLAYING);
        // The stream's negotiation fails (no caps of kavelosrc hold the size), not the camera asked
        // for a size it would refuse.
        const gsttest::BusMessage error = pipeline.waitForError(std::chrono::seconds(20));
        EXPECT_EQ(error.domain, GST_STREAM_ERROR) << error.source << ": " << error.text;
    }
}

}  // namespace kavelosrc_size_ranges
}  // namespace
