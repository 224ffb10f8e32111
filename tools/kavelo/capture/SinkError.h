// What a GStreamer error of a pipeline that writes a file says to the user: the system's own words
// where the sink failed to write (a full disk: "No space left on device", a file-size limit: "File
// too large"), as a picture's write says them; GStreamer's message otherwise.
#pragma once

#include <string>

typedef struct _GError GError;

namespace kavelo {

class SinkError {
public:
    // `error` and `debug` as gst_message_parse_error gives them (either may be null).
    static std::string Reason(const GError* error, const char* debug);
};

}  // namespace kavelo
