// Log family and the greeting.
#include "BindingSupport.h"

namespace kvpy {
namespace {

int PyKvSetLogFile(const std::string& folder) { return KvSetLogFile(CheckedPath(folder)); }

}  // namespace

std::vector<FunctionEntry> LogFunctions()
{
    return {
        Bind(1, "HelloKaveloSDK", "A function that prints Hello KaveloSDK and version", &HelloKaveloSDK),
        Bind(2, "KvSetLogFile", "Set log file path", &PyKvSetLogFile),
        Bind(3, "KvSetLogLevel", "Set log level", &KvSetLogLevel),
    };
}

}  // namespace kvpy
