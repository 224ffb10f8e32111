// MIPI CSI-2 discovery on every supported board: the exact camera records the enumeration makes
// from the board's media graph, sub-devices, sysfs names and camera boards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/KvMIPIEnumeratorV4L2.h"
#include "harness/BoardMipiCase.h"
#include "harness/TestbedTest.h"

namespace {

using kvtest::ExpectedMipiCamera;
using kvtest::MipiBoardCase;

// Each instantiation runs the test once for one board case, on a testbed the fixture provides.
class MipiBoardTest : public kvtest::TestbedTest, public ::testing::WithParamInterface<MipiBoardCase> {};

// Compares one record field by field; the MIPI records always carry an empty location path and
// serial number and zero vendor and product IDs, whatever the board.
void ExpectRecord(const ExpectedMipiCamera& expected, const cameraInfo& actual)
{
    SCOPED_TRACE(expected.videoNode);
    EXPECT_EQ(actual.index, expected.index);
    EXPECT_EQ(actual.interfaceType, INTERFACE_MIPI_CSI2);
    EXPECT_EQ(actual.productType, expected.productType);
    EXPECT_EQ(actual.cardName, expected.cardName);
    EXPECT_EQ(actual.videoNode, expected.videoNode);
    EXPECT_EQ(actual.locationPath, "");
    EXPECT_EQ(actual.productName, expected.productName);
    EXPECT_EQ(actual.serialNumber, "");
    EXPECT_EQ(actual.vendorId, 0);
    EXPECT_EQ(actual.productId, 0);
    EXPECT_EQ(actual.mediaDevicePath, expected.mediaDevicePath);
    EXPECT_EQ(actual.mediaDeviceType, expected.mediaDeviceType);
    EXPECT_EQ(actual.i2cBus, expected.i2cBus);
    EXPECT_EQ(actual.i2cNode, expected.i2cNode);
    EXPECT_EQ(actual.i2cAddress, expected.i2cAddress);
    EXPECT_EQ(actual.subdevNode, expected.subdevNode);
    EXPECT_EQ(actual.activePathCount, expected.activePathCount);
    EXPECT_EQ(actual.activeRouteIndex, expected.activeRouteIndex);
}

TEST_P(MipiBoardTest, EnumerationGivesTheBoardsCameraTable)
{
    const MipiBoardCase& board = GetParam();
    // Must run before the enumerator is built, because its constructor already selects the media
    // device.
    kvtest::installMipiBoard(bed, board);

    KvMIPIEnumeratorV4L2 enumerator{ConfigMap{}};
    std::vector<cameraInfo> cameras;
    // EXPECT rather than ASSERT, so that a case expecting a failed pass still has the records it
    // kept compared.
    EXPECT_EQ(enumerator.Enumerate(cameras), board.result);

    // ASSERT ends the test on a count mismatch, keeping the index into the expected table in
    // range.
    ASSERT_EQ(cameras.size(), board.cameras.size());
    for (size_t i = 0; i < cameras.size(); ++i)
        ExpectRecord(board.cameras[i], cameras[i]);
}

// Test names come from each case's name, so these must be unique and valid gtest names.
INSTANTIATE_TEST_SUITE_P(Boards, MipiBoardTest, ::testing::ValuesIn(kvtest::allMipiBoardCases()),
                         [](const ::testing::TestParamInfo<MipiBoardCase>& info) { return info.param.name; });

}  // namespace
