/*
 * Writes a one-file HTML page that redirects the browser to the given URL, in a fresh private
 * folder, and removes both the file and the folder when the object is destroyed.
 */
#include "view/LaunchFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "common/CommandError.h"

namespace kavelo {

namespace {

// The folder of the user's own run-time files where the session has one, else the temporary one.
std::filesystem::path Parent()
{
    // Only an absolute path naming an existing directory is used; the error_code overload keeps
    // these checks from throwing.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code error;
    if (runtime != nullptr && runtime[0] == '/' && std::filesystem::is_directory(runtime, error))
        return runtime;
    return std::filesystem::temp_directory_path(error);
}

std::string Page(const std::string& url)
{
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<meta http-equiv=\"refresh\" content=\"0;url=" + url +
           "\">\n<title>kavelo view</title></head>\n<body><p><a href=\"" + url +
           "\">Open kavelo view</a></p></body></html>\n";
}

}  // namespace

LaunchFile::LaunchFile(const std::string& url)
{
    std::string pattern = (Parent() / "kavelo-view-XXXXXX").string();
    // mkdtemp replaces the XXXXXX and creates the folder with mode 0700, failing rather than
    // reusing an existing one.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw CommandError(kExitFailed, "no private folder for the page that opens the browser");
    folder_ = pattern;
    path_ = folder_ + "/open.html";
    // O_EXCL and O_NOFOLLOW make the open fail on any file or symbolic link already at this path.
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    const std::string text = Page(url);
    // A short write counts as a failure, just like a failed open.
    const bool written = fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0)
        ::close(fd);
    if (!written) {
        // On failure the file and the folder are removed before the throw, since the destructor
        // never runs for a constructor that throws.
        std::remove(path_.c_str());
        ::rmdir(folder_.c_str());
        throw CommandError(kExitFailed, "cannot write the page that opens the browser");
    }
}

LaunchFile::~LaunchFile()
{
    std::remove(path_.c_str());
    ::rmdir(folder_.c_str());
}

}  // namespace kavelo
