#include "capture/SinkError.h"

#include <gst/gst.h>

#include <cerrno>
#include <cstring>

namespace kavelo {

namespace {

// GStreamer's base sinks say why a write failed in their debug text, after the last ": " of
// "Error while writing to file descriptor 5: File too large".
constexpr const char* kWriteFailed = "Error while writing to file descriptor";

}  // namespace

std::string SinkError::Reason(const GError* error, const char* debug)
{
    if (error && error->domain == GST_RESOURCE_ERROR && error->code == GST_RESOURCE_ERROR_NO_SPACE_LEFT)
        return std::strerror(ENOSPC);
    const std::string details = debug ? debug : "";
    const size_t at = details.find(kWriteFailed);
    if (error && error->domain == GST_RESOURCE_ERROR && at != std::string::npos) {
        const std::string line = details.substr(at, details.find('\n', at) - at);
        const size_t colon = line.rfind(": ");
        if (colon != std::string::npos && colon + 2 < line.size())
            return line.substr(colon + 2);
    }
    return error && error->message ? error->message : "unknown reason";
}

}  // namespace kavelo
