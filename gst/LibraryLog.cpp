#include "LibraryLog.h"

#include "KvLogApi.h"

GST_DEBUG_CATEGORY_STATIC(kavelo_library_debug);

namespace kavelo {

namespace {

constexpr const char* kConsoleVariable = "KAVELO_LOG_CONSOLE";

// The library's level a category threshold asks for, when it asks for more than the library's
// default gives.
void RaiseLibraryLevel(GstDebugLevel threshold)
{
    if (KvGetLogLevel() != KV_LOG_LEVEL_INFO)
        return;  // the application chose it
    if (threshold >= GST_LEVEL_LOG)
        KvSetLogLevel(KV_LOG_LEVEL_TRACE);
    else if (threshold >= GST_LEVEL_DEBUG)
        KvSetLogLevel(KV_LOG_LEVEL_DEBUG);
}

}  // namespace

GstDebugCategory* LibraryLog::Category()
{
    static GstDebugCategory* const category = [] {
        GST_DEBUG_CATEGORY_INIT(kavelo_library_debug, "kavelo", 0, "The log of the Kavelo SDK's library");
        return kavelo_library_debug;
    }();
    return category;
}

GstDebugLevel LibraryLog::LevelOf(KV_LOG_LEVEL level)
{
    switch (level) {
    case KV_LOG_LEVEL_TRACE:
        return GST_LEVEL_LOG;
    case KV_LOG_LEVEL_DEBUG:
        return GST_LEVEL_DEBUG;
    case KV_LOG_LEVEL_WARN:
        return GST_LEVEL_WARNING;
    case KV_LOG_LEVEL_ERROR:
    case KV_LOG_LEVEL_CRITICAL:
        return GST_LEVEL_ERROR;
    default:
        return GST_LEVEL_INFO;
    }
}

std::string LibraryLog::MessageOf(const std::string& line)
{
    // "[2026-01-02 03:04:05.678] [info] message": GStreamer's log says the time and level itself.
    if (line.empty() || line[0] != '[')
        return line;
    const size_t level = line.find("] [");
    if (level == std::string::npos)
        return line;
    const size_t end = line.find("] ", level + 3);
    return end == std::string::npos ? line : line.substr(end + 2);
}

void LibraryLog::Forward(KV_LOG_LEVEL level, const char* line, void*)
{
    if (line == nullptr)
        return;
    GstDebugCategory* category = Category();
    const GstDebugLevel shown = LevelOf(level);
    if (shown > gst_debug_category_get_threshold(category))
        return;
    try {
        GST_CAT_LEVEL_LOG(category, shown, nullptr, "%s", MessageOf(line).c_str());
    } catch (...) {
        // Out of memory on the thread that logs: the record is lost, the library goes on.
    }
}

void LibraryLog::Install()
{
    GstDebugCategory* category = Category();
    if (KvSetLogCallbackIfNone(&LibraryLog::Forward, nullptr) == 0)
        RaiseLibraryLevel(gst_debug_category_get_threshold(category));
    else
        GST_CAT_INFO(category, "the application's own log callback keeps the library's log");
    // Set and not empty, the variable chose the console's place (an empty one chose nothing).
    const gchar* chosen = g_getenv(kConsoleVariable);
    if ((chosen == nullptr || *chosen == '\0') && KvGetConsoleLog() == KV_CONSOLE_STDOUT)
        KvSetConsoleLog(KV_CONSOLE_OFF);
}

}  // namespace kavelo
