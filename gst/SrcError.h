// A failure of kavelosrc that ends its start or its stream: the GStreamer resource error it posts
// and the message, which names the camera.
#pragma once

#include <gst/gst.h>

#include <stdexcept>
#include <string>

namespace kavelo {

class SrcError : public std::runtime_error {
public:
    SrcError(GstResourceError code, const std::string& message) : std::runtime_error(message), code_(code) {}
    GstResourceError code() const { return code_; }

private:
    GstResourceError code_;
};

}  // namespace kavelo
