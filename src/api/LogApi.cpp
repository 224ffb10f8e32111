#include "KvLogApi.h"

#include <cstdint>
#include <exception>

#include "foundation/KvLogger.h"

namespace {

constexpr uint64_t kLogFileMaxBytes = 5 * 1024 * 1024;
constexpr uint64_t kLogFileRotations = 3;

}  // namespace

void KvSetLogLevel(KV_LOG_LEVEL level)
{
    KvLogger::SetLogLevel(level);
}

KV_LOG_LEVEL KvGetLogLevel()
{
    return KvLogger::GetLogLevel();
}

void KvSetLogCallback(KvLogCallback callback, void* userData)
{
    KvLogger::SetLogCallback(callback, userData);
}

int KvSetLogCallbackIfNone(KvLogCallback callback, void* userData)
{
    return KvLogger::SetLogCallbackIfNone(callback, userData) ? 0 : 1;
}

void KvClearLogCallback()
{
    KvLogger::ClearLogCallback();
}

int KvSetConsoleLog(KV_CONSOLE_LOG console)
{
    return KvLogger::SetConsoleLog(console);
}

KV_CONSOLE_LOG KvGetConsoleLog()
{
    return KvLogger::GetConsoleLog();
}

int KvSetLogFile(const std::string& folder)
{
    try {
        KvLogger::SetLogFile(folder, kLogFileMaxBytes, kLogFileRotations);
    } catch (const std::exception& e) {
        KvLogger::error("Failed to set log file: {}", e.what());
        return -1;
    }
    return 0;
}
