#include "KvDeviceApi.h"
#include "foundation/KvLogger.h"

namespace {
constexpr const char* kLibraryVersion = "26.9.1";
}

void HelloKaveloSDK()
{
    KvLogger::info("Hello KaveloSDK!");
    KvLogger::info("Version: {}", kLibraryVersion);
}
