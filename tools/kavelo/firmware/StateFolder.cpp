#include "firmware/StateFolder.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace kavelo {

namespace {

constexpr mode_t kFolderMode = 0700;

std::string Variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The home folder: $HOME, else the password database's.
std::string Home()
{
    std::string home = Variable("HOME");
    if (!home.empty())
        return home;
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        home = found->pw_dir;
    return home;
}

// Makes `path` and the folders above it that are missing, each 0700.
bool MakeFolders(const std::string& path)
{
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        if (!part.empty() && ::mkdir(part.c_str(), kFolderMode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::string Octal(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

}  // namespace

std::string StateFolder::Path()
{
    const std::string own = Variable("KAVELO_STATE_DIR");
    if (!own.empty())
        return own;
    const std::string state = Variable("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is invalid, and ignored as the XDG rules say.
    if (!state.empty() && state.front() == '/')
        return state + "/kavelo";
    const std::string home = Home();
    if (home.empty())
        return "";
    return home + "/.local/state/kavelo";
}

std::string StateFolder::Open(std::string& problem, bool make)
{
    std::string path = Path();
    if (path.empty()) {
        problem = "no home folder to keep it in (set KAVELO_STATE_DIR)";
        return "";
    }
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT || !make || !MakeFolders(path) || ::lstat(path.c_str(), &status) != 0) {
            problem = path + ": " + std::strerror(errno);
            return "";
        }
    }
    if (S_ISLNK(status.st_mode))
        problem = path + " is a link, not a folder";
    else if (!S_ISDIR(status.st_mode))
        problem = path + " is not a folder";
    else if (status.st_uid != ::geteuid())
        problem = path + " belongs to user " + std::to_string(status.st_uid) + ", not to you";
    else if ((status.st_mode & 07777) != kFolderMode)
        problem = path + " is " + Octal(status.st_mode) + ", not 0700 (chmod 0700 " + path + ")";
    if (!problem.empty())
        return "";
    struct statvfs filesystem {};
    if (make && ::statvfs(path.c_str(), &filesystem) == 0 && (filesystem.f_flag & ST_RDONLY) != 0) {
        problem = path + ": " + std::strerror(EROFS);
        return "";
    }
    return path;
}

std::string StateFolder::ProblemWithFile(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return errno == ENOENT ? "" : path + ": " + std::strerror(errno);
    if (S_ISLNK(status.st_mode))
        return path + " is a link";
    if (S_ISFIFO(status.st_mode))
        return path + " is a FIFO";
    if (!S_ISREG(status.st_mode))
        return path + " is not a regular file";
    if (status.st_uid != ::geteuid())
        return path + " belongs to user " + std::to_string(status.st_uid) + ", not to you";
    return "";
}

}  // namespace kavelo
