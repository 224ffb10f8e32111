// The log family: level, user callback and log folder, through the public functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "KaveloSDK.h"
#include "foundation/KvLogger.h"
#include "harness/ForkedCall.h"

namespace {

namespace fs = std::filesystem;

struct Received {
    std::vector<KV_LOG_LEVEL> levels;
    std::vector<std::string> lines;
};

// Collect pushes one level and one line per call, so the two vectors of Received stay
// index-aligned; userData must point at a Received that outlives the registration.
void Collect(KV_LOG_LEVEL level, const char* text, void* userData)
{
    auto* received = static_cast<Received*>(userData);
    received->levels.push_back(level);
    received->lines.push_back(text);
}

// The text after "[date time] [level] ".
std::string MessageOf(const std::string& line)
{
    // For "[d t] [info] Hello", find("] [") stops just before the level, and the next "] " ends
    // it, so the message starts two characters later at "Hello"; a line missing either marker
    // comes back whole.
    const size_t level = line.find("] [");
    // Starting the search at level + 3 skips the "] [" just found, which itself holds "] " and
    // would otherwise end the level at once.
    const size_t end = level == std::string::npos ? level : line.find("] ", level + 3);
    return end == std::string::npos ? line : line.substr(end + 2);
}

class LogApi : public ::testing::Test {
protected:
    // Clearing here keeps a later test from calling back into this fixture's Received after the
    // fixture is destroyed.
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
    // HelloKaveloSDK logs two info records, the greeting and then the version line.
    ASSERT_EQ(received.lines.size(), 2u);
    EXPECT_THAT(received.levels, ::testing::Each(KV_LOG_LEVEL_INFO));
    // "[YYYY-MM-DD HH:MM:SS.mmm] [info] Hello KaveloSDK!", no line end.
    EXPECT_THAT(received.lines[0],
                ::testing::MatchesRegex(R"(\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8}\.[0-9]{3}\] \[info\] Hello KaveloSDK!)"));

    KvClearLogCallback();
    HelloKaveloSDK();
    // After the clear the count stays at 2: the call's records no longer reach Collect.
    EXPECT_EQ(received.lines.size(), 2u);
}

// A default callback takes the slot only while it is empty: an application's own stays, and the
// default, once set, is replaced and cleared as any callback is.
TEST_F(LogApi, ADefaultCallbackNeverTakesTheApplicationsPlace)
{
    Received mine;
    Received fallback;
    KvSetLogCallback(&Collect, &mine);
    // A return of 1 means a callback already held the slot and was left in place; a return of 0
    // means the empty slot was filled.
    EXPECT_EQ(KvSetLogCallbackIfNone(&Collect, &fallback), 1);
    KvLogger::info("with the application's");
    KvClearLogCallback();
    EXPECT_EQ(KvSetLogCallbackIfNone(&Collect, &fallback), 0);
    KvLogger::info("with the default");
    // Now the default holds the slot, so an if-none call is refused even with the application's
    // own data.
    EXPECT_EQ(KvSetLogCallbackIfNone(&Collect, &mine), 1);
    // The plain setter replaces whatever is set, the default included.
    KvSetLogCallback(&Collect, &mine);
    KvLogger::info("replaced");
    KvClearLogCallback();
    // "cleared" reaches no one, which the counts of 2 and 1 below confirm.
    KvLogger::info("cleared");
    ASSERT_EQ(mine.lines.size(), 2u);
    ASSERT_EQ(fallback.lines.size(), 1u);
    EXPECT_EQ(MessageOf(mine.lines[0]), "with the application's");
    EXPECT_EQ(MessageOf(fallback.lines[0]), "with the default");
    EXPECT_EQ(MessageOf(mine.lines[1]), "replaced");
}

TEST_F(LogApi, TheLevelFiltersAndAnUnknownLevelActsAsInfo)
{
    KvSetLogCallback(&Collect, &received);
    struct Case {
        KV_LOG_LEVEL level;
        std::vector<std::string> expected;
    };
    // An out-of-range level such as 42 or -1 filters like info, yet KvGetLogLevel still returns
    // the raw value that was set.
    const Case cases[] = {
        {KV_LOG_LEVEL_TRACE, {"trace", "debug", "info", "warn", "error"}},
        {KV_LOG_LEVEL_WARN, {"warn", "error"}},
        {KV_LOG_LEVEL_OFF, {}},
        {static_cast<KV_LOG_LEVEL>(42), {"info", "warn", "error"}},
        {static_cast<KV_LOG_LEVEL>(-1), {"info", "warn", "error"}},
    };
    for (const Case& c : cases) {
        // Reset for each case, so it judges only its own five records.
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
        // The folder name includes the process id, so runs in separate processes never share a
        // root; remove_all first clears what an earlier run left behind.
        root = fs::path(::testing::TempDir()) / ("kvlog-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override
    {
        // The callback is detached first, then the folder is removed.
        LogApi::TearDown();
        fs::remove_all(root);
    }

    // A file that cannot be opened reads as an empty string, so a missing log shows up as a failed
    // substring match rather than a crash.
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
    // Two missing levels check that every folder on the way is created.
    const fs::path folder = root / "new" / "logs";
    EXPECT_EQ(KvSetLogFile(folder.string()), 0);
    HelloKaveloSDK();
    const std::string text = Read(folder / "kalog.log");
    // Lines written to the file end with "\n"; lines given to the callback do not.
    EXPECT_THAT(text, ::testing::HasSubstr("] [info] Hello KaveloSDK!\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("] [info] Version: 26.9.1\n"));
}

TEST_F(LogFolder, AFolderThatCannotBeMadeFailsWithTheReason)
{
    // A regular file stands where a folder on the way should be.
    std::ofstream(root / "file") << "x";
    // Because "file" is a regular file, no folder can be created beneath it.
    const std::string folder = (root / "file" / "logs").string();
    KvSetLogCallback(&Collect, &received);

    EXPECT_EQ(KvSetLogFile(folder), -1);
    // The failure yields exactly one error record through the callback.
    ASSERT_EQ(received.lines.size(), 1u);
    EXPECT_EQ(received.levels[0], KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(Messages()[0], "Failed to set log file: Failed to create log folder: " + folder);
    EXPECT_FALSE(fs::exists(folder));

    // The logger goes on as before.
    HelloKaveloSDK();
    // Three records: the error above plus the two HelloKaveloSDK records, so the callback outlived
    // the failed call.
    EXPECT_EQ(received.lines.size(), 3u);
}

// Where the console log goes, chosen by KAVELO_LOG_CONSOLE (read when the library logs first) and
// by KvSetConsoleLog; the callback and the log file keep every record whatever the console does.
struct ConsoleCase {
    const char* name;
    const char* variable;                  // KAVELO_LOG_CONSOLE, or none
    std::optional<KV_CONSOLE_LOG> call;    // KvSetConsoleLog before the records, or none
    // toOut and toErr say whether the greeting must appear in the child's standard output and
    // standard error files.
    bool toOut;
    bool toErr;
};

// LogFolder supplies the temporary root that holds each case's stdout, stderr and logs.
class ConsoleLog : public LogFolder, public ::testing::WithParamInterface<ConsoleCase> {};

// gtest prints a failing case by its name instead of its raw bytes.
void PrintTo(const ConsoleCase& c, std::ostream* os) { *os << c.name; }

TEST_P(ConsoleLog, GoesWhereTheVariableOrTheCallSaysAndTheCallbackAndFileKeepEverything)
{
    const ConsoleCase& c = GetParam();
    const fs::path out = root / "stdout";
    const fs::path err = root / "stderr";
    const fs::path folder = root / "logs";
    // In a child: its standard streams are files, and the library there has not logged yet.
    const int done = kvtest::RunInChild(
        [&] {
            // The originals are opened close-on-exec, while dup2 makes descriptors 1 and 2 as
            // copies that stay open, so only the redirected streams remain.
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
                return 1;
            // The variable is set before anything in the child logs, so the library reads the
            // value the case chose.
            if (c.variable)
                ::setenv("KAVELO_LOG_CONSOLE", c.variable, 1);
            else
                ::unsetenv("KAVELO_LOG_CONSOLE");
            Received heard;
            KvSetLogCallback(&Collect, &heard);
            if (KvSetLogFile(folder.string()) != 0)
                return 1;
            // The call comes after the variable is set, which is what lets the CallOverVariable
            // cases show that the call wins.
            if (c.call && KvSetConsoleLog(*c.call) != 0)
                return 1;
            HelloKaveloSDK();
            KvClearLogCallback();
            // Flushing every C stream puts buffered console output into the files before the
            // parent reads them.
            std::fflush(nullptr);
            // The version line is the last record, so the callback must have received everything
            // even when the console is off.
            const bool heardHello = !heard.lines.empty() && MessageOf(heard.lines.back()) == "Version: 26.9.1";
            return heardHello ? 0 : 1;
        },
        std::chrono::seconds(30));
    ASSERT_EQ(done, 0) << "the child failed, or the callback missed a record";
    EXPECT_THAT(Read(folder / "kalog.log"), ::testing::HasSubstr("] [info] Hello KaveloSDK!\n"));
    const std::string hello = "] [info] Hello KaveloSDK!";
    // On a mismatch the whole captured stream is printed.
    EXPECT_EQ(Read(out).find(hello) != std::string::npos, c.toOut) << Read(out);
    EXPECT_EQ(Read(err).find(hello) != std::string::npos, c.toErr) << Read(err);
}

// The cases show that matching ignores case, that any other value, even a near miss, goes to
// standard error, and that a call overrides the variable.
INSTANTIATE_TEST_SUITE_P(
    Targets, ConsoleLog,
    ::testing::Values(ConsoleCase{"Default", nullptr, std::nullopt, true, false},
                      ConsoleCase{"VariableStdout", "stdout", std::nullopt, true, false},
                      ConsoleCase{"VariableStderr", "stderr", std::nullopt, false, true},
                      ConsoleCase{"VariableOff", "off", std::nullopt, false, false},
                      ConsoleCase{"VariableUnknown", "syslog", std::nullopt, false, true},
                      ConsoleCase{"VariableStderrCapitalised", "Stderr", std::nullopt, false, true},
                      ConsoleCase{"VariableStdoutInCapitals", "STDOUT", std::nullopt, true, false},
                      ConsoleCase{"VariableOffMixedCase", "oFf", std::nullopt, false, false},
                      ConsoleCase{"VariableMisspelt", "stdrr", std::nullopt, false, true},
                      ConsoleCase{"CallStderr", nullptr, KV_CONSOLE_STDERR, false, true},
                      ConsoleCase{"CallOff", nullptr, KV_CONSOLE_OFF, false, false},
                      ConsoleCase{"CallOverVariable", "off", KV_CONSOLE_STDOUT, true, false},
                      ConsoleCase{"CallStderrOverVariable", "stdout", KV_CONSOLE_STDERR, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A value of KAVELO_LOG_CONSOLE that names no target (a slip) never reaches a program's data: its
// standard output holds what the program wrote and nothing else; the warning naming the value and
// the log are on standard error.
class MistypedConsole : public LogFolder, public ::testing::WithParamInterface<const char*> {};

TEST_P(MistypedConsole, LeavesStandardOutputToTheProgramsData)
{
    // The value is copied once, so the child's setenv and the expected warning use the same text.
    const std::string value = GetParam();
    const fs::path out = root / "stdout";
    const fs::path err = root / "stderr";
    const int done = kvtest::RunInChild(
        [&] {
            const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (outFd < 0 || errFd < 0 || ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
                return 1;
            ::setenv("KAVELO_LOG_CONSOLE", value.c_str(), 1);
            // The data lines surround HelloKaveloSDK, so a log record on standard output would
            // appear between them and fail the exact comparison below.
            std::fputs("data 1\n", stdout);
            HelloKaveloSDK();
            std::fputs("data 2\n", stdout);
            std::fflush(nullptr);
            // The child's exit code reports whether the library settled on standard error.
            return KvGetConsoleLog() == KV_CONSOLE_STDERR ? 0 : 1;
        },
        std::chrono::seconds(30));
    ASSERT_EQ(done, 0) << "the child failed, or the console log is not on standard error";
    EXPECT_EQ(Read(out), "data 1\ndata 2\n");
    const std::string errors = Read(err);
    // The warning echoes the mistyped value itself and is logged at warning level on standard
    // error.
    EXPECT_THAT(errors, ::testing::HasSubstr("] [warning] KAVELO_LOG_CONSOLE=" + value +
                                             " is none of stdout, stderr and off: the console log goes to "
                                             "standard error\n"));
    EXPECT_THAT(errors, ::testing::HasSubstr("] [info] Hello KaveloSDK!\n"));
}

// None of these values is exactly a target name, including one with a space and one with a suffix.
INSTANTIATE_TEST_SUITE_P(Values, MistypedConsole, ::testing::Values("stdrr", "journal", "std err", "stdout2"));

TEST_F(LogApi, AConsoleTargetOutsideTheThreeIsRefusedWithTheReasonAndChangesNothing)
{
    KvSetLogCallback(&Collect, &received);
    // Starting from standard error gives a known target against which each refusal must change
    // nothing.
    ASSERT_EQ(KvSetConsoleLog(KV_CONSOLE_STDERR), 0);
    for (const int value : {3, -1, 6}) {
        received = {};
        // Each of these values is refused with -1 and one error record naming the value.
        EXPECT_EQ(KvSetConsoleLog(static_cast<KV_CONSOLE_LOG>(value)), -1) << value;
        ASSERT_EQ(received.lines.size(), 1u) << value;
        EXPECT_EQ(received.levels[0], KV_LOG_LEVEL_ERROR);
        EXPECT_THAT(Messages()[0], ::testing::HasSubstr(std::to_string(value) + " is no console log target"));
        EXPECT_EQ(KvGetConsoleLog(), KV_CONSOLE_STDERR);
    }
    // Standard output is set back, the target the Default case shows when neither the variable nor
    // a call chooses.
    EXPECT_EQ(KvSetConsoleLog(KV_CONSOLE_STDOUT), 0);
}

}  // namespace
