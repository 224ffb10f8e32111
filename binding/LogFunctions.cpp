// Log family and the greeting.
#include "BindingSupport.h"

namespace kvpy {
namespace {

int PyKvSetLogFile(const PathArg& folder)
{
    return Unlocked([&, folderBytes = PathBytes(folder)] {
        return KvSetLogFile(folderBytes);
    });
}

// (code, reason) of the last call that failed on this thread, (0, "") after one that succeeded.
py::tuple PyKvGetLastError()
{
    std::string reason;
    const int code = KvGetLastError(reason);
    return py::make_tuple(code, Text(reason));
}

}  // namespace

std::vector<FunctionEntry> LogFunctions()
{
    return {
        Bind(1, "HelloKaveloSDK", "A function that prints Hello KaveloSDK and version", Released<&HelloKaveloSDK>),
        Bind(2, "KvSetLogFile", "Set log file path", &PyKvSetLogFile, "folder"),
        Bind(3, "KvSetLogLevel", "Set log level", Released<&KvSetLogLevel>, "level"),
        // Not a function of the original table: numbered after it, so the first 77 keep their places.
        Bind(78, "KvGetLogLevel", "Get log level", Released<&KvGetLogLevel>),
        // Numbered after the frame intervals.
        Bind(191, "KvSetConsoleLog",
             "Send the library's console log to standard output, standard error or nowhere (KV_CONSOLE_LOG); "
             "the log file and the log callback stay",
             Released<&KvSetConsoleLog>, "console"),
        Bind(192, "KvGetConsoleLog", "Get where the library's console log goes", Released<&KvGetConsoleLog>),
        // Registered last, after the lending fetch.
        Bind(306, "KvGetLastError",
             "The result code and reason of the last call that failed on this thread: (code, reason); (0, \"\") "
             "after a call that succeeded",
             &PyKvGetLastError),
    };
}

}  // namespace kvpy
