// Comparison of dotted version texts: the library's feature gate and the base's version numbers.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// The base's version numbers, as the firmware commands place a device's version and an image's.

using Numbers = std::optional<std::vector<int>>;

struct FirmwareNumbersCase {
    const char* text;
    Numbers numbers;
};

void PrintTo(const FirmwareNumbersCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class FirmwareVersionNumbers : public ::testing::TestWithParam<FirmwareNumbersCase> {};

struct OrderCase {
    std::vector<int> first;
    std::vector<int> second;
    int expected;
};

struct SameCase {
    const char* one;
    const char* other;
    bool same;
};


TEST_P(FirmwareVersionNumbers, TakesThreeOrFourBytesThatAreNoErasedOrUnreadRegister)
{
    EXPECT_EQ(kvbase::Version::OfFirmware(GetParam().text), GetParam().numbers);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, FirmwareVersionNumbers,
    ::testing::Values(FirmwareNumbersCase{"24.08.01.00", std::vector<int>{24, 8, 1, 0}},
                      FirmwareNumbersCase{"01.02.03", std::vector<int>{1, 2, 3}},
                      FirmwareNumbersCase{"255.1.2.3", std::vector<int>{255, 1, 2, 3}},  // one 255 is a number
                      FirmwareNumbersCase{"1.255.255.0", std::vector<int>{1, 255, 255, 0}},
                      FirmwareNumbersCase{"0.0.0.1", std::vector<int>{0, 0, 0, 1}},
                      FirmwareNumbersCase{"1.2", std::nullopt},               // too few numbers
                      FirmwareNumbersCase{"1.2.3.4.5", std::nullopt},         // too many
                      FirmwareNumbersCase{"00.00.00.00", std::nullopt},       // an unread register
                      FirmwareNumbersCase{"0.0.0", std::nullopt},
                      FirmwareNumbersCase{"255.255.255.255", std::nullopt},   // an erased one
                      FirmwareNumbersCase{"81.255.255.255", std::nullopt},    // a boot loader's answer
                      FirmwareNumbersCase{"7.255.255", std::nullopt},
                      FirmwareNumbersCase{"1.2.256.0", std::nullopt},         // no byte
                      FirmwareNumbersCase{"1.2.3.0001", std::nullopt},        // four digits
                      FirmwareNumbersCase{"1.2.+3.4", std::nullopt},          // a sign
                      FirmwareNumbersCase{" 1.2.3.4", std::nullopt},          // a blank
                      FirmwareNumbersCase{"1.2.3.4a", std::nullopt},          // a letter
                      FirmwareNumbersCase{"1..2.3", std::nullopt},            // an empty part
                      FirmwareNumbersCase{"1.2.3.", std::nullopt},
                      FirmwareNumbersCase{"", std::nullopt}));

TEST(VersionOrder, TheFirstDifferingNumberDecidesAndAMissingOneCountsAsZero)
{
    const std::vector<OrderCase> cases = {
        {{24, 8, 1, 0}, {24, 8, 1, 0}, 0},
        {{1, 2}, {1, 2, 0, 0}, 0},
        {{1, 2, 0, 0}, {1, 2}, 0},
        {{1, 2, 3}, {1, 2, 3, 1}, -1},
        {{1, 2, 3, 1}, {1, 2, 3}, 1},
        {{24, 8, 1, 0}, {24, 7, 9, 9}, 1},
        {{24, 7, 9, 9}, {24, 8, 1, 0}, -1},
        {{10}, {9, 255}, 1},
        {{}, {}, 0},
        {{}, {0, 0, 1}, -1},
    };
    for (const OrderCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.first) + " vs " + ::testing::PrintToString(c.second));
        EXPECT_EQ(kvbase::Version::Compare(c.first, c.second), c.expected);
    }
}

TEST(VersionOrder, TwoTextsNameOneVersionByTheirNumbersElseByTheirText)
{
    const std::vector<SameCase> cases = {
        {"24.8.1.0", "24.08.01.00", true},
        {"1.2.3", "001.002.003", true},
        {"1.2.3", "1.2.3.0", false},  // another count of numbers is another text of a version
        {"24.8.1.0", "24.8.1.1", false},
        {"abc", "abc", true},         // no version: the texts themselves
        {"1.2.300", "1.2.300", true},
        {"1.2.300", "1.2.44", false},
        {"x", "1", false},
    };
    for (const SameCase& c : cases) {
        SCOPED_TRACE(std::string(c.one) + " vs " + c.other);
        EXPECT_EQ(kvbase::Version::Same(c.one, c.other), c.same);
    }
}

}  // namespace
