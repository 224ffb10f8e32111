// The frame file being written at this moment, so that a second SIGINT/SIGTERM/SIGHUP (which ends
// the program at once) leaves no cut frame behind: Undo removes the file, or cuts the one file the
// frames follow each other in back to its last whole frame. Each thread that writes frames (one for
// each camera of a capture) has a record of its own, and Undo takes back the frame of every one.
// Undo only makes calls a signal handler may make; a record is published with a flag that the
// handler reads last.
#pragma once

#include <sys/types.h>

#include <string>

namespace kavelo {

class FrameInProgress {
public:
    // A frame goes into `fd` from byte `keep` on, in the calling thread. `path` (may be empty:
    // standard output) is the file's name; `keep` 0 with a path removes the file, `keep` > 0 cuts it
    // back, `keep` < 0 (a pipe) leaves it.
    static void Begin(const std::string& path, int fd, off_t keep);
    // The calling thread's frame is whole.
    static void End();
    // Takes back every frame being written, if any. Safe in a signal handler.
    static void Undo();
};

}  // namespace kavelo
