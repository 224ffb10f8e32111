#include "output/LibraryReason.h"

#include "KvErrorApi.h"

namespace kavelo {

std::string LibraryReason::LastProblem()
{
    std::string reason;
    KvGetLastError(reason);
    return reason;
}

std::string LibraryReason::Of(const std::string& problem)
{
    // Texts of the library may carry bytes from a device or a file: printable ASCII only.
    std::string shown;
    for (const char c : problem)
        shown += static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F ? c : '?';
    return shown.empty() ? "the library gave no reason" : "the library: " + shown;
}

}  // namespace kavelo
