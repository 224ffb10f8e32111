// A command's failure: the exit status and the one line kavelo prints for it.
#pragma once

#include <stdexcept>
#include <string>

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

}  // namespace kavelo
