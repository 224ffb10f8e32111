// Log family and the greeting.
#include "BindingSupport.h"

namespace kvpy {
namespace {

int PyKvSetLogFile(const PathArg& folder) { return KvSetLogFile(PathBytes(folder)); }

}  // namespace

std::vector<FunctionEntry> LogFunctions()
{
    return {
        Bind(1, "HelloKaveloSDK", "A function that prints Hello KaveloSDK and version", &HelloKaveloSDK),
        Bind(2, "KvSetLogFile", "Set log file path", &PyKvSetLogFile),
        Bind(3, "KvSetLogLevel", "Set log level", &KvSetLogLevel),
        // Not a function of the original table: numbered after it, so the first 77 keep their places.
        Bind(78, "KvGetLogLevel", "Get log level", &KvGetLogLevel),
    };
}

}  // namespace kvpy
