// The parts of the Python module that do not need an interpreter: the progress relay (an exception
// of the caller's callback never crosses the library) and the bounded reading of header fields.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "FramePool.h"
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

TEST(IspAnswer, AFailedReadAnswersZerosWhateverTheLibraryWroteAndAPositiveResultIsASuccess)
{
    struct Case {
        int result;
        std::array<int, 5> range;
        std::array<int, 3> value;
    };
    const Case cases[] = {
        {0, {0, -10, 10, 1, 0}, {0, 7, 1}},
        {1, {0, -10, 10, 1, 0}, {0, 7, 1}},
        {42, {0, -10, 10, 1, 0}, {0, 7, 1}},
        {-1, {-1, 0, 0, 0, 0}, {-1, 0, 0}},
        {-22, {-1, 0, 0, 0, 0}, {-1, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvpy::IspAnswer(c.result, std::array<int, 4>{-10, 10, 1, 0}), c.range) << c.result;
        EXPECT_EQ(kvpy::IspAnswer(c.result, std::array<int, 2>{7, 1}), c.value) << c.result;
    }
}

// A freed frame's block serves the next frame only when it is at most twice that frame's size.
TEST(FramePool, AKeptBlockServesAFrameOfAtLeastHalfItsSize)
{
    constexpr std::size_t MB = 1024 * 1024;
    struct Case {
        std::size_t kept;
        std::size_t next;
        bool reused;
    };
    const Case cases[] = {
        {24 * MB, 24 * MB, true},     {24 * MB, 12 * MB, true},     {24 * MB, 12 * MB - 1, false},
        {24 * MB, 1 * MB, false},     {24 * MB, 24 * MB + 1, false}, {6220800, 4147200, true},
        {256 * 1024, 256 * 1024, true},
    };
    for (const Case& c : cases) {
        kvpy::FramePool pool;
        void* first = pool.allocate(c.kept);
        ASSERT_NE(first, nullptr);
        pool.release(first);
        void* next = pool.allocate(c.next);
        EXPECT_EQ(next == first, c.reused) << c.kept << " then " << c.next;
        pool.release(next);
    }
}

TEST(FramePool, KeepsTheLastTwoBlocksAndACutKeepsTheWholeBlock)
{
    constexpr std::size_t MB = 1024 * 1024;
    kvpy::FramePool pool;
    void* a = pool.allocate(4 * MB);
    void* b = pool.allocate(8 * MB);
    void* c = pool.allocate(16 * MB);
    pool.release(a);
    pool.release(b);
    pool.release(c);  // the oldest kept block (a) goes back to malloc
    EXPECT_EQ(pool.allocate(16 * MB), c);
    EXPECT_EQ(pool.allocate(8 * MB), b);
    void* fresh = pool.allocate(4 * MB);
    // Cut to 1 MB, the block still holds 16 MB and serves the next 16 MB frame.
    EXPECT_EQ(pool.reallocate(c, 1 * MB), c);
    pool.release(c);
    EXPECT_EQ(pool.allocate(16 * MB), c);
    pool.release(c);
    pool.release(b);
    pool.release(fresh);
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
