// A command's failure: the exit status and the one line kavelo prints for it.
#pragma once

#include <stdexcept>
#include <string>

#include "SelectError.h"

namespace kavelo {

// The exit statuses, the same for every command (listed in `kavelo --help` and the man page).
constexpr int kExitDone = 0;
constexpr int kExitFailed = 1;        // the camera or the operation failed
constexpr int kExitUsage = 2;         // unknown command or option, a malformed value
constexpr int kExitNoCamera = 3;      // no camera matches
constexpr int kExitRefused = 4;       // refused before touching the device
constexpr int kExitInterrupted = 130; // SIGINT or SIGTERM
// The reader of standard output went away (`kavelo list | head -1`): the status a program ended
// by SIGPIPE shows, and no message.
constexpr int kExitAnswerClosed = 141;

class CommandError : public std::runtime_error {
public:
    CommandError(int exitStatus, const std::string& message) : std::runtime_error(message), exitStatus_(exitStatus) {}
    // A malformed or empty value that the option readers refused: a usage error whose line ends
    // with the same hint as the parser's own (a command's own refusals say what to do instead).
    static CommandError BadValue(const std::string& message)
    {
        CommandError error(kExitUsage, message);
        error.hinted_ = true;
        return error;
    }
    int exitStatus() const { return exitStatus_; }
    bool endsWithUsageHint() const { return hinted_; }

private:
    int exitStatus_;
    bool hinted_ = false;
};

// The exit status of a failure of the camera code kavelo shares with the GStreamer plugin.
constexpr int ExitStatusOf(SelectError::Kind kind)
{
    switch (kind) {
    case SelectError::Kind::Unclear:
        return kExitUsage;
    case SelectError::Kind::NoCamera:
        return kExitNoCamera;
    case SelectError::Kind::Refused:
        return kExitRefused;
    case SelectError::Kind::Failed:
        break;
    }
    return kExitFailed;
}

[[noreturn]] inline void RaiseCommandError(SelectError::Kind kind, const std::string& message)
{
    throw CommandError(ExitStatusOf(kind), message);
}

// In kavelo the shared code's failures are command errors: set before main() in every program
// that includes this header, so that each command's handlers see them as their own.
inline const bool kSharedFailuresAreCommandErrors = SelectError::RaiseWith(&RaiseCommandError);

}  // namespace kavelo
