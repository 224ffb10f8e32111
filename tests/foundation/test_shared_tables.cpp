// The constant tables: ISP property ranges, sensor chip names and sensor colour kinds.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "TableCopies.h"
#include "foundation/KvSharedTables.h"

namespace {

bool SameRange(const ISPPropertyRange& a, const ISPPropertyRange& b)
{
    return a.minimum == b.minimum && a.maximum == b.maximum && a.step == b.step &&
           a.defaultValue == b.defaultValue && a.valueType == b.valueType && a.scale == b.scale;
}

struct RangeCase {
    KV_ISP_IMAGE_PROPERTIES property;
    ISPPropertyRange range;
};

} // namespace

TEST(ISPRangesMap, HoldsARowForEveryPropertyButTheImuMode)
{
    EXPECT_EQ(ISPRangesMap.size(), 30u);
    for (int property = ISP_IMAGE_BRIGHTNESS; property <= ISP_EHDR_ATM_MAX; ++property) {
        EXPECT_EQ(ISPRangesMap.count(static_cast<KV_ISP_IMAGE_PROPERTIES>(property)), 1u) << property;
    }
    EXPECT_EQ(ISPRangesMap.find(ISP_IMAGE_IMU_MODE), ISPRangesMap.end());
    EXPECT_EQ(ISPRangesMap.find(ISP_IMAGE_PROP_MAX), ISPRangesMap.end());
}

TEST(ISPRangesMap, SpotRowsHoldTheirValues)
{
    const std::vector<RangeCase> cases = {
        {ISP_IMAGE_BRIGHTNESS, {-1.0, 1.0, 0.1, 0.0, 1, 10}},
        {ISP_IMAGE_WHITEBALANCE_TEMPERATURE, {int32_t{2300}, int32_t{15000}, int32_t{1}, int32_t{5000}, 0, 1}},
        {ISP_IMAGE_EXPOSURE_TIME, {int32_t{1}, int32_t{1000000}, int32_t{1}, int32_t{33333}, 0, 1}},
        {ISP_IMAGE_GAMMA, {0.4, 7.9, 0.1, 2.2, 1, 10}},
        {ISP_IMAGE_BACKLIGHT_COMPENSATION, {-15.0, 15.0, 0.1, 1.0, 1, 10}},
        {ISP_IMAGE_JPEG_QUALITY, {int32_t{0}, int32_t{255}, int32_t{1}, int32_t{233}, 0, 1}},
        {ISP_IMAGE_PAN, {0.0, 1.0, 0.1, 0.5, 1, 10}},
        {ISP_EHDR_RATIO_MAX, {int32_t{1}, int32_t{128}, int32_t{1}, int32_t{24}, 0, 1}},
        {ISP_EHDR_ATM_WEIGHT, {0.0, 4.0, 0.01, 1.0, 1, 25}},
        {ISP_EHDR_ATM_MAX, {1.0, 8.0, 0.1, 5.0, 1, 10}},
    };
    for (const RangeCase& c : cases) {
        const auto row = ISPRangesMap.find(c.property);
        ASSERT_NE(row, ISPRangesMap.end()) << c.property;
        EXPECT_TRUE(SameRange(row->second, c.range)) << "property " << c.property;
    }
}

TEST(ISPRangesMap, EveryRowHoldsTheValueKindItNames)
{
    for (const auto& [property, range] : ISPRangesMap) {
        const std::size_t kind = range.valueType == 0 ? 0 : 1;
        ASSERT_TRUE(range.valueType == 0 || range.valueType == 1) << property;
        for (const ISPPropertyValue* value : {&range.minimum, &range.maximum, &range.step, &range.defaultValue}) {
            EXPECT_EQ(value->index(), kind) << "property " << property;
        }
        if (range.valueType == 0) {
            EXPECT_EQ(range.scale, 1) << "property " << property;
            EXPECT_LE(std::get<int32_t>(range.minimum), std::get<int32_t>(range.defaultValue)) << property;
            EXPECT_LE(std::get<int32_t>(range.defaultValue), std::get<int32_t>(range.maximum)) << property;
        } else {
            EXPECT_LE(std::get<double>(range.minimum), std::get<double>(range.defaultValue)) << property;
            EXPECT_LE(std::get<double>(range.defaultValue), std::get<double>(range.maximum)) << property;
        }
    }
}

TEST(ISPRangesMap, WalkVisitsEveryRowInReverseBuildOrder)
{
    std::vector<int> visited;
    WalkISPRangesMap([&visited](KV_ISP_IMAGE_PROPERTIES property, const ISPPropertyRange& range) {
        visited.push_back(property);
        EXPECT_EQ(&range, &ISPRangesMap.at(property)) << "the walk hands out the table's own rows";
    });

    const std::vector<int> expected = {29, 28, 27, 26, 25, 24, 23, 22, 21, 15, 13, 10, 17, 16, 18,
                                       20, 19, 14, 11, 2,  1,  0,  12, 4,  3,  9,  8,  7,  6,  5};
    EXPECT_EQ(visited, expected);
}

TEST(SensorProductMap, ChipIdsNameTheirSensors)
{
    EXPECT_EQ(SensorProductMap.size(), 13u);
    const std::vector<std::pair<uint16_t, std::string>> rows = {
        {0x0356, "AR0144"}, {0x0A56, "AR0234"}, {0x0457, "AR0521"}, {0x2557, "AR0821"},
        {0x0153, "AR1335"}, {0x0653, "AR2020"},
    };
    for (const auto& [id, name] : rows) {
        ASSERT_EQ(SensorProductMap.count(id), 1u) << std::hex << id;
        EXPECT_EQ(SensorProductMap.at(id), name);
    }
    EXPECT_EQ(SensorProductMap.find(0x0000), SensorProductMap.end());
    EXPECT_EQ(SensorProductMap.find(0x5603), SensorProductMap.end()) << "byte-swapped ID of the AR0144";
}

TEST(CustomerColorMap, CustomerIdsGiveColourOrMono)
{
    EXPECT_EQ(CustomerColorMap.size(), 17u);
    const std::vector<std::pair<uint16_t, std::string>> rows = {
        {0x0412, "C"}, {0x0432, "M"}, {0x0012, "M"}, {0x0092, "C"}, {0x00A1, "M"}, {0x1002, "C"}, {0x1012, "M"},
    };
    for (const auto& [id, kind] : rows) {
        ASSERT_EQ(CustomerColorMap.count(id), 1u) << std::hex << id;
        EXPECT_EQ(CustomerColorMap.at(id), kind);
    }
    int colour = 0;
    for (const auto& row : CustomerColorMap) {
        ASSERT_TRUE(row.second == "C" || row.second == "M") << std::hex << row.first;
        colour += row.second == "C";
    }
    EXPECT_EQ(colour, 9);
    EXPECT_EQ(CustomerColorMap.find(0x0000), CustomerColorMap.end());
}

TEST(SharedTablesCopies, EverySourceFileHoldsItsOwnCopyOfTheSameRows)
{
    ASSERT_NE(&tablecopy::IspRanges(), &ISPRangesMap) << "tables must be private to each source file";
    ASSERT_EQ(tablecopy::IspRanges().size(), ISPRangesMap.size());
    for (const auto& [property, range] : ISPRangesMap) {
        ASSERT_EQ(tablecopy::IspRanges().count(property), 1u);
        EXPECT_TRUE(SameRange(tablecopy::IspRanges().at(property), range)) << property;
    }

    EXPECT_NE(&tablecopy::SensorProducts(), &SensorProductMap);
    EXPECT_EQ(tablecopy::SensorProducts(), SensorProductMap);
    EXPECT_NE(&tablecopy::CustomerColors(), &CustomerColorMap);
    EXPECT_EQ(tablecopy::CustomerColors(), CustomerColorMap);
}
