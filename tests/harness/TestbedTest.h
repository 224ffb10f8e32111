// Fixture for tests in the simulated world: a fresh Testbed per test, skipped when the test
// program does not run under the umockdev preload.
//
//   class MyTest : public kvtest::TestbedTest {};
//   TEST_F(MyTest, Reads) { auto bus = kvtest::I2cBusModel::install(bed, 3); ... }
#pragma once

#include "harness/Testbed.h"

#include <gtest/gtest.h>

namespace kvtest {

class TestbedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Testbed bed;
};

}  // namespace kvtest
