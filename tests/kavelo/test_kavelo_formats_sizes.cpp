// kavelo formats on a camera whose driver gives some pixel formats' sizes as ranges (a TV input
// behind a scaler, a continuous range): each such format is listed at one size of it (here, with
// no format in force, the one the driver delivers for the range's largest), the range itself in a column SIZES worded as
// v4l2-ctl words it and under "size_range" in JSON; capture takes a size on the range and refuses
// one between its steps.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/videodev2.h>

#include <set>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "KaveloTestbed.h"
#include "discovery/CameraWorld.h"
#include "harness/V4L2NodeModel.h"

namespace {
namespace kavelo_formats_sizes {

using kavelotest::Keys;
using kavelotest::Parse;
using kavelotest::RangeWords;
using Node = kvtest::V4L2NodeModel;

class KaveloFormatSizes : public kavelotest::KaveloTestbed {
protected:
    KaveloFormatSizes() : KaveloTestbed(Machine::Empty) {}

    void SetUp() override
    {
        KaveloTestbed::SetUp();
        // When the base set-up skipped the test or failed fatally, no camera is added and the test
        // body sees that outcome instead.
        if (IsSkipped() || HasFatalFailure())
            return;
        auto node = addOwnUvcCamera("Range Camera");
        node->addFormat(Node::Format::Of(V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}}}}));
        // The six numbers are min, max and step width, then min, max and step height, as the
        // expected "stepwise 16x16 to 1920x1080 step 8x4" shows.
        Node::Format tv =
            Node::Format::Ranged(V4L2_PIX_FMT_NV12, V4L2_FRMSIZE_TYPE_STEPWISE, {16, 1920, 8, 16, 1080, 4}, {{1, 25}});
        // The listed size is what the driver delivers with no format in force (720x576), not the
        // range's largest (1920x1080).
        tv.deliversWidth = 720;
        tv.deliversHeight = 576;
        tv.field = V4L2_FIELD_INTERLACED;
        node->addFormat(tv);
        // A continuous range given with step 0 is reported in JSON with step 1x1; its two
        // intervals make two listed entries, indexes 2 and 3.
        node->addFormat(Node::Format::Ranged(V4L2_PIX_FMT_GREY, V4L2_FRMSIZE_TYPE_CONTINUOUS, {32, 320, 0, 24, 240, 0},
                                             {{1, 30}, {1, 15}}));
    }
};

TEST_F(KaveloFormatSizes, TextSaysEachRangeAsV4l2ctlWordsIt)
{
    const auto result = kavelo({"formats", "-c", "0"});
    ASSERT_EQ(result.status, 0) << result.err;
    // One row per interval; a format with only discrete sizes shows "-" under SIZES.
    EXPECT_EQ(result.out,
              "INDEX  FOURCC  WIDTH  HEIGHT  FPS  INTERVAL       SIZES\n"
              "0      YUY2    640    480     30   1/30 (30 fps)  -\n"
              "1      NV12    720    576     25   1/25 (25 fps)  stepwise 16x16 to 1920x1080 step 8x4\n"
              "2      GREY    320    240     30   1/30 (30 fps)  continuous 32x24 to 320x240\n"
              "3      GREY    320    240     15   1/15 (15 fps)  continuous 32x24 to 320x240\n");
}

TEST_F(KaveloFormatSizes, JsonGivesEachRangeWithItsSteps)
{
    // Indexed like the JSON formats; "" stands for the YUYV entry's null size_range.
    const std::vector<std::string> ranges = {
        "",
        "stepwise 16x16 1920x1080 8x4",
        "continuous 32x24 320x240 1x1",
        "continuous 32x24 320x240 1x1",
    };
    // Checks a size object holds exactly width and height and words it "WxH" for RangeWords.
    const auto size = [](const rapidjson::Value& value) {
        EXPECT_EQ(Keys(value), (std::set<std::string>{"width", "height"}));
        return std::to_string(value["width"].GetInt64()) + "x" + std::to_string(value["height"].GetInt64());
    };
    const auto result = kavelo({"formats", "-c", "0", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto document = Parse(result.out);
    const auto& formats = document["formats"];
    ASSERT_TRUE(formats.IsArray());
    ASSERT_EQ(formats.Size(), ranges.size());
    for (rapidjson::SizeType i = 0; i < formats.Size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(RangeWords(formats[i]["size_range"], size), ranges[i]);
    }
}

TEST_F(KaveloFormatSizes, CaptureTakesASizeOnTheRangeAndRefusesOneBetweenSteps)
{
    struct Row {
        const char* format;
        int status;
        const char* said;  // in the refusal
    };
    // On the stepwise range, 1280x720 is (1280-16)/8 = 158 and (720-16)/4 = 176 steps from the
    // minimum, so it is taken; 1281 leaves 1265, not a multiple of 8, so it is refused. The
    // continuous range takes 33x25 but not a width past 320.
    const std::vector<Row> rows = {
        {"NV12:720x576", 0, nullptr},
        {"NV12:1280x720", 0, nullptr},
        {"NV12:16x16@25", 0, nullptr},
        {"GREY:33x25@15", 0, nullptr},
        {"NV12:1281x720", 4, "it takes stepwise 16x16 to 1920x1080 step 8x4"},
        {"GREY:321x240", 4, "it takes continuous 32x24 to 320x240"},
    };
    environment.push_back("KVFAKE_DEFAULTS=v4l2src, pace=(boolean)false");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        const auto result = kavelo({"capture", "-c", "0", "--format", row.format, "-n", "1", "--json"});
        ASSERT_EQ(result.status, row.status) << result.err;
        // A refusal must name the range the format accepts; no capture output is checked for it.
        if (row.said != nullptr) {
            EXPECT_THAT(result.err, ::testing::HasSubstr(row.said));
            continue;
        }
        const auto document = Parse(result.out);
        const std::string asked = row.format;
        // Skips the four-character fourcc and colon, then takes up to '@' if present:
        // "NV12:16x16@25" has '@' at 10, giving length 5 and "16x16".
        const std::string size = asked.substr(5, asked.find('@') == std::string::npos ? std::string::npos
                                                                                       : asked.find('@') - 5);
        EXPECT_EQ(std::to_string(document["format"]["width"].GetInt()) + "x" +
                      std::to_string(document["format"]["height"].GetInt()),
                  size);
    }
}

TEST(KaveloFormatSizeDocs, TheSizeKeysAreDocumented)
{
    // Every JSON key a size range introduces must appear in kavelo's documentation.
    const std::set<std::string> keys = {"size_range", "type", "min", "max", "step", "width", "height"};
    EXPECT_THAT(kavelotest::UndocumentedKeys({&keys}), ::testing::IsEmpty());
}

}  // namespace kavelo_formats_sizes
}  // namespace
