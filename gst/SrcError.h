// A failure of kavelosrc that ends its start or its stream: the GStreamer resource error it posts,
// the message, which names the camera, and the library's reason when a call of the library failed
// (the error's debug text).
#pragma once

#include <gst/gst.h>

#include <stdexcept>
#include <string>
#include <utility>

#include "KvErrorApi.h"

namespace kavelo {

class SrcError : public std::runtime_error {
public:
    SrcError(GstResourceError code, const std::string& message, std::string reason = "")
        : std::runtime_error(message), code_(code), reason_(std::move(reason))
    {
    }
    GstResourceError code() const { return code_; }
    // Why the library refused, as KvGetLastError gave it; empty when no call of the library failed.
    const std::string& reason() const { return reason_; }

    // The reason of the library's last call on this thread that failed (KvGetLastError).
    static std::string LibraryReason();

private:
    GstResourceError code_;
    std::string reason_;
};

inline std::string SrcError::LibraryReason()
{
    std::string reason;
    KvGetLastError(reason);
    return reason;
}

}  // namespace kavelo
