/*
 * Gives the library an anonymous memory file to write through its /dev/fd name, reads it back
 * whole, and hands the text to OutputPath::Write under the user's name.
 */
#include "output/LibraryOutput.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/CommandError.h"
#include "output/OutputPath.h"

namespace kavelo {

LibraryOutput::LibraryOutput(const std::string& name, int answerFd)
    : name_(name), answerFd_(answerFd), memoryFd_(::memfd_create("kavelo-output", MFD_CLOEXEC))
{
    if (memoryFd_ < 0)
        throw CommandError(kExitFailed, "cannot write " + name_ + ": " + std::strerror(errno));
}

LibraryOutput::~LibraryOutput()
{
    ::close(memoryFd_);
}

std::string LibraryOutput::path() const
{
    return "/dev/fd/" + std::to_string(memoryFd_);
}

std::string LibraryOutput::text() const
{
    std::string text;
    char chunk[4096];
    // pread from offset 0 does not depend on where the library left the file position. An
    // interrupted read is retried; the end of the file (0) or another error returns what was read
    // so far.
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(memoryFd_, chunk, sizeof chunk, at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return text;
        text.append(chunk, static_cast<size_t>(got));
        at += got;
    }
}

void LibraryOutput::deliver(const std::string& text) const
{
    OutputPath::Write(name_, answerFd_, text);
}

}  // namespace kavelo
