/*
 * Turns the global -v and -q counts into the library's log level and, when a folder is given,
 * points the library's log file there, turning a failure into an error that ends the command.
 */
#include "program/LogSettings.h"

#include <algorithm>

#include "common/CommandError.h"
#include "KvLogApi.h"

namespace kavelo {

KV_LOG_LEVEL LogSettings::LevelFor(int verbose, int quiet)
{
    // The -v and -q counts cancel, so -v -q leaves warn. The sum reads the enum as ordered, with
    // trace lowest and error highest. Any -v past trace stays at trace.
    const int level = static_cast<int>(KV_LOG_LEVEL_WARN) - verbose + quiet;
    // Past errors only comes nothing: critical records are errors to the user too.
    if (level > static_cast<int>(KV_LOG_LEVEL_ERROR))
        return KV_LOG_LEVEL_OFF;
    return static_cast<KV_LOG_LEVEL>(std::max(level, static_cast<int>(KV_LOG_LEVEL_TRACE)));
}

void LogSettings::Apply(int verbose, int quiet, const std::string& logFolder)
{
    // The level is set before the folder is tried, so it holds even when the log file fails.
    KvSetLogLevel(LevelFor(verbose, quiet));
    if (!logFolder.empty() && KvSetLogFile(logFolder) != 0)
        throw CommandError(kExitFailed, "cannot write the log file in " + logFolder +
                                            ": give --log-file a folder you may write to");
}

}  // namespace kavelo
