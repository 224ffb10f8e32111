// The names a user gives for a file kavelo writes. "-", /dev/stdout, /dev/fd/1, /proc/self/fd/1
// (and a link to one of them) name the answer stream, which an open of the name would not reach:
// kavelo points descriptor 1 at standard error (see Output). /dev/stderr, /dev/fd/2 and the like
// name standard error, written where it stands (an open of the name would empty a log file that
// standard error appends to). Every other name is a file, opened with the library's guards.
#pragma once

#include <string>

namespace kavelo {

class OutputPath {
public:
    enum class Target { kFile, kAnswer, kStandardError };

    // What `name` names; `answerFd` is the answer stream's descriptor (Output::answerDescriptor),
    // which /dev/fd/N names too.
    static Target Resolve(const std::string& name, int answerFd);
    // "-" for a name of the answer stream, else `name` as it is.
    static std::string Normal(const std::string& name, int answerFd);

    // A descriptor of kavelo's own (close-on-exec, the caller closes it) that writes where `name`
    // names, or -1 with errno set. The answer stream and standard error are duplicated, a file is
    // opened with KvOpenOutputFile.
    static int Open(const std::string& name, int answerFd);

    // Writes `text` whole where `name` names (Open). Throws CommandError: kExitAnswerClosed (no
    // message) when the answer's reader went away, kExitFailed "cannot write NAME: REASON".
    static void Write(const std::string& name, int answerFd, const std::string& text);

    // Refuses (kExitFailed, "cannot write NAME: REASON") a file whose folder is missing or no
    // folder, or that is a folder itself: found before any camera is opened.
    static void Check(const std::string& name, int answerFd);
};

}  // namespace kavelo
