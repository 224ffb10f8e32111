/*
 * Applies sticky-folder guards using stat data of a folder and an entry in it, and walks a path's
 * symbolic links before a write. ResolveLinks lstats each hop and stops at a non-link or a /proc
 * link. Any other link is checked against MayFollow with its folder's stat before its target is
 * read.
 */
#include "foundation/KvStickyFolder.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace {

// Symbolic links followed before the target is taken as a path of its own; more means a loop.
constexpr int kMaxLinkHops = 40;

bool Sticky(const struct stat& folder)
{
    return (folder.st_mode & S_ISVTX) != 0;
}

// Owned by the caller or by the folder's owner: the guards never stand in the way of either.
bool OwnedByCallerOrFolderOwner(const struct stat& folder, const struct stat& entry)
{
    return entry.st_uid == geteuid() || entry.st_uid == folder.st_uid;
}

}  // namespace

bool KvStickyFolder::MayFollow(const struct stat& folder, const struct stat& link)
{
    // Shared means sticky and world-writable: mode 01777 is shared, 01770 is not.
    const bool shared = Sticky(folder) && (folder.st_mode & S_IWOTH) != 0;
    return !shared || OwnedByCallerOrFolderOwner(folder, link);
}

bool KvStickyFolder::MayWrite(const struct stat& folder, const struct stat& file)
{
    if (!Sticky(folder) || OwnedByCallerOrFolderOwner(folder, file))
        return true;
    // In a 01770 folder, another user's FIFO may be written, but their regular file may not,
    // because group write also blocks regular files.
    if (S_ISFIFO(file.st_mode))
        return (folder.st_mode & S_IWOTH) == 0;
    if (S_ISREG(file.st_mode))
        return (folder.st_mode & (S_IWOTH | S_IWGRP)) == 0;
    return true;
}

std::string KvStickyFolder::ResolveLinks(std::string path)
{
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat link {};
        // A missing path or a non-link ends the walk as the path written.
        if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode))
            return path;
        if (OnProc(FolderOf(path)))
            return path;
        struct stat folder {};
        // A folder that can't be stat'ed refuses the link, just as MayFollow does.
        if (stat(FolderOf(path).c_str(), &folder) != 0 || !MayFollow(folder, link))
            return {};
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec)
            return path;
        // A relative target is taken from the link's folder: a/l pointing to x gives a/x.
        path = target.is_absolute() ? target.string() : (std::filesystem::path(path).parent_path() / target).string();
    }
    // Still a link after kMaxLinkHops hops counts as a loop.
    return {};
}

bool KvStickyFolder::OnProc(int folder)
{
    struct statfs system {};
    return fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

bool KvStickyFolder::OnProc(const std::string& folder)
{
    struct statfs system {};
    return statfs(folder.c_str(), &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}

std::string KvStickyFolder::FolderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // parent_path of a bare name is empty, so "." keeps stat and statfs on the current folder.
    return folder.empty() ? "." : folder;
}
