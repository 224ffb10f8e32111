#include "KvDeviceApi.h"
#include "foundation/KvLogger.h"

std::string KvGetSDKVersion()
{
    return KAVELO_SDK_VERSION;
}

void HelloKaveloSDK()
{
    KvLogger::info("Hello KaveloSDK!");
    KvLogger::info("Version: {}", KvGetSDKVersion());
}
