// kavelo formats with the driver's frame intervals: every entry shows its interval as a fraction
// and as frames per second, in text and in JSON ({"numerator", "denominator"}), a stepwise or
// continuous range as the driver gives it, and "-" / null where the driver's intervals do not give
// the entry's rate.
//
// The camera is one of this file's own: NTSC and film rates, a stepwise and a continuous range, and
// two pixel formats the library does not name that share a size, each listed under its fourcc with
// its own intervals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "discovery/CameraWorld.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace kavelo_formats_intervals {

using kavelotest::Keys;
using kavelotest::Parse;
using kavelotest::RangeWords;
using Node = kvtest::V4L2NodeModel;

class KaveloFormatIntervals : public kavelotest::KaveloTestbed {
protected:
    KaveloFormatIntervals() : KaveloTestbed(Machine::Empty) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto node = addOwnUvcCamera("Interval Camera");
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}, {1001, 30000}}},
                                                   {320, 240, {{1001, 24000}, {2, 15}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_MJPEG, {{1280, 720, {{1, 60}, {1, 5}, {1, 60}}, V4L2_FRMIVAL_TYPE_STEPWISE}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_NV12, {{320, 240, {{1, 120}, {1, 1}, {1, 1}}, V4L2_FRMIVAL_TYPE_CONTINUOUS}}));
        // Passed through by their fourcc: two formats, each with its own intervals.
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_GREY, {{160, 120, {{1, 20}}}}));
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_Y16, {{160, 120, {{1, 10}}}}));
    }
};

TEST_F(KaveloFormatIntervals, TextShowsEachEntrysIntervalAsAFractionAndAsFps)
{
    const auto result = kavelo({"formats", "-c", "0"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out,
              "INDEX  FOURCC  WIDTH  HEIGHT  FPS  INTERVAL\n"
              "0      YUY2    640    480     30   1/30 (30 fps)\n"
              "1      YUY2    640    480     29   1001/30000 (29.97 fps)\n"
              "2      YUY2    320    240     23   1001/24000 (23.976 fps)\n"
              "3      YUY2    320    240     7    2/15 (7.5 fps)\n"
              "4      MJPG    1280   720     60   stepwise 1/60 to 1/5 step 1/60 (60 to 5 fps)\n"
              "5      NV12    320    240     120  continuous 1/120 to 1/1 (120 to 1 fps)\n"
              "6      GREY    160    120     20   1/20 (20 fps)\n"
              "7      Y16     160    120     10   1/10 (10 fps)\n");
}

TEST_F(KaveloFormatIntervals, JsonGivesEachIntervalAsNumeratorAndDenominator)
{
    struct Row {
        int rate;
        std::string interval;  // "n/d", or "" for null
        std::string range;     // "type min max step", or "" for null
    };
    const std::vector<Row> rows = {
        {30, "1/30", ""},
        {29, "1001/30000", ""},
        {23, "1001/24000", ""},
        {7, "2/15", ""},
        {60, "1/60", "stepwise 1/60 1/5 1/60"},
        {120, "1/120", "continuous 1/120 1/1 1/1"},
        {20, "1/20", ""},
        {10, "1/10", ""},
    };
    const auto fraction = [](const rapidjson::Value& value) {
        EXPECT_EQ(Keys(value), (std::set<std::string>{"numerator", "denominator"}));
        return std::to_string(value["numerator"].GetInt64()) + "/" + std::to_string(value["denominator"].GetInt64());
    };
    const auto result = kavelo({"formats", "-c", "0", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = Parse(result.out);
    const auto& formats = document["formats"];
    ASSERT_TRUE(formats.IsArray());
    ASSERT_EQ(formats.Size(), rows.size());
    for (rapidjson::SizeType i = 0; i < formats.Size(); ++i) {
        SCOPED_TRACE(i);
        const auto& f = formats[i];
        EXPECT_EQ(Keys(f), (std::set<std::string>{"index", "fourcc", "width", "height", "frame_rate", "interval",
                                                  "interval_range", "size_range"}));
        EXPECT_TRUE(f["size_range"].IsNull()) << "every size of this camera is discrete";
        EXPECT_EQ(f["frame_rate"].GetInt(), rows[i].rate);
        EXPECT_EQ(f["interval"].IsNull() ? "" : fraction(f["interval"]), rows[i].interval);
        EXPECT_EQ(RangeWords(f["interval_range"], fraction), rows[i].range);
    }
}

// capture --format with a rate with decimals or a fraction chooses by the entries' intervals; a
// whole rate stays the entries' whole (rounded down) rate.
TEST_F(KaveloFormatIntervals, CaptureChoosesAFormatByARateWithDecimalsOrAFraction)
{
    struct Row {
        const char* format;
        int status;
        int index;  // the format captured, when status is 0
    };
    const std::vector<Row> rows = {
        {"YUY2:640x480@29.97", 0, 1},
        {"YUY2:640x480@29.970", 0, 1},
        {"YUY2:640x480@30000/1001", 0, 1},
        {"YUY2:640x480@29", 0, 1},
        {"YUY2:640x480@30", 0, 0},
        {"YUY2:640x480@30.0", 0, 0},
        {"YUY2:640x480@30/1", 0, 0},
        {"YUY2:320x240@23.976", 0, 2},
        {"YUY2:320x240@24000/1001", 0, 2},
        {"YUY2:320x240@7.5", 0, 3},
        {"YUY2:320x240@15/2", 0, 3},
        {"YUY2:640x480@29.96", 4, -1},
        {"YUY2:640x480@30.1", 4, -1},
        {"YUY2:640x480@29.9", 4, -1},
        {"YUY2:640x480@1001/30000", 4, -1},
        {"YUY2:320x240@23.98", 0, 2},
        {"YUY2:640x480@29.9999", 2, -1},
        {"YUY2:640x480@0.0", 2, -1},
        {"YUY2:640x480@30/0", 2, -1},
        {"YUY2:640x480@0/1", 2, -1},
        {"YUY2:640x480@30000/", 2, -1},
        {"YUY2:640x480@.5", 2, -1},
        {"YUY2:640x480@29.", 2, -1},
        {"YUY2:640x480@29.97.1", 2, -1},
        {"YUY2:640x480@1/2/3", 2, -1},
        // Formats by the driver's fourcc: those the library does not name, and a named one's.
        {"GREY:160x120@20", 0, 6},
        {"GREY:160x120@20/1", 0, 6},
        {"YUYV:640x480@30", 0, 0},
        {"GREY:160x120@10", 4, -1},
        {"Y16-BE:160x120", 4, -1},
        {"GREYS:160x120", 2, -1},
    };
    environment.push_back("KVFAKE_DEFAULTS=v4l2src, pace=(boolean)false");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        const auto result = kavelo({"capture", "-c", "0", "--format", row.format, "-n", "1", "--json"});
        ASSERT_EQ(result.status, row.status) << result.err;
        if (row.status != 0)
            continue;
        const auto document = Parse(result.out);
        EXPECT_EQ(document["format"]["index"].GetInt(), row.index);
    }
}

TEST(KaveloFormatIntervalDocs, TheIntervalKeysAreDocumented)
{
    const std::set<std::string> keys = {"interval", "interval_range", "numerator", "denominator", "type", "min",
                                        "max", "step"};
    EXPECT_THAT(kavelotest::UndocumentedKeys({&keys}), ::testing::IsEmpty());
}

}  // namespace kavelo_formats_intervals
}  // namespace
