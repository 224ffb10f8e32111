/*
 * Reports the SDK version string and logs a greeting with it at info level.
 */
#include "KvDeviceApi.h"
#include "foundation/KvLogger.h"
#include "foundation/KvPublicCall.h"

std::string KvGetSDKVersion()
{
    KvPublicCall call;
    return KAVELO_SDK_VERSION;
}

void HelloKaveloSDK()
{
    KvPublicCall call;
    KvLogger::info("Hello KaveloSDK!");
    KvLogger::info("Version: {}", KvGetSDKVersion());
}
