/*
 * Public logging controls: each entry opens a KvPublicCall and forwards one call to KvLogger; only
 * the log file setup catches exceptions, turning them into -1 after logging.
 */
#include "KvLogApi.h"

#include <cstdint>
#include <exception>

#include "foundation/KvLogger.h"
#include "foundation/KvPublicCall.h"

namespace {

// 5 * 1024 * 1024 is 5,242,880 bytes; both limits go to KvLogger::SetLogFile together with the
// folder.
constexpr uint64_t kLogFileMaxBytes = 5 * 1024 * 1024;
constexpr uint64_t kLogFileRotations = 3;

}  // namespace

void KvSetLogLevel(KV_LOG_LEVEL level)
{
    KvPublicCall call;
    KvLogger::SetLogLevel(level);
}

KV_LOG_LEVEL KvGetLogLevel()
{
    KvPublicCall call;
    return KvLogger::GetLogLevel();
}

void KvSetLogCallback(KvLogCallback callback, void* userData)
{
    KvPublicCall call;
    KvLogger::SetLogCallback(callback, userData);
}

int KvSetLogCallbackIfNone(KvLogCallback callback, void* userData)
{
    KvPublicCall call;
    // The logger's bool is flipped into a code: true gives 0, false gives 1.
    return call.Result(KvLogger::SetLogCallbackIfNone(callback, userData) ? 0 : 1);
}

void KvClearLogCallback()
{
    KvPublicCall call;
    KvLogger::ClearLogCallback();
}

int KvSetConsoleLog(KV_CONSOLE_LOG console)
{
    KvPublicCall call;
    return call.Result(KvLogger::SetConsoleLog(console));
}

KV_CONSOLE_LOG KvGetConsoleLog()
{
    KvPublicCall call;
    return KvLogger::GetConsoleLog();
}

int KvSetLogFile(const std::string& folder)
{
    KvPublicCall call;
    try {
        KvLogger::SetLogFile(folder, kLogFileMaxBytes, kLogFileRotations);
    } catch (const std::exception& e) {
        KvLogger::error("Failed to set log file: {}", e.what());
        return call.Result(-1);
    }
    // 0 only when SetLogFile returned without throwing.
    return call.Result(0);
}
