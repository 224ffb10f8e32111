// The camera manager is destroyed at process exit; what it logs then still reaches the console and
// the user callback, so the logger outlives it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ApiWorld.h"
#include "harness/BuildTree.h"

namespace {

using ::testing::HasSubstr;

class ProcessExit : public apitest::ApiWorldTest {};

TEST_F(ProcessExit, TheManagerIsReleasedWhileTheLoggerStillExists)
{
    AddCamera("1-1", 0, "HD Webcam");
    const kvtest::ProcessResult result = bed.runProcess({KVTEST_API_EXIT_PROBE}, {}, std::chrono::seconds(60));
    ASSERT_FALSE(result.timedOut);
    EXPECT_EQ(result.signal, 0) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_THAT(result.out, HasSubstr("cameras: 1\n"));
    // The release is the last record, after main returned: on the console and through the callback.
    EXPECT_THAT(result.out, ::testing::MatchesRegex("(.|\n)*\\[debug\\] \\[~KvCameraManagerLinux\\]\\[[0-9]+\\] "
                                                    "Camera manager released\n$"));
    EXPECT_THAT(result.err, HasSubstr("[debug] [~KvCameraManagerLinux]"));
}

}  // namespace
