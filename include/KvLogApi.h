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
// Logs also into "kalog.log" in `folder` (created when missing), rotated at 5 MiB with three
// older files kept. 0, or -1 (logged) when the folder cannot be prepared.
KAVELO_API int KvSetLogFile(const std::string& folder);
