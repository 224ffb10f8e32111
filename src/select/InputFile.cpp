/*
 * Checks and opens the files commands read. Check refuses "-", any path stat cannot reach and
 * anything but a regular file, and returns the status it read. Open gives a close-on-exec
 * descriptor, a duplicate of standard input for "-", or -1 with errno set.
 */
#include "InputFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "SelectError.h"

namespace kavelo {

void InputFile::ByName(const std::string& path)
{
    if (path == "-")
        SelectError::RaiseRefused("cannot read -: this command reads a file by name, not standard input");
}

struct stat InputFile::Check(const std::string& path)
{
    ByName(path);
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        SelectError::RaiseRefused("cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        SelectError::RaiseRefused("cannot read " + path + ": not a regular file");
    return status;
}

int InputFile::Open(const std::string& path)
{
    if (path == "-")
        return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

}  // namespace kavelo
