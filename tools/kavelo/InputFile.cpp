/*
 * Checks that a path names a regular file before anything reads it, failing with kExitRefused and
 * the reason, and hands its stat data back to the caller.
 */
#include "InputFile.h"

#include <cerrno>
#include <cstring>

#include "CommandError.h"

namespace kavelo {

struct stat InputFile::Check(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        throw CommandError(kExitRefused, "cannot read " + path + ": " + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        throw CommandError(kExitRefused, "cannot read " + path + ": not a regular file");
    return status;
}

}  // namespace kavelo
