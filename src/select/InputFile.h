// A file a command reads, checked before any device is touched.
#pragma once

#include <sys/stat.h>

#include <string>

namespace kavelo {

class InputFile {
public:
    // The status of `path`. Refuses (SelectError Refused) a missing file and anything but a regular file:
    // "cannot read PATH: REASON".
    // "-" (standard input) too: "cannot read -: ...".
    static struct stat Check(const std::string& path);
    // Refuses (SelectError Refused) "-" for a file read by name only: a firmware image (a write run again
    // reads it again), a route file or a dump the library opens itself.
    static void ByName(const std::string& path);
    // A descriptor of the program's own (close-on-exec) that reads `path`; "-" is standard input. A
    // file is opened without waiting for the writer of a FIFO. -1 with errno set when it fails.
    static int Open(const std::string& path);
};

}  // namespace kavelo
