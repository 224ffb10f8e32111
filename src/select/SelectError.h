// A failure of the camera code the command-line program and the GStreamer plugin share: what kind
// of failure it is and the one line that says so. Each program gives the kinds its own meaning
// (kavelo an exit status, the plugin a GStreamer error code).
#pragma once

#include <stdexcept>
#include <string>

namespace kavelo {

class SelectError : public std::runtime_error {
public:
    enum class Kind {
        Failed,      // the camera or a read failed
        Unclear,     // the request names nothing or several: several cameras match, no control has the name
        NoCamera,    // no camera is found, or none matches
        Refused,     // refused before the camera was touched: a value out of range, a file that cannot be used
    };
    // Throws the error a program gives for a failure of this code; [[noreturn]].
    using Raiser = void (*)(Kind kind, const std::string& message);

    SelectError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

    // Throws the program's error for the failure (see RaiseWith), a SelectError when it has none.
    [[noreturn]] static void Raise(Kind kind, const std::string& message);
    [[noreturn]] static void RaiseFailed(const std::string& message) { Raise(Kind::Failed, message); }
    [[noreturn]] static void RaiseUnclear(const std::string& message) { Raise(Kind::Unclear, message); }
    [[noreturn]] static void RaiseNoCamera(const std::string& message) { Raise(Kind::NoCamera, message); }
    [[noreturn]] static void RaiseRefused(const std::string& message) { Raise(Kind::Refused, message); }
    // Sets the program's raiser (nullptr: SelectError). A program sets it before its first camera,
    // once; true, so that it may initialise a constant.
    static bool RaiseWith(Raiser raiser);

private:
    Kind kind_;
};

}  // namespace kavelo
