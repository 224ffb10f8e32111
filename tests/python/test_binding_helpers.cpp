// The parts of the Python module that do not need an interpreter: the progress relay (an exception
// of the caller's callback never crosses the library) and the bounded reading of header fields.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "HeaderFields.h"
#include "IspStatus.h"
#include "ProgressRelay.h"

namespace {

// Calls the callback it is given with each step, as the library's upgraders do.
int ReportSteps(const std::function<void(int)>& progress, const std::vector<int>& steps)
{
    if (!progress)
        return 7;
    for (int step : steps)
        progress(step);
    return 0;
}

TEST(ProgressRelay, ForwardsEveryPercentage)
{
    std::vector<int> seen;
    const int result = kvpy::WithProgress([&](int p) { seen.push_back(p); },
                                          [](auto callback) { return ReportSteps(callback, {0, 50, 100}); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(seen, (std::vector<int>{0, 50, 100}));
}

TEST(ProgressRelay, NoCallbackReachesTheLibraryAsAnEmptyOne)
{
    const int result = kvpy::WithProgress({}, [](auto callback) { return ReportSteps(callback, {0, 100}); });
    EXPECT_EQ(result, 7);
}

TEST(ProgressRelay, ARaisingCallbackIsNotCalledAgainAndItsErrorComesAfterTheCall)
{
    std::vector<int> seen;
    bool libraryFinished = false;
    auto raising = [&](int p) {
        seen.push_back(p);
        if (p == 50)
            throw std::runtime_error("stop at 50");
    };
    try {
        kvpy::WithProgress(raising, [&](auto callback) {
            const int r = ReportSteps(callback, {0, 50, 75, 100});
            libraryFinished = true;
            return r;
        });
        FAIL() << "the callback's exception was swallowed";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "stop at 50");
    }
    EXPECT_TRUE(libraryFinished);
    EXPECT_EQ(seen, (std::vector<int>{0, 50}));
}

TEST(HeaderFields, NameStopsAtTheFirstZeroOrAtTheFieldsEnd)
{
    struct {
        char name[8];
        char next[4];
    } record;
    std::memcpy(record.name, "AB\0CDEFG", 8);
    std::memcpy(record.next, "XYZ", 4);
    EXPECT_EQ(kvpy::FieldText(record.name), "AB");
    std::memcpy(record.name, "ABCDEFGH", 8);
    EXPECT_EQ(kvpy::FieldText(record.name), "ABCDEFGH");
    std::memset(record.name, 0, 8);
    EXPECT_EQ(kvpy::FieldText(record.name), "");
    // A full field whose last character the field's end cut: only whole characters remain.
    std::memcpy(record.name, "Gr\xc3\xbc\xc3\x9f\xe2\x82", 8);
    EXPECT_EQ(kvpy::FieldText(record.name), "Gr\xc3\xbc\xc3\x9f");
}

TEST(IspStatus, OnlyANegativeLibraryResultIsAFailure)
{
    const std::vector<std::pair<int, int>> cases = {
        {0, 0}, {1, 0}, {7, 0}, {2147483647, 0}, {-1, -1}, {-22, -1}, {-2147483647 - 1, -1}};
    for (const auto& [result, status] : cases)
        EXPECT_EQ(kvpy::IspStatus(result), status) << result;
}

TEST(HeaderFields, VersionBytesAsTwoDigitDecimals)
{
    const std::vector<std::pair<std::vector<uint8_t>, std::string>> cases = {
        {{0, 0}, "0000"}, {{1, 5}, "0105"}, {{24, 7}, "2407"}, {{100, 255}, "100255"}};
    for (const auto& [bytes, text] : cases) {
        const uint8_t field[2] = {bytes[0], bytes[1]};
        EXPECT_EQ(kvpy::TwoByteVersionText(field), text);
    }
}

}  // namespace
