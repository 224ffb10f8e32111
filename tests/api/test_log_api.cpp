// The log family: level, user callback and log folder, through the public functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KaveloSDK.h"
#include "foundation/KvLogger.h"

namespace {

namespace fs = std::filesystem;

struct Received {
    std::vector<KV_LOG_LEVEL> levels;
    std::vector<std::string> lines;
};

void Collect(KV_LOG_LEVEL level, const char* text, void* userData)
{
    auto* received = static_cast<Received*>(userData);
    received->levels.push_back(level);
    received->lines.push_back(text);
}

// The text after "[date time] [level] ".
std::string MessageOf(const std::string& line)
{
    const size_t level = line.find("] [");
    const size_t end = level == std::string::npos ? level : line.find("] ", level + 3);
    return end == std::string::npos ? line : line.substr(end + 2);
}

class LogApi : public ::testing::Test {
protected:
    void TearDown() override { KvClearLogCallback(); }

    std::vector<std::string> Messages() const
    {
        std::vector<std::string> out;
        for (const std::string& line : received.lines)
            out.push_back(MessageOf(line));
        return out;
    }

    Received received;
};

TEST_F(LogApi, TheCallbackGetsEachFormattedLineWithItsLevelAndUserData)
{
    KvSetLogCallback(&Collect, &received);
    HelloKaveloSDK();
    ASSERT_EQ(received.lines.size(), 2u);
    EXPECT_THAT(received.levels, ::testing::Each(KV_LOG_LEVEL_INFO));
    // "[YYYY-MM-DD HH:MM:SS.mmm] [info] Hello KaveloSDK!", no line end.
    EXPECT_THAT(received.lines[0],
                ::testing::MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{3}\] \[info\] Hello KaveloSDK!)"));

    KvClearLogCallback();
    HelloKaveloSDK();
    EXPECT_EQ(received.lines.size(), 2u);
}

TEST_F(LogApi, TheLevelFiltersAndAnUnknownLevelActsAsInfo)
{
    KvSetLogCallback(&Collect, &received);
    struct Case {
        KV_LOG_LEVEL level;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {KV_LOG_LEVEL_TRACE, {"trace", "debug", "info", "warn", "error"}},
        {KV_LOG_LEVEL_WARN, {"warn", "error"}},
        {KV_LOG_LEVEL_OFF, {}},
        {static_cast<KV_LOG_LEVEL>(42), {"info", "warn", "error"}},
        {static_cast<KV_LOG_LEVEL>(-1), {"info", "warn", "error"}},
    };
    for (const Case& c : cases) {
        received = {};
        KvSetLogLevel(c.level);
        KvLogger::trace("trace");
        KvLogger::debug("debug");
        KvLogger::info("info");
        KvLogger::warn("warn");
        KvLogger::error("error");
        EXPECT_EQ(Messages(), c.expected) << c.level;
        EXPECT_EQ(KvGetLogLevel(), c.level);
    }
}

class LogFolder : public LogApi {
protected:
    void SetUp() override
    {
        root = fs::path(::testing::TempDir()) / ("kvlog-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override
    {
        LogApi::TearDown();
        fs::remove_all(root);
    }

    static std::string Read(const fs::path& path)
    {
        std::ifstream file(path);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    fs::path root;
};

TEST_F(LogFolder, RecordsGoIntoKalogLogInAFolderThatIsCreatedWhenMissing)
{
    const fs::path folder = root / "new" / "logs";
    EXPECT_EQ(KvSetLogFile(folder.string()), 0);
    HelloKaveloSDK();
    const std::string text = Read(folder / "kalog.log");
    EXPECT_THAT(text, ::testing::HasSubstr("] [info] Hello KaveloSDK!\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("] [info] Version: 26.9.1\n"));
}

TEST_F(LogFolder, AFolderThatCannotBeMadeFailsWithTheReason)
{
    // A regular file stands where a folder on the way should be.
    std::ofstream(root / "file") << "x";
    const std::string folder = (root / "file" / "logs").string();
    KvSetLogCallback(&Collect, &received);

    EXPECT_EQ(KvSetLogFile(folder), -1);
    ASSERT_EQ(received.lines.size(), 1u);
    EXPECT_EQ(received.levels[0], KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(Messages()[0], "Failed to set log file: Failed to create log folder: " + folder);
    EXPECT_FALSE(fs::exists(folder));

    // The logger goes on as before.
    HelloKaveloSDK();
    EXPECT_EQ(received.lines.size(), 3u);
}

}  // namespace
