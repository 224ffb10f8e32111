// Comparison of dotted version texts.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "kavelo-base/KvBaseVersion.h"

namespace {

struct VersionCase {
    const char* first;
    const char* second;
    int32_t expected;
};

// Test names come from the printed parameter.
void PrintTo(const VersionCase& c, std::ostream* out)
{
    *out << c.first << "_vs_" << c.second;
}

class CompareVersionsTable : public ::testing::TestWithParam<VersionCase> {};

struct InvalidCase {
    const char* first;
    const char* second;
    bool outOfRange; // else: invalid argument
};

void PrintTo(const InvalidCase& c, std::ostream* out)
{
    *out << c.first << "_vs_" << c.second;
}

class CompareVersionsInvalid : public ::testing::TestWithParam<InvalidCase> {};

} // namespace

TEST_P(CompareVersionsTable, ComparesTheFirstFourPartsAsBytes)
{
    EXPECT_EQ(CompareVersions(GetParam().first, GetParam().second), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, CompareVersionsTable,
    ::testing::Values(
        VersionCase{"24.07.01.00", "24.07.01.00", 0},
        VersionCase{"24.07.01.00", "24.07.03.01", -1},
        VersionCase{"24.07.03.01", "24.07.01.00", 1},
        VersionCase{"25.01.01.01", "24.12.31.99", 1},   // the first differing part decides
        VersionCase{"24.07.03.00", "24.07.03.01", -1},  // down to the last part
        VersionCase{"24.07.03.02", "24.07.03.01", 1},
        VersionCase{"00.00.00.00", "24.07.03.01", -1},  // unreadable MCU version
        VersionCase{"1.2.3", "1.2.3.4", -1},            // too few parts
        VersionCase{"9.9.9", "0.0.0.0", -1},            // too few parts, whatever the second holds
        VersionCase{"", "0.0.0.0", -1},
        VersionCase{"1.2.3.4.5", "1.2.3.4", 0},         // parts past the fourth are ignored
        VersionCase{"1.2.3.4.", "1.2.3.4", 0},          // a trailing dot adds no part
        VersionCase{"01.2.3.4", "1.2.3.4", 0},          // leading zeros
        VersionCase{" 1.+2.3.4", "1.2.3.4", 0},         // leading blank and sign
        VersionCase{"1.2.3.4a", "1.2.3.4", 0},          // conversion stops at the letter
        VersionCase{"256.0.0.0", "0.0.0.0", 0},         // parts wrap to their low byte
        VersionCase{"300.0.0.0", "44.0.0.0", 0},
        VersionCase{"-1.0.0.0", "254.0.0.0", 1},        // -1 becomes 255
        VersionCase{"10.0.0.0", "9.0.0.0", 1},          // numeric, not text order
        VersionCase{"1.2.3.4", "1.2.3", -1},            // an incomplete minimum fails closed
        VersionCase{"99.99.99.99", "24.07", -1},
        VersionCase{"24.07.03.01", "", -1}));

TEST_P(CompareVersionsInvalid, PartWithoutDigitsOrOutOfRangeThrows)
{
    if (GetParam().outOfRange) {
        EXPECT_THROW(CompareVersions(GetParam().first, GetParam().second), std::out_of_range);
    } else {
        EXPECT_THROW(CompareVersions(GetParam().first, GetParam().second), std::invalid_argument);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, CompareVersionsInvalid,
                         ::testing::Values(InvalidCase{"1..2.3", "1.2.3.4", false},    // empty part
                                           InvalidCase{"x", "1.2.3.4", false},         // no digits
                                           InvalidCase{".1.2.3.4", "1.2.3.4", false},  // leading dot
                                           InvalidCase{"1.2", "1.2.x.4", false},       // the second is converted
                                                                                       // even after a short first
                                           InvalidCase{"1.2.3.4", "1.2.3.4.x", false}, // past the fourth part too
                                           InvalidCase{"2147483648.0.0.0", "1.2.3.4", true},
                                           InvalidCase{"1.2.3.4", "1.2.3.-2147483649", true}));
