// FakeCommand: a program found through PATH that records its arguments and answers with a fixed
// text and exit status, whatever its name, even that of a tool its own script uses.
#include "harness/ChildProcess.h"
#include "harness/FakeCommand.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

namespace kvtest {
namespace {

using ::testing::ElementsAre;
using Calls = std::vector<std::vector<std::string>>;

class FakeCommandNames : public ::testing::TestWithParam<const char*> {};

TEST_P(FakeCommandNames, RecordsEveryCallAndAnswersWithItsTextAndStatus)
{
    const std::string name = GetParam();
    FakeCommand fake(name, "fixed answer\n", 3);

    const ProcessResult first = ChildProcess::run({name, "one", "two words", ""}, {}, std::chrono::seconds(10));
    ASSERT_FALSE(first.timedOut) << name << " did not end";
    EXPECT_EQ(first.exitCode, 3);
    EXPECT_EQ(first.out, "fixed answer\n");
    EXPECT_EQ(first.err, "");

    const ProcessResult second = ChildProcess::run({name}, {}, std::chrono::seconds(10));
    ASSERT_FALSE(second.timedOut) << name << " did not end";
    EXPECT_EQ(second.exitCode, 3);

    EXPECT_THAT(fake.calls(), ElementsAre(std::vector<std::string>{"one", "two words", ""}, std::vector<std::string>{}));
}

INSTANTIATE_TEST_SUITE_P(Names, FakeCommandNames, ::testing::Values("udevadm", "cat", "printf"));

TEST(FakeCommand, PathIsGivenBackWhenItGoes)
{
    const char* before = std::getenv("PATH");
    const std::string saved = before != nullptr ? before : "";
    {
        FakeCommand fake("udevadm", "");
        EXPECT_NE(std::string(std::getenv("PATH")), saved);
    }
    ASSERT_NE(std::getenv("PATH"), nullptr);
    EXPECT_EQ(std::string(std::getenv("PATH")), saved);
}

}  // namespace
}  // namespace kvtest
