// A file the library writes by name (an exported dump, a decoded document), kept in memory first:
// the library gets the name of a memory file, and kavelo then writes what it holds where the
// user's name points (OutputPath), so that the answer stream and standard error are written where
// they stand instead of opened again by name.
#pragma once

#include <string>

namespace kavelo {

class LibraryOutput {
public:
    // `name` as the user gave it; `answerFd` the answer stream's descriptor. Throws CommandError.
    LibraryOutput(const std::string& name, int answerFd);
    ~LibraryOutput();
    LibraryOutput(const LibraryOutput&) = delete;
    LibraryOutput& operator=(const LibraryOutput&) = delete;

    // The name the library writes to.
    std::string path() const;
    // What the library wrote.
    std::string text() const;
    // Writes `text` where the user's name points. Throws CommandError: kExitAnswerClosed (no
    // message) when the answer's reader went away, kExitFailed "cannot write NAME: REASON".
    void deliver(const std::string& text) const;

private:
    std::string name_;
    int answerFd_;
    int memoryFd_ = -1;
};

}  // namespace kavelo
