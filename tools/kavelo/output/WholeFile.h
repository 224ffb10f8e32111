// A file written whole or not at all: the text goes into a new file of its own beside the file
// named (".NAME.kavelo-XXXXXX"), which is renamed over that name once every byte is on the disk. A
// write that fails (a full disk, a file-size limit) removes the new file and leaves the one named
// as it was, or absent when there was none. The new file takes the mode of the file it replaces.
//
// Only a regular file of the user's own with one name, or a missing one, in a folder the user may
// add to and reached without links is replaced so; every other name (a link, a FIFO, a device,
// another user's file, a path through a link, a file in a folder the user cannot add to) is
// written in place through the library's guarded open, whose judgement of links and planted files
// a rename would step around.
#pragma once

#include <string>
#include <sys/types.h>

namespace kavelo {

class WholeFile {
public:
    // Writes `text` as the file `path` names (OutputPath: "-" and the names of standard output or
    // error are written where they stand). Throws CommandError (kExitFailed) "cannot write PATH:
    // REASON", saying what became of the file; kExitAnswerClosed (no message) when the answer's
    // reader went away.
    static void Write(const std::string& path, int answerFd, const std::string& text);

private:
    // Whether `path` is replaced through a new file; `mode` is then the mode that file takes (the
    // replaced file's, or none for a file made anew).
    static bool Replaceable(const std::string& path, mode_t& mode, bool& exists);
    // A new file beside `path`, open for writing; its name in `name`. -1 with errno set.
    static int MakeBeside(const std::string& path, std::string& name);
    // Writes `text` whole into `fd` and onto the disk; false with errno set.
    static bool Fill(int fd, const std::string& text);
};

}  // namespace kavelo
