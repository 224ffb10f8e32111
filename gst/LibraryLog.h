// The library's log in GStreamer's debug log: each record of libKaveloSDK goes to the debug
// category "kavelo" at the level it was logged at (error ERROR, warn WARNING, info INFO, debug
// DEBUG, trace LOG), and nothing of it to standard output, which a pipeline's data may use
// (fdsink, a device listing).
#pragma once

#include <gst/gst.h>

#include <string>

#include "KvTypes.h"

namespace kavelo {

class LibraryLog {
public:
    // Once, when the plugin loads: routes the library's records into the category unless the
    // application set a log callback of its own (which then keeps them), and turns off the
    // library's console log where it would write to standard output, unless KAVELO_LOG_CONSOLE
    // chose its place. A GST_DEBUG asking the category for debug or log lines raises the library's
    // level from its default (info) to match.
    static void Install();

    // The category's level for a record of the library's `level`.
    static GstDebugLevel LevelOf(KV_LOG_LEVEL level);
    // The message of a formatted record "[date time] [level] message"; another text as it is.
    static std::string MessageOf(const std::string& line);
    // The library's log callback: one record into the category.
    static void Forward(KV_LOG_LEVEL level, const char* line, void* userData);
    static GstDebugCategory* Category();
};

}  // namespace kavelo
