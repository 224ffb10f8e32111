// The library's log where the plugin is loaded: into GStreamer's debug log (category "kavelo", levels
// mapped), never onto standard output, which carries a pipeline's data; an application's own log
// callback keeps the log. In this program (which holds the static library besides, with a logger
// of its own) the plugin's library is reached through dlsym; gst-launch-1.0 runs beside it on the
// simulated machine.
#include <gmock/gmock.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "KaveloTestbed.h"
#include "discovery/HotplugWorld.h"
#include "KvLogApi.h"
#include "PluginLibrary.h"
#include "SrcPipeline.h"
#include "gst/LibraryLog.h"
#include "harness/BuildTree.h"

namespace {
namespace library_log {

using ::testing::HasSubstr;
using ::testing::Not;

// One line of the category "kavelo".
struct Logged {
    GstDebugLevel level;
    std::string message;
    bool operator==(const Logged& other) const { return level == other.level && message == other.message; }
};

void PrintTo(const Logged& logged, std::ostream* os)
{
    *os << gst_debug_level_get_name(logged.level) << " \"" << logged.message << "\"";
}

// Keeps what the category "kavelo" logs while it lives, with the category at `threshold`;
// GStreamer's own printing is off meanwhile.
class GstLogCapture {
public:
    explicit GstLogCapture(GstDebugLevel threshold)
    {
        gst_debug_remove_log_function(gst_debug_log_default);
        gst_debug_add_log_function(&GstLogCapture::Heard, this, nullptr);
        gst_debug_set_threshold_for_name("kavelo", threshold);
    }
    ~GstLogCapture()
    {
        gst_debug_remove_log_function_by_data(this);
        gst_debug_add_log_function(gst_debug_log_default, nullptr, nullptr);
    }
    GstLogCapture(const GstLogCapture&) = delete;
    GstLogCapture& operator=(const GstLogCapture&) = delete;

    std::vector<Logged> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

private:
    static void Heard(GstDebugCategory* category, GstDebugLevel level, const gchar*, const gchar*, gint, GObject*,
                      GstDebugMessage* message, gpointer self)
    {
        if (std::strcmp(gst_debug_category_get_name(category), "kavelo") != 0)
            return;
        auto* capture = static_cast<GstLogCapture*>(self);
        std::lock_guard<std::mutex> lock(capture->mutex_);
        capture->lines_.push_back({level, gst_debug_message_get(message)});
    }

    mutable std::mutex mutex_;
    std::vector<Logged> lines_;
};

template <typename Function>
Function Symbol(void* library, const char* name)
{
    return reinterpret_cast<Function>(::dlsym(library, name));
}

using SetConsole = decltype(&KvSetConsoleLog);
using GetConsole = decltype(&KvGetConsoleLog);
using GetLevel = decltype(&KvGetLogLevel);
using SetCallback = decltype(&KvSetLogCallback);
constexpr const char* kSetConsole = "_Z15KvSetConsoleLog14KV_CONSOLE_LOG";
constexpr const char* kGetConsole = "_Z15KvGetConsoleLogv";
constexpr const char* kGetLevel = "_Z13KvGetLogLevelv";
constexpr const char* kSetCallback = "_Z16KvSetLogCallbackPFv12KV_LOG_LEVELPKcPvES2_";
// What the library logs, at error, for a console target it does not know.
constexpr const char* kRefusedConsole = "is no console log target (0 stdout, 1 stderr, 2 off)";

void LoadPlugin()
{
    GstElement* element = gst_element_factory_make("kavelosrc", nullptr);
    ASSERT_NE(element, nullptr);
    gst_object_unref(element);
}

class LibraryLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unsetenv("KAVELO_LOG_CONSOLE");
        ASSERT_TRUE(gsttest::UseKaveloPlugin());
        gst_init(nullptr, nullptr);
    }
};

// Each record of the library goes to the category at its level, without the date and level its
// formatted line begins with (GStreamer's log says both); a text of another form as it is.
TEST_F(LibraryLog, ARecordGoesToTheCategoryAtItsLevel)
{
    const GstLogCapture capture(GST_LEVEL_LOG);
    struct Row {
        KV_LOG_LEVEL level;
        const char* line;
        Logged logged;
    };
    const Row rows[] = {
        {KV_LOG_LEVEL_TRACE, "[2026-12-16 11:51:28.001] [trace] [Get][12] ret: 0", {GST_LEVEL_LOG, "[Get][12] ret: 0"}},
        {KV_LOG_LEVEL_DEBUG, "[2026-12-16 11:51:28.002] [debug] a debug line", {GST_LEVEL_DEBUG, "a debug line"}},
        {KV_LOG_LEVEL_INFO, "[2026-12-16 11:51:28.003] [info] Config file not found", {GST_LEVEL_INFO, "Config file not found"}},
        {KV_LOG_LEVEL_WARN, "[2026-12-16 11:51:28.004] [warning] slow [camera] [1]", {GST_LEVEL_WARNING, "slow [camera] [1]"}},
        {KV_LOG_LEVEL_ERROR, "[2026-12-16 11:51:28.005] [error] gone", {GST_LEVEL_ERROR, "gone"}},
        {KV_LOG_LEVEL_CRITICAL, "[2026-12-16 11:51:28.006] [critical] worse", {GST_LEVEL_ERROR, "worse"}},
        {KV_LOG_LEVEL_INFO, "no prefix at all", {GST_LEVEL_INFO, "no prefix at all"}},
        {KV_LOG_LEVEL_INFO, "[half a prefix", {GST_LEVEL_INFO, "[half a prefix"}},
        {static_cast<KV_LOG_LEVEL>(9), "[2026-12-16 11:51:28.007] [info] odd level", {GST_LEVEL_INFO, "odd level"}},
    };
    std::vector<Logged> expected;
    for (const Row& row : rows) {
        kavelo::LibraryLog::Forward(row.level, row.line, nullptr);
        expected.push_back(row.logged);
    }
    kavelo::LibraryLog::Forward(KV_LOG_LEVEL_ERROR, nullptr, nullptr);
    EXPECT_EQ(capture.lines(), expected);
}

// Below the category's threshold nothing is logged.
TEST_F(LibraryLog, TheCategorysThresholdFilters)
{
    const GstLogCapture capture(GST_LEVEL_WARNING);
    for (const KV_LOG_LEVEL level : {KV_LOG_LEVEL_TRACE, KV_LOG_LEVEL_DEBUG, KV_LOG_LEVEL_INFO, KV_LOG_LEVEL_WARN,
                                     KV_LOG_LEVEL_ERROR})
        kavelo::LibraryLog::Forward(level, "[2026-12-16 11:51:28.001] [x] line", nullptr);
    EXPECT_EQ(capture.lines(),
              (std::vector<Logged>{{GST_LEVEL_WARNING, "line"}, {GST_LEVEL_ERROR, "line"}}));
}

// Loaded, the plugin turns the library's console off and routes its records into the category,
// raising the library's level to the category's (log: the library's trace).
TEST_F(LibraryLog, ThePluginRoutesTheLibrarysLogIntoGStreamers)
{
    const GstLogCapture capture(GST_LEVEL_LOG);
    LoadPlugin();
    void* library = gsttest::PluginLibrary();
    ASSERT_NE(library, nullptr) << "the plugin loaded no libKaveloSDK.so";
    const auto setConsole = Symbol<SetConsole>(library, kSetConsole);
    const auto getConsole = Symbol<GetConsole>(library, kGetConsole);
    const auto getLevel = Symbol<GetLevel>(library, kGetLevel);
    ASSERT_TRUE(setConsole && getConsole && getLevel);
    EXPECT_EQ(getConsole(), KV_CONSOLE_OFF);
    EXPECT_EQ(getLevel(), KV_LOG_LEVEL_TRACE);
    EXPECT_EQ(setConsole(static_cast<KV_CONSOLE_LOG>(7)), -1);
    const std::vector<Logged> lines = capture.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().level, GST_LEVEL_ERROR);
    EXPECT_THAT(lines.back().message, ::testing::StartsWith("[KvSetConsoleLog]"));
    EXPECT_THAT(lines.back().message, HasSubstr(kRefusedConsole));
    ::dlclose(library);
}

// An application that set its own log callback before the plugin loaded keeps it: the library's
// records go there, not into the category (which says so once); the console still leaves standard
// output.
TEST_F(LibraryLog, AnApplicationsOwnCallbackKeepsTheLibrarysLog)
{
    void* library = ::dlopen(kvtest::BuildTreePath("libKaveloSDK.so").c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(library, nullptr) << ::dlerror();
    const auto setCallback = Symbol<SetCallback>(library, kSetCallback);
    const auto setConsole = Symbol<SetConsole>(library, kSetConsole);
    const auto getConsole = Symbol<GetConsole>(library, kGetConsole);
    ASSERT_TRUE(setCallback && setConsole && getConsole);
    std::vector<std::string> heard;
    setCallback([](KV_LOG_LEVEL, const char* line, void* lines) { static_cast<std::vector<std::string>*>(lines)->push_back(line); },
                &heard);
    const GstLogCapture capture(GST_LEVEL_LOG);
    LoadPlugin();
    void* loaded = gsttest::PluginLibrary();
    EXPECT_EQ(loaded, library) << "the plugin loaded another libKaveloSDK.so";
    if (loaded != nullptr)
        ::dlclose(loaded);
    EXPECT_EQ(getConsole(), KV_CONSOLE_OFF);
    setConsole(static_cast<KV_CONSOLE_LOG>(7));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_THAT(heard.front(), HasSubstr(kRefusedConsole));
    EXPECT_EQ(capture.lines(),
              (std::vector<Logged>{{GST_LEVEL_INFO, "the application's own log callback keeps the library's log"}}));
    setCallback(nullptr, nullptr);
    ::dlclose(library);
}

// KAVELO_LOG_CONSOLE, when set, keeps the console where it says, standard output too.
TEST_F(LibraryLog, KaveloLogConsoleStillChooses)
{
    ::setenv("KAVELO_LOG_CONSOLE", "stdout", 1);
    LoadPlugin();
    ::unsetenv("KAVELO_LOG_CONSOLE");
    void* library = gsttest::PluginLibrary();
    ASSERT_NE(library, nullptr);
    const auto getConsole = Symbol<GetConsole>(library, kGetConsole);
    ASSERT_NE(getConsole, nullptr);
    EXPECT_EQ(getConsole(), KV_CONSOLE_STDOUT);
    ::dlclose(library);
}

// gst-launch-1.0 writing a camera's frames to standard output (fdsink): standard output holds the
// frames and nothing else, standard error nothing of the library's; with GST_DEBUG asking for the
// category, the library's lines are in GStreamer's log on standard error at their levels.
class LibraryLogLaunch : public kavelotest::KaveloTestbed {
protected:
    LibraryLogLaunch() : KaveloTestbed(Machine::TwoCameras, true) {}

    // gst-launch-1.0's options: the test's plugins, GST_DEBUG as `debug`, KAVELO_LOG_CONSOLE as
    // `console` (empty: unset, to the library and the plugin).
    static kavelotest::RunOptions Launching(const std::string& debug, const std::string& console = "")
    {
        kavelotest::RunOptions options;
        for (const char* name : {"GST_PLUGIN_PATH", "GST_PLUGIN_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH",
                                 "GST_PLUGIN_SYSTEM_PATH_1_0", "GST_REGISTRY", "GST_REGISTRY_1_0"})
            options.environment.push_back(std::string(name) + "=" + std::getenv(name));
        options.environment.push_back("GST_DEBUG=" + debug);
        options.environment.push_back("GST_DEBUG_NO_COLOR=1");
        options.environment.push_back("KAVELO_LOG_CONSOLE=" + console);
        options.timeout = std::chrono::seconds(30);
        return options;
    }

    static constexpr size_t kFrame = 640 * 480 * 2;  // YUY2 640 x 480, both cameras' first format
};

TEST_F(LibraryLogLaunch, StandardOutputHoldsTheFramesOnly)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "gst-launch-1.0 is no program of this build and cannot load a sanitizer build's plugin";
#endif
    ASSERT_TRUE(gsttest::UseKaveloPlugin());
    struct Row {
        const char* debug;  // GST_DEBUG
        bool libraryLines;  // the library's debug lines on standard error
    };
    for (const Row& row : {Row{"", false}, Row{"kavelo:5", true}}) {
        SCOPED_TRACE(row.debug);
        const auto result = kavelotest::RunProgram(
            "/usr/bin/gst-launch-1.0", {"-q", "kavelosrc", "camera=1", "num-buffers=3", "!", "fdsink"},
            Launching(row.debug));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.size(), 3 * kFrame) << result.out.substr(0, 200);
        EXPECT_THAT(result.out, Not(HasSubstr("Config Map")));
        if (row.libraryLines) {
            EXPECT_THAT(result.err, ::testing::ContainsRegex("DEBUG +kavelo [^\n]*Success to get the Config Map"));
        } else {
            EXPECT_THAT(result.err, Not(HasSubstr("Config Map")));
        }
    }
}

// KAVELO_LOG_CONSOLE in another case than its lowercase form, or mistyped: standard output holds
// the frames only; a value that names no target is named in a warning on standard error, where
// the library's log then goes too.
TEST_F(LibraryLogLaunch, AConsoleVariableInAnyCaseOrMistypedLeavesStandardOutputToTheFrames)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "gst-launch-1.0 is no program of this build and cannot load a sanitizer build's plugin";
#endif
    ASSERT_TRUE(gsttest::UseKaveloPlugin());
    struct Row {
        const char* console;  // KAVELO_LOG_CONSOLE
        bool warning;         // the warning naming the value on standard error
    };
    for (const Row& row : {Row{"Stderr", false}, Row{"STDERR", false}, Row{"Off", false}, Row{"stdrr", true},
                           Row{"0ff", true}}) {
        SCOPED_TRACE(row.console);
        const auto result = kavelotest::RunProgram(
            "/usr/bin/gst-launch-1.0", {"-q", "kavelosrc", "camera=1", "num-buffers=3", "!", "fdsink"},
            Launching("", row.console));
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out.size(), 3 * kFrame) << result.out.substr(0, 200);
        EXPECT_THAT(result.out, Not(HasSubstr("KAVELO_LOG_CONSOLE")));
        EXPECT_EQ(result.err.find(std::string("[warning] KAVELO_LOG_CONSOLE=") + row.console +
                                  " is none of stdout, stderr and off") != std::string::npos,
                  row.warning)
            << result.err;
    }
}

// The camera pulled out while its frames go to standard output: standard output holds whole frames
// and nothing else, though the library, at debug for the category, logs the camera's going; its
// errors are in GStreamer's log at ERROR. The pipeline ends on the element's error.
TEST_F(LibraryLogLaunch, APulledCameraLeavesOnlyFramesOnStandardOutput)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "gst-launch-1.0 is no program of this build and cannot load a sanitizer build's plugin";
#endif
    ASSERT_TRUE(gsttest::UseKaveloPlugin());
    kvtest::HotplugWorld hotplug(bed, simulated->world());
    hotplug.track(0, simulated->uvcNode());
    bool pulled = false;
    kavelotest::RunOptions options = Launching("kavelo:5");
    options.watchOutput = [&](const std::string& out) {
        if (!pulled && out.size() >= 2 * kFrame) {
            pulled = true;
            hotplug.unplugCamera(kvtest::UvcCamera{});
        }
    };
    const auto result =
        kavelotest::RunProgram("/usr/bin/gst-launch-1.0", {"-q", "kavelosrc", "camera=0", "!", "fdsink"}, options);
    EXPECT_TRUE(pulled) << result.err;
    EXPECT_NE(result.status, 0) << result.err;
    EXPECT_THAT(result.err, HasSubstr("is gone")) << "the element's error";
    EXPECT_GE(result.out.size(), 2 * kFrame);
    EXPECT_EQ(result.out.size() % kFrame, 0u) << result.out.size();
    EXPECT_THAT(result.err, ::testing::ContainsRegex("ERROR +kavelo ")) << result.err;
}

}  // namespace library_log
}  // namespace
