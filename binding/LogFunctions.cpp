// Log family and the greeting.
#include "BindingSupport.h"

namespace kvpy {

std::vector<FunctionEntry> LogFunctions()
{
    return {
        Bind(1, "HelloKaveloSDK", "A function that prints Hello KaveloSDK and version", &HelloKaveloSDK),
        Bind(2, "KvSetLogFile", "Set log file path", &KvSetLogFile),
        Bind(3, "KvSetLogLevel", "Set log level", &KvSetLogLevel),
    };
}

}  // namespace kvpy
