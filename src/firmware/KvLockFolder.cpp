/*
 * Opens the lock folder at kPath, making it first when running as root, checks its owner and mode,
 * picks the mode of new lock files, and removes lock files no process holds. Removal keeps an
 * order: the folder is held shared through its own descriptor, the file is flocked exclusive
 * without waiting, its name is checked to still lead to the same inode, and only then is it
 * unlinked. Sweep runs that removal on every *.lock entry, then drops the folder when it is empty.
 */
#include "firmware/KvLockFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

UniqueFd KvLockFolder::Open(std::string& reason)
{
    return OpenAt(kPath, reason);
}

UniqueFd KvLockFolder::OpenAt(const char* path, std::string& reason)
{
    // Each round a remover can take the folder away once; a few rounds outlast any remover.
    constexpr int kRounds = 16;
    // Only root makes the folder, so for other users an ENOENT ends the loop at once instead of
    // retrying.
    const bool root = ::geteuid() == 0;
    for (int round = 0; round < kRounds; ++round) {
        reason.clear();
        bool made = false;
        if (root) {
            if (::mkdir(path, 0755) == 0)
                made = true;
            else if (errno != EEXIST) {
                reason = std::string("cannot make ") + path + ": " + std::strerror(errno);
                return UniqueFd();
            }
        }
        UniqueFd folder(::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) {
            const int error = errno;
            if (error == ELOOP)
                reason = std::string(path) + " is a link";
            else if (error == ENOTDIR)
                reason = std::string(path) + " is not a folder";
            else if (error == ENOENT)
                reason = std::string(path) + " does not exist (root makes it)";
            else
                reason = std::string("cannot open ") + path + ": " + std::strerror(error);
            if (error == ENOENT && root)
                continue;  // removed between the mkdir and the open: make it again
            return UniqueFd();
        }
        // The umask may have narrowed the mode of a folder made just now.
        if (made && ::fchmod(folder.get(), 0755) != 0) {
            reason = std::string("cannot set the mode of ") + path + ": " + std::strerror(errno);
            return UniqueFd();
        }
        if (!Trusted(folder.get(), reason))
            return UniqueFd();
        return folder;
    }
    // Reached only when every round lost the folder to a remover; reason then holds the last
    // round's "does not exist" text.
    return UniqueFd();
}

bool KvLockFolder::Trusted(int folder, std::string& reason)
{
    struct stat status {};
    if (::fstat(folder, &status) != 0) {
        reason = std::string("cannot read ") + kPath + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode)) {
        reason = std::string(kPath) + " is not a folder";
        return false;
    }
    // Group write is let through here; FileMode is what turns it into 0660 lock files.
    if (status.st_uid != 0) {
        reason = std::string(kPath) + " is not owned by root (uid " + std::to_string(status.st_uid) + ")";
        return false;
    }
    if ((status.st_mode & S_IWOTH) != 0) {
        reason = std::string(kPath) + " may be written by any user";
        return false;
    }
    return true;
}

unsigned KvLockFolder::FileMode(int folder)
{
    struct stat status {};
    // Example: a folder of mode 0775 with group 44 gives 0660; mode 0755, group write with gid 0,
    // or a failed fstat each give 0600.
    if (::fstat(folder, &status) == 0 && (status.st_mode & S_IWGRP) != 0 && status.st_gid != 0)
        return 0660;
    return 0600;
}

void KvLockFolder::RemoveIfEmpty()
{
    struct stat status {};
    // lstat sees a link at kPath as not a folder, so a link is left alone, and the exact 0755 test
    // keeps a folder set up any other way.
    if (::lstat(kPath, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != 0 ||
        (status.st_mode & 07777) != 0755)
        return;
    // Fails, harmlessly, while another process has a lock file in it; a process about to make one
    // in the folder removed here finds it gone and makes the folder again.
    ::rmdir(kPath);
}

bool KvLockFolder::StillNamed(int folder, const std::string& name, int file)
{
    struct stat opened {};
    struct stat named {};
    // Comparing device and inode catches a file unlinked and replaced under the same name; the
    // name is looked up without following a link.
    return ::fstat(file, &opened) == 0 && ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

UniqueFd KvLockFolder::HoldForRemoval(int folder)
{
    // A descriptor of its own lets this hold end when it closes, apart from the caller's
    // descriptor of the folder.
    UniqueFd hold(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // No one holds the folder exclusive: the take waits for nothing.
    if (hold && ::flock(hold.get(), LOCK_SH | LOCK_NB) != 0)
        return UniqueFd();
    return hold;
}

bool KvLockFolder::RemoveUnheld(int folder, const std::string& name, int file)
{
    // The hold lasts until the return, covering the flock and the unlink; a failed hold does not
    // stop the removal.
    const UniqueFd removing = HoldForRemoval(folder);
    if (::flock(file, LOCK_EX | LOCK_NB) != 0)
        return false;
    if (!StillNamed(folder, name, file))
        return false;
    return ::unlinkat(folder, name.c_str(), 0) == 0;
}

void KvLockFolder::Sweep()
{
    UniqueFd folder(::open(kPath, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    std::string reason;
    if (!folder || !Trusted(folder.get(), reason))
        return;
    std::vector<std::string> names;
    {
        // fdopendir takes over the descriptor it is given, so a duplicate is passed and folder
        // stays open for the openat calls below.
        const int listed = ::dup(folder.get());
        if (listed < 0)
            return;
        std::unique_ptr<DIR, int (*)(DIR*)> directory(::fdopendir(listed), ::closedir);
        if (!directory) {
            ::close(listed);
            return;
        }
        while (const dirent* entry = ::readdir(directory.get())) {
            const std::string name = entry->d_name;
            // Only names longer than the suffix count, so an entry named just .lock, and . and ..,
            // are skipped.
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0)
                names.push_back(name);
        }
    }
    for (const std::string& name : names) {
        // A file this process holds refuses the flock of this second descriptor, and stays.
        UniqueFd file(::openat(folder.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        struct stat status {};
        // Anything but a regular file under a lock name is left in place.
        if (file && ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode))
            RemoveUnheld(folder.get(), name, file.get());
    }
    RemoveIfEmpty();
}
