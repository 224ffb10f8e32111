// The constant tables: ISP property ranges, sensor chip names and sensor colour kinds.
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "TableCopies.h"
#include "TableRows.h"
#include "foundation/KvSharedTables.h"

TEST(ISPRangesMap, HoldsARowForEveryPropertyButTheImuMode)
{
    // 30 rows. The loop requires one row for each enum value from ISP_IMAGE_BRIGHTNESS through
    // ISP_EHDR_ATM_MAX.
    EXPECT_EQ(ISPRangesMap.size(), 30u);
    for (int property = ISP_IMAGE_BRIGHTNESS; property <= ISP_EHDR_ATM_MAX; ++property) {
        EXPECT_EQ(ISPRangesMap.count(static_cast<KV_ISP_IMAGE_PROPERTIES>(property)), 1u) << property;
    }
    // The IMU mode and the end marker ISP_IMAGE_PROP_MAX have no row.
    EXPECT_EQ(ISPRangesMap.find(ISP_IMAGE_IMU_MODE), ISPRangesMap.end());
    EXPECT_EQ(ISPRangesMap.find(ISP_IMAGE_PROP_MAX), ISPRangesMap.end());
}

TEST(ISPRangesMap, HoldsExactlyTheListedRows)
{
    EXPECT_TRUE(tablerows::HoldsTheIspRows(ISPRangesMap));
}

TEST(ISPRangesMap, EveryRowHoldsTheValueKindItNames)
{
    for (const auto& [property, range] : ISPRangesMap) {
        // valueType 0 stands for int32_t (variant index 0), and 1 for double (index 1). All four
        // values of a row must hold that kind, or the std::get calls below would throw.
        const std::size_t kind = range.valueType == 0 ? 0 : 1;
        ASSERT_TRUE(range.valueType == 0 || range.valueType == 1) << property;
        for (const ISPPropertyValue* value : {&range.minimum, &range.maximum, &range.step, &range.defaultValue}) {
            EXPECT_EQ(value->index(), kind) << "property " << property;
        }
        if (range.valueType == 0) {
            // Integer rows carry no scaling.
            EXPECT_EQ(range.scale, 1) << "property " << property;
            // The default lies between the minimum and the maximum, inclusive.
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
        // Equal addresses show that the walk hands out references into the map, not copies.
        EXPECT_EQ(&range, &ISPRangesMap.at(property)) << "the walk hands out the table's own rows";
    });

    // The walk order is fixed and compared exactly, so any change to the order in which the table
    // is built shows up here.
    const std::vector<int> expected = {29, 28, 27, 26, 25, 24, 23, 22, 21, 15, 13, 10, 17, 16, 18,
                                       20, 19, 14, 11, 2,  1,  0,  12, 4,  3,  9,  8,  7,  6,  5};
    EXPECT_EQ(visited, expected);
}

TEST(SensorProductMap, ChipIdsNameTheirSensors)
{
    EXPECT_TRUE(tablerows::HoldsTheTextRows(SensorProductMap, tablerows::SensorProductRows()));
    // A zero ID has no entry.
    EXPECT_EQ(SensorProductMap.find(0x0000), SensorProductMap.end());
    // The byte-swapped form of a listed ID finds nothing, so callers must pass IDs in the byte
    // order the table is keyed by.
    EXPECT_EQ(SensorProductMap.find(0x5603), SensorProductMap.end()) << "byte-swapped ID of the AR0144";
}

TEST(CustomerColorMap, CustomerIdsGiveColourOrMono)
{
    EXPECT_TRUE(tablerows::HoldsTheTextRows(CustomerColorMap, tablerows::CustomerColorRows()));
    // A zero ID has no entry here either.
    EXPECT_EQ(CustomerColorMap.find(0x0000), CustomerColorMap.end());
}

// The copies another source file built from the same header: a private object of its own, with
// the same listed rows.
TEST(SharedTablesCopies, EverySourceFileHoldsItsOwnCopyOfTheListedRows)
{
    // Each of the three tables is checked twice: its copy must be a different object, and it must
    // hold the same listed rows.
    EXPECT_NE(&tablecopy::IspRanges(), &ISPRangesMap) << "tables must be private to each source file";
    EXPECT_TRUE(tablerows::HoldsTheIspRows(tablecopy::IspRanges()));
    EXPECT_NE(&tablecopy::SensorProducts(), &SensorProductMap);
    EXPECT_TRUE(tablerows::HoldsTheTextRows(tablecopy::SensorProducts(), tablerows::SensorProductRows()));
    EXPECT_NE(&tablecopy::CustomerColors(), &CustomerColorMap);
    EXPECT_TRUE(tablerows::HoldsTheTextRows(tablecopy::CustomerColors(), tablerows::CustomerColorRows()));
}
