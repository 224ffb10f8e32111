/*
 * Finds, makes and checks the folders kavelo keeps its state in: one per user, or a system one
 * under /var/lib. OpenForWrite chooses the system folder for root and the user's otherwise. Open
 * and OpenSystem make a missing folder, then refuse a link, a non-folder, the wrong owner, the
 * wrong mode or a read-only filesystem, returning "" with the reason in problem. CheckSystem only
 * looks whether the system folder may be read. The ProblemWith functions check one file before it
 * is used. Each check uses lstat, so a link in the last place is seen, not followed.
 */
#include "firmware/StateFolder.h"

#include <fcntl.h>
#include <grp.h>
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

// The user's folder is private; the system folder lets its group read it, and the folders made
// above it stay open to all.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kSystemFolderMode = 0750;
constexpr mode_t kSystemParentMode = 0755;
constexpr const char* kSystemFolder = "/var/lib/kavelo";
constexpr const char* kSystemGroup = "plugdev";

std::string Variable(const char* name)
{
    // Unset and empty both give "", so an empty variable counts as not set.
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The home folder: $HOME, else the password database's.
std::string Home()
{
    std::string home = Variable("HOME");
    if (!home.empty())
        return home;
    // If the buffer is too small or the user has no entry, home stays "" and Open says there is
    // nowhere to keep the state.
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
        home = found->pw_dir;
    return home;
}

// Makes `path` and the folders above it that are missing: `mode` for `path`, `above` for the others.
bool MakeFolders(const std::string& path, mode_t mode, mode_t above)
{
    // The search starts at index 1, so the leading '/' makes no empty part. For "/var/lib/kavelo"
    // it makes "/var" and "/var/lib" with `above`, then the whole path with `mode`. Folders that
    // exist keep their own modes.
    for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
        const std::string part = path.substr(0, slash);
        const mode_t partMode = slash == std::string::npos ? mode : above;
        // mkdir's mode passes through the umask, which is why OpenSystem sets the final mode again
        // itself.
        if (!part.empty() && ::mkdir(part.c_str(), partMode) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            return true;
    }
}

std::string Trimmed(std::string path)
{
    // A trailing slash would make lstat follow a link, so it is cut; "/var/lib/kavelo//" gives
    // "/var/lib/kavelo", while "/" stays "/".
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string Octal(mode_t mode)
{
    char text[8];
    // The mask drops the file type bits: a folder of mode 040750 prints as "0750".
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// True for a regular file, its `status` filled in. False for a missing one, with `problem` empty
// (nothing stands in the way), and for a link, a FIFO, anything else or a file that cannot be
// looked at, with the reason in `problem`.
bool RegularFileOrNone(const std::string& path, struct stat& status, std::string& problem)
{
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) {
            // A missing file leaves no stale status and no reason: the caller may create it.
            status = {};
            problem = "";
        } else {
            problem = path + ": " + std::strerror(errno);
        }
        return false;
    }
    if (S_ISLNK(status.st_mode))
        problem = path + " is a link";
    else if (S_ISFIFO(status.st_mode))
        problem = path + " is a FIFO";
    else if (!S_ISREG(status.st_mode))
        problem = path + " is not a regular file";
    return problem.empty();
}

}  // namespace

std::string StateFolder::Path()
{
    // Taken as given, even relative; it overrides both the XDG location and home.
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

std::string StateFolder::SystemPath()
{
    const std::string own = Variable("KAVELO_SYSTEM_STATE_DIR");
    // Trimmed here, so the checks below lstat the folder itself and not through a trailing slash.
    return Trimmed(own.empty() ? std::string(kSystemFolder) : own);
}

bool StateFolder::WritesToSystem()
{
    // The effective user decides, so a program run by root keeps its state in the system folder
    // and not in root's home.
    return ::geteuid() == 0;
}

gid_t StateFolder::SystemGroup()
{
    std::vector<char> buffer(16384);
    struct group entry {};
    struct group* found = nullptr;
    // When the group is missing or cannot be read, this falls back to group 0, so the folder is
    // root's alone.
    if (::getgrnam_r(kSystemGroup, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return found->gr_gid;
    return 0;
}

std::string StateFolder::OpenForWrite(std::string& problem, bool* made)
{
    return WritesToSystem() ? OpenSystem(problem, made) : Open(problem, true, made);
}

std::string StateFolder::OpenSystem(std::string& problem, bool* made)
{
    const std::string path = SystemPath();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT || !MakeFolders(path, kSystemFolderMode, kSystemParentMode) ||
            ::lstat(path.c_str(), &status) != 0) {
            // errno is that of the step that failed: the first lstat, a mkdir, or the lstat after
            // making.
            problem = path + ": " + std::strerror(errno);
            return "";
        }
        // Made here: root's, of the group that may read it, whatever the umask took.
        if (::chown(path.c_str(), 0, SystemGroup()) != 0 || ::chmod(path.c_str(), kSystemFolderMode) != 0 ||
            ::lstat(path.c_str(), &status) != 0) {
            problem = path + ": " + std::strerror(errno);
            return "";
        }
        // Set only when this call made the folder; a folder that was already there leaves *made as
        // it was.
        if (made != nullptr)
            *made = true;
    }
    // The mask 07027 refuses set-id and sticky bits, group write and any access for others. So
    // 0750 and 0700 pass, while 0755 and 0770 are refused.
    if (S_ISLNK(status.st_mode))
        problem = path + " is a link, not a folder";
    else if (!S_ISDIR(status.st_mode))
        problem = path + " is not a folder";
    else if (status.st_uid != 0)
        problem = path + " belongs to user " + std::to_string(status.st_uid) + ", not to root";
    else if ((status.st_mode & 07027) != 0)
        problem = path + " is " + Octal(status.st_mode) + ", not 0750 (chmod 0750 " + path + ")";
    if (!problem.empty())
        return "";
    struct statvfs filesystem {};
    // A statvfs that fails is no reason to refuse; only a filesystem found to be mounted read-only
    // is.
    if (::statvfs(path.c_str(), &filesystem) == 0 && (filesystem.f_flag & ST_RDONLY) != 0) {
        problem = path + ": " + std::strerror(EROFS);
        return "";
    }
    return path;
}

std::string StateFolder::CheckSystem(std::string& problem)
{
    const std::string path = SystemPath();
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT)
            problem = path + ": " + std::strerror(errno);
        // A system folder that is missing returns "" with problem left empty: there is simply
        // nothing kept there yet.
        return "";
    }
    // Reading needs less than writing: only group or other write is refused, and access checks the
    // real user may read and enter the folder.
    if (S_ISLNK(status.st_mode))
        problem = path + " is a link, not a folder";
    else if (!S_ISDIR(status.st_mode))
        problem = path + " is not a folder";
    else if (status.st_uid != 0)
        problem = path + " belongs to user " + std::to_string(status.st_uid) + ", not to root";
    else if ((status.st_mode & 0022) != 0)
        problem = path + " is " + Octal(status.st_mode) + ": others than root may write in it";
    else if (::access(path.c_str(), R_OK | X_OK) != 0)
        problem = path + ": " + std::strerror(errno) + " (members of group " + kSystemGroup + " may read it)";
    return problem.empty() ? path : "";
}

std::string StateFolder::Open(std::string& problem, bool make, bool* made)
{
    std::string path = Path();
    if (path.empty()) {
        problem = "no home folder to keep it in (set KAVELO_STATE_DIR)";
        return "";
    }
    path = Trimmed(path);
    struct stat status {};
    // With make false, a missing folder fails here with ENOENT in problem, since nothing runs
    // between the lstat and strerror.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno != ENOENT || !make || !MakeFolders(path, kFolderMode, kFolderMode) ||
            ::lstat(path.c_str(), &status) != 0) {
            problem = path + ": " + std::strerror(errno);
            return "";
        }
        if (made != nullptr)
            *made = true;
    }
    // Unlike the system folder, the mode must be exactly 0700: 0750 and 0600 are refused as well.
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
    // Read-only is checked only when the folder is opened to write.
    if (make && ::statvfs(path.c_str(), &filesystem) == 0 && (filesystem.f_flag & ST_RDONLY) != 0) {
        problem = path + ": " + std::strerror(EROFS);
        return "";
    }
    return path;
}

// "" for a missing file or for a regular file owned by the effective user; its mode is not looked
// at.
std::string StateFolder::ProblemWithFile(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    struct stat status {};
    std::string problem;
    if (!RegularFileOrNone(path, status, problem))
        return problem;
    if (status.st_uid != ::geteuid())
        return path + " belongs to user " + std::to_string(status.st_uid) + ", not to you";
    return "";
}

// "" for a missing file, or for a regular file of root that neither group nor others may write.
std::string StateFolder::ProblemWithSystemFile(const std::string& folder, const std::string& name)
{
    const std::string path = folder + "/" + name;
    struct stat status {};
    std::string problem;
    if (!RegularFileOrNone(path, status, problem))
        return problem;
    if (status.st_uid != 0)
        return path + " belongs to user " + std::to_string(status.st_uid) + ", not to root";
    if ((status.st_mode & 0022) != 0)
        return path + " is " + Octal(status.st_mode) + ": others than root may write it";
    return "";
}

}  // namespace kavelo
