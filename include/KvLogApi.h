// Log family: level, user callback and log folder.
#pragma once

#include "KvExport.h"

#include <string>

#include "KvTypes.h"

// A value outside the known levels filters as KV_LOG_LEVEL_INFO.
KAVELO_API void KvSetLogLevel(KV_LOG_LEVEL level);
// The level last set (as given, also a value outside the known levels); KV_LOG_LEVEL_INFO at first.
KAVELO_API KV_LOG_LEVEL KvGetLogLevel();
// `callback` receives every record as one formatted line (date, time and level first), with
// `userData`, on the thread that logs. Setting or clearing returns once no call of the previous
// callback is still running on another thread, so its user data may be freed then.
KAVELO_API void KvSetLogCallback(KvLogCallback callback, void* userData);
KAVELO_API void KvClearLogCallback();
// Sets `callback` only while no callback is set, in one step: a default (a GStreamer plugin's
// bridge into GStreamer's log) that never takes the place of the application's own. 0 when set,
// 1 when another callback was set already and is kept. A later KvSetLogCallback or
// KvClearLogCallback replaces or clears it as any other.
KAVELO_API int KvSetLogCallbackIfNone(KvLogCallback callback, void* userData);
// Moves the console log to standard output, standard error, or nowhere; the log file, the log
// callback and the level stay as they are. Before any call, the environment variable
// KAVELO_LOG_CONSOLE ("stdout", "stderr" or "off", in any case), read when the library logs first,
// chooses; without it the console log goes to standard output, with another value to standard
// error, where the warning that names the value goes too. 0, or -1 (logged) for a value that is
// none of the three.
KAVELO_API int KvSetConsoleLog(KV_CONSOLE_LOG console);
// Where the console log goes now (KAVELO_LOG_CONSOLE until KvSetConsoleLog is called).
KAVELO_API KV_CONSOLE_LOG KvGetConsoleLog();
// Logs also into "kalog.log" in `folder` (created when missing), rotated at 5 MiB with three
// older files kept. 0, or -1 (logged) when the folder cannot be prepared.
KAVELO_API int KvSetLogFile(const std::string& folder);
