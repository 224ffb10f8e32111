// Field-by-field comparison of camera records, so a failure names the field that differs.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KvTypes.h"

namespace kvtest {

// Each field is checked with EXPECT_EQ, which does not end the test, so one call reports every
// field that differs rather than only the first.
inline void ExpectSameRecord(const cameraInfo& actual, const cameraInfo& expected, const std::string& what = {})
{
    // Labels every failure in this call with `what`, or with the expected record's video node when
    // `what` is empty, so mismatches from several records can be told apart.
    SCOPED_TRACE(what.empty() ? expected.videoNode : what);
    EXPECT_EQ(actual.index, expected.index);
    EXPECT_EQ(actual.interfaceType, expected.interfaceType);
    EXPECT_EQ(actual.productType, expected.productType);
    EXPECT_EQ(actual.cardName, expected.cardName);
    EXPECT_EQ(actual.videoNode, expected.videoNode);
    EXPECT_EQ(actual.locationPath, expected.locationPath);
    EXPECT_EQ(actual.productName, expected.productName);
    EXPECT_EQ(actual.serialNumber, expected.serialNumber);
    EXPECT_EQ(actual.vendorId, expected.vendorId);
    EXPECT_EQ(actual.productId, expected.productId);
    EXPECT_EQ(actual.mediaDevicePath, expected.mediaDevicePath);
    EXPECT_EQ(actual.mediaDeviceType, expected.mediaDeviceType);
    EXPECT_EQ(actual.i2cBus, expected.i2cBus);
    EXPECT_EQ(actual.i2cNode, expected.i2cNode);
    EXPECT_EQ(actual.i2cAddress, expected.i2cAddress);
    EXPECT_EQ(actual.subdevNode, expected.subdevNode);
    EXPECT_EQ(actual.activePathCount, expected.activePathCount);
    EXPECT_EQ(actual.activeRouteIndex, expected.activeRouteIndex);
}

// Keeps the input order and one entry per record, duplicates included, so a list can be checked in
// order with ElementsAre; an empty list gives an empty result.
inline std::vector<std::string> NodesOf(const std::vector<cameraInfo>& cameras)
{
    std::vector<std::string> nodes;
    for (const cameraInfo& camera : cameras)
        nodes.push_back(camera.videoNode);
    return nodes;
}

}  // namespace kvtest
