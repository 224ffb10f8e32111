// The logger facade: lazy creation, pattern, levels, the callback sink and its delivery rules.
// Every test case runs in a process of its own, so each starts without a logger.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <future>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "FoundationTestSupport.h"
#include "foundation/KvLogFileSink.h"
#include "foundation/KvLogger.h"

namespace {

// One call of the user callback: the level argument and the whole formatted line. The text is
// copied into a std::string at once, so a record does not depend on the pointer after the callback
// has returned.
struct Delivered {
    KV_LOG_LEVEL level;
    std::string line;
};

// Collects every line the user callback receives.
class CallbackRecorder {
public:
    // The recorder registers itself as the user data, so it must stay at one address while
    // registered; that is why copying is deleted. The destructor clears the callback rather than
    // restoring any earlier one.
    CallbackRecorder() { KvLogger::SetLogCallback(&CallbackRecorder::Callback, this); }
    ~CallbackRecorder() { KvLogger::ClearLogCallback(); }
    CallbackRecorder(const CallbackRecorder&) = delete;
    CallbackRecorder& operator=(const CallbackRecorder&) = delete;

    // Returns a copy taken under the lock, so a caller can walk the lines while other threads are
    // still delivering.
    std::vector<Delivered> lines() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

    // Static so it can be handed over as a plain function pointer; self is the recorder given at
    // registration. The lock is needed because several tests deliver from many threads at once.
    static void Callback(KV_LOG_LEVEL level, const char* text, void* self)
    {
        auto* recorder = static_cast<CallbackRecorder*>(self);
        std::lock_guard<std::mutex> lock(recorder->m_mutex);
        recorder->m_lines.push_back({level, text});
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Delivered> m_lines;
};

// The text after "[date time] [level] ".
std::string MessageOf(const std::string& line)
{
    // The search for "] [" finds the gap between timestamp and level, and +3 moves to the start of
    // the level name; the next "] " then ends the level. For "[D T] [info] hi" this gives levelEnd
    // at the "] " after info and returns "hi". If no closing "] " is found, the whole line comes
    // back.
    const std::size_t levelEnd = line.find("] ", line.find("] [") + 3);
    return levelEnd == std::string::npos ? line : line.substr(levelEnd + 2);
}

// Groups 1 to 6 are year, month, day, hour, minute and second; the milliseconds must be present
// but are not captured; group 7 is the lowercase level name and group 8 the message.
const std::regex kLinePattern(R"(^\[(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.\d{3}\] \[([a-z]+)\] (.*)$)");

// The tests rely on record N being logged at the level whose value is N, as the filter cases show:
// level 1 lets through records 1 to 4.
void LogAtEveryLevel()
{
    KvLogger::trace("record {}", 0);
    KvLogger::debug("record {}", 1);
    KvLogger::info("record {}", 2);
    KvLogger::warn("record {}", 3);
    KvLogger::error("record {}", 4);
}

// Delivered lines in arrival order, each reduced to its message.
std::vector<std::string> Messages(const CallbackRecorder& recorder)
{
    std::vector<std::string> messages;
    for (const Delivered& d : recorder.lines()) {
        messages.push_back(MessageOf(d.line));
    }
    return messages;
}

// Runs work on a thread of its own. A deadlock cannot be undone from outside, so when the work
// has not come back after a generous bound the failure is reported and the process ends.
void RunOrReportDeadlock(const char* what, const std::function<void()>& work)
{
    // The promise is set only after the work returns, so a ready future means the work finished.
    // On timeout the thread cannot be joined, and destroying a joinable std::thread would call
    // std::terminate, so it is detached; std::_Exit then ends the process without running
    // destructors. With one process per test this ends only the current test.
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&work, &done] {
        work();
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << " deadlocked";
        worker.detach();
        std::_Exit(1);
    }
    worker.join();
}

} // namespace

TEST(KvLoggerCreation, FirstLogCallBuildsLoggerWithConsoleAndCallbackSinksAtInfo)
{
    // LoadLogger only reads the current logger; it is null here because each test starts in a
    // fresh process. The level reads as info even before any logger exists.
    EXPECT_EQ(KvLogger::LoadLogger(), nullptr) << "no logger may exist before the first log call";
    EXPECT_EQ(KvLogger::GetLogLevel(), KV_LOG_LEVEL_INFO);

    KvLogger::info("first");

    auto logger = KvLogger::LoadLogger();
    ASSERT_NE(logger, nullptr);
    EXPECT_EQ(logger->name(), "Kavelo");
    EXPECT_EQ(logger->level(), spdlog::level::info);
    EXPECT_EQ(logger->flush_level(), spdlog::level::info);
    // The console sink comes first and the callback sink second; the callback sink passes
    // everything from trace upward, so the logger's own level alone decides what the callback
    // sees.
    ASSERT_EQ(logger->sinks().size(), 2u);
    EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::ansicolor_stdout_sink_mt>(logger->sinks()[0]), nullptr);
    EXPECT_EQ(logger->sinks()[1]->level(), spdlog::level::trace);
    EXPECT_EQ(spdlog::get("Kavelo"), nullptr) << "the logger stays out of spdlog's registry";
    EXPECT_EQ(KvLogger::GetLogLevel(), KV_LOG_LEVEL_INFO);
    EXPECT_EQ(KvLogger::GetLogger(), logger) << "later calls reuse the logger";
}

// Constructing a KvLogger object is enough to build the logger, without any log call.
TEST(KvLoggerCreation, ConstructorBuildsTheLogger)
{
    ASSERT_EQ(KvLogger::LoadLogger(), nullptr);
    KvLogger logger;
    EXPECT_NE(KvLogger::LoadLogger(), nullptr);
}

// The level is held until the first log call builds the logger, which then takes it: with error
// set, only "record 4" reaches the callback.
TEST(KvLoggerCreation, LevelSetBeforeFirstLogCallIsTakenByTheLaterLogger)
{
    KvLogger::SetLogLevel(KV_LOG_LEVEL_ERROR);
    EXPECT_EQ(KvLogger::LoadLogger(), nullptr) << "setting the level alone builds no logger";

    CallbackRecorder recorder;
    LogAtEveryLevel();

    EXPECT_EQ(KvLogger::GetLogger()->level(), spdlog::level::err);
    EXPECT_EQ(Messages(recorder), std::vector<std::string>{"record 4"});
}

TEST(KvLoggerFormat, CallbackLineHasLocalTimestampLevelAndMessage)
{
    // A zone far from UTC shows that the timestamp is local time.
    foundationtest::ScopedEnv tz("TZ", "KVT-5:45");
    ::tzset();
    CallbackRecorder recorder;

    KvLogger::info("Hello {} {}", "Kavelo", 42);
    // Taken right after logging, so the logged second and now differ by well under the 5 second
    // bound below.
    const std::time_t now = std::time(nullptr);

    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0].line, match, kLinePattern)) << lines[0].line;
    EXPECT_EQ(match[7], "info");
    EXPECT_EQ(match[8], "Hello Kavelo 42");
    EXPECT_EQ(lines[0].level, KV_LOG_LEVEL_INFO);

    // The logged wall-clock fields are rebuilt and mktime reads them as local time in the zone set
    // above. If the line carried UTC instead, the difference would be 5 h 45 min, that is 20700 s,
    // far beyond 5. tm_isdst = -1 lets mktime decide daylight saving itself.
    std::tm logged{};
    logged.tm_year = std::stoi(match[1]) - 1900;
    logged.tm_mon = std::stoi(match[2]) - 1;
    logged.tm_mday = std::stoi(match[3]);
    logged.tm_hour = std::stoi(match[4]);
    logged.tm_min = std::stoi(match[5]);
    logged.tm_sec = std::stoi(match[6]);
    logged.tm_isdst = -1;
    EXPECT_LE(std::abs(std::difftime(std::mktime(&logged), now)), 5.0) << lines[0].line;
}

TEST(KvLoggerFormat, EachLevelOperationWritesItsLevelNameAndNumber)
{
    KvLogger::SetLogLevel(KV_LOG_LEVEL_TRACE);
    CallbackRecorder recorder;

    LogAtEveryLevel();

    // The name printed for the warn level is "warning", not "warn"; the enum value handed to the
    // callback is still KV_LOG_LEVEL_WARN.
    const std::vector<std::pair<KV_LOG_LEVEL, std::string>> expected = {
        {KV_LOG_LEVEL_TRACE, "trace"}, {KV_LOG_LEVEL_DEBUG, "debug"}, {KV_LOG_LEVEL_INFO, "info"},
        {KV_LOG_LEVEL_WARN, "warning"}, {KV_LOG_LEVEL_ERROR, "error"},
    };
    const auto lines = recorder.lines();
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i].line, match, kLinePattern)) << lines[i].line;
        EXPECT_EQ(lines[i].level, expected[i].first);
        EXPECT_EQ(match[7], expected[i].second);
        EXPECT_EQ(match[8], "record " + std::to_string(i));
    }
}

TEST(KvLoggerFormat, TrailingLineEndsAreStrippedInnerOnesKept)
{
    CallbackRecorder recorder;

    KvLogger::info("ends in CR LF LF\r\n\n");
    KvLogger::info("two\nlines");
    KvLogger::info("{}", std::string(1000, 'x'));

    const auto lines = recorder.lines();
    // Exactly three lines also shows that the 1000-character message was not split into several
    // callback calls.
    ASSERT_EQ(lines.size(), 3u);
    // "\r\n\n" at the end is removed completely, while the "\n" inside "two\nlines" stays.
    EXPECT_EQ(MessageOf(lines[0].line), "ends in CR LF LF");
    EXPECT_EQ(MessageOf(lines[1].line), "two\nlines");
    EXPECT_EQ(MessageOf(lines[2].line), std::string(1000, 'x')) << "a long line must arrive whole";
    for (const Delivered& d : lines) {
        EXPECT_NE(d.line.back(), '\n');
        EXPECT_NE(d.line.back(), '\r');
    }
}

struct LevelCase {
    // The raw integer, cast to KV_LOG_LEVEL in the test, so values outside the enum can be tried
    // as well.
    int32_t level;
    std::vector<std::string> delivered;
};

// Test names come from the printed parameter.
void PrintTo(const LevelCase& c, std::ostream* out)
{
    *out << "level" << (c.level < 0 ? "Minus" : "") << (c.level < 0 ? -c.level : c.level);
}

class KvLoggerLevelFilter : public ::testing::TestWithParam<LevelCase> {};

// Prints a case with letters and digits only, for example levelMinus1 for -1 and level9 for 9.
TEST_P(KvLoggerLevelFilter, OnlyRecordsAtOrAboveTheEffectiveLevelArrive)
{
    CallbackRecorder recorder;
    // Logging once first builds the logger and counts the lines already delivered, which are
    // erased before comparing so only LogAtEveryLevel's records are checked.
    KvLogger::info("before");
    const auto before = recorder.lines().size();

    KvLogger::SetLogLevel(static_cast<KV_LOG_LEVEL>(GetParam().level));
    LogAtEveryLevel();

    // GetLogLevel returns the exact value set, even 9 or -1, although filtering treats those as
    // info.
    EXPECT_EQ(KvLogger::GetLogLevel(), GetParam().level) << "the level reads back exactly as set";
    auto messages = Messages(recorder);
    messages.erase(messages.begin(), messages.begin() + static_cast<long>(before));
    EXPECT_EQ(messages, GetParam().delivered);
}

// Levels 5 and 6 let no record through, while 9 and -1 filter as info.
INSTANTIATE_TEST_SUITE_P(
    Levels, KvLoggerLevelFilter,
    ::testing::Values(
        LevelCase{0, {"record 0", "record 1", "record 2", "record 3", "record 4"}},
        LevelCase{1, {"record 1", "record 2", "record 3", "record 4"}},
        LevelCase{2, {"record 2", "record 3", "record 4"}},
        LevelCase{4, {"record 4"}},
        LevelCase{5, {}},
        LevelCase{6, {}},
        LevelCase{9, {"record 2", "record 3", "record 4"}},   // out of range: filters as info
        LevelCase{-1, {"record 2", "record 3", "record 4"}})); // negative: filters as info

TEST(KvLoggerCallback, UserDataIsHandedBackAndClearingStopsDelivery)
{
    struct Box {
        int calls = 0;
        std::string last;
    } box;
    // A lambda without captures converts to the plain function pointer that SetLogCallback takes;
    // the Box reaches it only through the user data.
    auto callback = [](KV_LOG_LEVEL, const char* text, void* data) {
        auto* b = static_cast<Box*>(data);
        ++b->calls;
        b->last = text;
    };

    KvLogger::SetLogCallback(callback, &box);
    KvLogger::warn("to the box");
    EXPECT_EQ(box.calls, 1);
    EXPECT_EQ(MessageOf(box.last), "to the box");

    KvLogger::ClearLogCallback();
    KvLogger::warn("to nobody");
    EXPECT_EQ(box.calls, 1);

    // A null callback with user data is not an error: nothing is delivered.
    KvLogger::SetLogCallback(nullptr, &box);
    KvLogger::warn("still nobody");
    EXPECT_EQ(box.calls, 1);
}

TEST(KvLoggerCallback, ReplacingTheCallbackRedirectsRecords)
{
    CallbackRecorder first;
    KvLogger::info("one");
    {
        // When second is destroyed its destructor clears the callback and does not restore first,
        // so first receives only "one".
        CallbackRecorder second;
        KvLogger::info("two");
        EXPECT_EQ(Messages(second), std::vector<std::string>{"two"});
    }
    EXPECT_EQ(Messages(first), std::vector<std::string>{"one"});
}

TEST(KvLoggerCallback, CallbackThatLogsDoesNotDeadlockAndItsRecordsAreDropped)
{
    struct State {
        std::vector<std::string> lines;
    } state;
    // The records raised inside the callback are dropped, so only the two outer messages reach
    // state. Only the worker thread ever calls the callback, and join orders its writes before the
    // check below, so lines needs no lock.
    auto callback = [](KV_LOG_LEVEL, const char* text, void* data) {
        static_cast<State*>(data)->lines.push_back(MessageOf(text));
        // Both ways of logging must come back instead of waiting for the sink this thread holds.
        KvLogger::error("raised inside the callback");
        KvLogger::GetLogger()->warn("raised on the logger inside the callback");
    };
    KvLogger::SetLogCallback(callback, &state);

    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&done] {
        KvLogger::info("outer one");
        KvLogger::info("outer two");
        done.set_value();
    });
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "logging from inside the log callback deadlocked";
        worker.detach();
        std::_Exit(1);
    }
    worker.join();
    KvLogger::ClearLogCallback();

    EXPECT_EQ(state.lines, (std::vector<std::string>{"outer one", "outer two"}));
}

TEST(KvLoggerCallback, CallbackChangingTheLevelWhileAnotherThreadSetsTheLogFileDoesNotDeadlock)
{
    foundationtest::TempFolder folder;
    std::atomic<int> calls{0};
    // The callback sets info, the level already in force, so every record still passes and the
    // count below stays exact. It changes the level while the main work thread rebuilds the logger
    // through SetLogFile; a deadlock between the two would trip the 30 second bound.
    auto callback = [](KV_LOG_LEVEL, const char*, void* data) {
        ++*static_cast<std::atomic<int>*>(data);
        KvLogger::SetLogLevel(KV_LOG_LEVEL_INFO);
        KvLogger::GetLogLevel();
    };
    KvLogger::SetLogCallback(callback, &calls);

    constexpr int kRounds = 300;
    RunOrReportDeadlock("a level change from the callback against KvLogger::SetLogFile", [&folder] {
        std::thread logging([] {
            for (int i = 0; i < kRounds; ++i) {
                KvLogger::info("record {}", i);
            }
        });
        for (int i = 0; i < kRounds; ++i) {
            // Cycling through four paths forces a rebuild on each of the 300 rounds; calls ==
            // kRounds then shows that no record was lost across them.
            KvLogger::SetLogFile(folder / std::to_string(i % 4), 1 << 20, 1);
        }
        logging.join();
    });
    KvLogger::ClearLogCallback();

    EXPECT_EQ(calls.load(), kRounds);
}

TEST(KvLoggerCallback, ClearingOrReplacingReturnsOnlyOnceThePreviousCallbackHasLeft)
{
    // The user data of each round is freed right after the callback is cleared or replaced, as a
    // caller may do; a callback still running then would read freed memory and find busy set.
    struct UserData {
        std::atomic<bool> busy{false};
        std::atomic<int> calls{0};
    };
    auto callback = [](KV_LOG_LEVEL, const char*, void* data) {
        auto* user = static_cast<UserData*>(data);
        user->busy = true;
        for (int i = 0; i < 20; ++i) {
            std::this_thread::yield();
        }
        ++user->calls;
        user->busy = false;
    };
    auto other = [](KV_LOG_LEVEL, const char*, void*) {};

    std::atomic<bool> stop{false};
    std::atomic<bool> started{false};
    // started ensures the logging thread is really running before the rounds begin, so that some
    // callbacks can overlap a clear or a replace.
    std::thread logging([&stop, &started] {
        while (!stop) {
            KvLogger::info("busy");
            started = true;
        }
    });
    while (!started) {
        std::this_thread::yield();
    }
    // At least 2000 rounds, and on until the logging thread has met some callbacks.
    int stillRunning = 0;
    int delivered = 0;
    // The loop runs at least 2000 rounds; after that it keeps going while fewer than 100 callbacks
    // were seen, up to a cap of one million rounds.
    for (int round = 0; round < 2000 || (delivered < 100 && round < 1000000); ++round) {
        auto user = std::make_unique<UserData>();
        KvLogger::SetLogCallback(callback, user.get());
        std::this_thread::yield();
        // Even rounds clear and odd rounds replace, so both paths must wait for a running callback
        // before returning. busy read afterwards must be false, and the UserData is freed when the
        // round ends.
        if (round % 2 == 0) {
            KvLogger::ClearLogCallback();
        } else {
            KvLogger::SetLogCallback(other, nullptr);
        }
        stillRunning += user->busy ? 1 : 0;
        delivered += user->calls;
    }
    stop = true;
    logging.join();
    KvLogger::ClearLogCallback();

    EXPECT_EQ(stillRunning, 0) << "the previous callback was still running when the call returned";
    EXPECT_GT(delivered, 0) << "the logging thread never reached a callback";
}

TEST(KvLoggerCallback, ReplacingOrClearingFromInsideTheCallbackReturnsAtOnce)
{
    struct Counts {
        int first = 0;
        int second = 0;
    } counts;
    auto first = [](KV_LOG_LEVEL, const char*, void* data) {
        ++static_cast<Counts*>(data)->first;
        // The unary + turns the lambda into a function pointer. Replacing or clearing from inside
        // a callback must not wait for the running callback to leave, since that would be waiting
        // for itself. The third record then finds no callback, so each count is 1.
        KvLogger::SetLogCallback(+[](KV_LOG_LEVEL, const char*, void* d) {
            ++static_cast<Counts*>(d)->second;
            KvLogger::ClearLogCallback();
        }, data);
    };
    KvLogger::SetLogCallback(first, &counts);

    RunOrReportDeadlock("replacing the callback from inside it", [] {
        KvLogger::info("to the first");
        KvLogger::info("to the second");
        KvLogger::info("to nobody");
    });

    EXPECT_EQ(counts.first, 1);
    EXPECT_EQ(counts.second, 1);
}

TEST(KvLoggerCallback, CallbacksFromManyThreadsNeverOverlapAndNoneIsLost)
{
    struct State {
        std::atomic<int> inside{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> calls{0};
    } state;
    auto callback = [](KV_LOG_LEVEL, const char*, void* data) {
        auto* s = static_cast<State*>(data);
        // fetch_add returns the previous count, so a nonzero value means another callback was
        // already inside. The yield widens that window, making an overlap likely to show if
        // delivery were not serialised.
        if (s->inside.fetch_add(1) != 0) {
            ++s->overlaps;
        }
        std::this_thread::yield();
        ++s->calls;
        s->inside.fetch_sub(1);
    };
    KvLogger::SetLogCallback(callback, &state);

    constexpr int kThreads = 4;
    constexpr int kRecords = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRecords; ++i) {
                KvLogger::info("thread {} record {}", t, i);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    KvLogger::ClearLogCallback();

    EXPECT_EQ(state.overlaps.load(), 0);
    // 4 threads times 200 records must give exactly 800 calls.
    EXPECT_EQ(state.calls.load(), kThreads * kRecords);
}

TEST(KvLoggerRebuild, RebuildKeepsTheCallbackSinkAndLosesNoRecordWhileOthersLog)
{
    foundationtest::TempFolder folder;
    std::atomic<int> calls{0};
    auto callback = [](KV_LOG_LEVEL, const char*, void* data) { ++*static_cast<std::atomic<int>*>(data); };
    KvLogger::SetLogCallback(callback, &calls);

    const auto firstLogger = KvLogger::GetLogger();
    // The callback sink is the last sink of the logger built first; it is kept to check its
    // identity after the rebuilds.
    const auto callbackSink = firstLogger->sinks().back();

    constexpr int kThreads = 3;
    constexpr int kRecords = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRecords; ++i) {
                KvLogger::info("record {}", i);
            }
        });
    }
    for (int i = 0; i < 5; ++i) {
        KvLogger::SetLogFile(folder / ("round" + std::to_string(i)), 1 << 20, 1);
    }
    for (auto& thread : threads) {
        thread.join();
    }
    KvLogger::ClearLogCallback();

    // 3 threads times 300 records give 900 calls, none lost while five rebuilds ran alongside.
    EXPECT_EQ(calls.load(), kThreads * kRecords);
    const auto logger = KvLogger::GetLogger();
    EXPECT_NE(logger, firstLogger);
    // After SetLogFile the file sink comes first, the console second and the callback sink last.
    ASSERT_EQ(logger->sinks().size(), 3u);
    EXPECT_NE(std::dynamic_pointer_cast<KvLogFileSink>(logger->sinks()[0]), nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<spdlog::sinks::ansicolor_stdout_sink_mt>(logger->sinks()[1]), nullptr);
    EXPECT_NE(logger->sinks()[1], firstLogger->sinks()[0]) << "every rebuild makes a fresh console sink";
    EXPECT_EQ(logger->sinks()[2], callbackSink) << "the one callback sink lives on across rebuilds";
}

TEST(KvLoggerRebuild, RebuildDropsAForeignKaveloLoggerFromTheRegistry)
{
    foundationtest::TempFolder folder;
    // A logger made by spdlog itself under the same name, registered and set as spdlog's default.
    auto foreign = spdlog::stdout_color_mt("Kavelo");
    spdlog::set_default_logger(foreign);

    KvLogger::SetLogFile(folder.str(), 1 << 20, 1);

    // The rebuild removes the name from the registry and leaves spdlog without a default logger;
    // KvLogger does not adopt the foreign logger.
    EXPECT_EQ(spdlog::get("Kavelo"), nullptr);
    EXPECT_EQ(spdlog::default_logger_raw(), nullptr);
    EXPECT_NE(KvLogger::GetLogger(), foreign);
}

TEST(KvLoggerRebuild, LevelChangeKeepsTheLoggerAndAppliesAtOnce)
{
    CallbackRecorder recorder;
    const auto logger = KvLogger::GetLogger();

    KvLogger::SetLogLevel(KV_LOG_LEVEL_WARN);
    KvLogger::info("dropped");
    KvLogger::warn("kept");

    // Changing the level updates the existing logger in place without a rebuild, and info is
    // dropped from the very next call.
    EXPECT_EQ(KvLogger::GetLogger(), logger);
    EXPECT_EQ(logger->level(), spdlog::level::warn);
    EXPECT_EQ(Messages(recorder), std::vector<std::string>{"kept"});
}
