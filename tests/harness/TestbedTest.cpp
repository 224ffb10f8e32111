/*
 * Skips tests lacking the umockdev preload and reports model faults after each test.
 */
#include "harness/TestbedTest.h"

namespace kvtest {

void TestbedTest::SetUp()
{
    if (!bed.mocked()) {
        GTEST_SKIP() << "needs the umockdev preload: run through ctest or tests/umockdev-run";
    }
}

void TestbedTest::TearDown()
{
    bed.reportModelFaults();
}

}  // namespace kvtest
