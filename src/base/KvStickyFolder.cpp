/*
 * Carries out KvStickyFolder's link and write guards on stat results the caller already holds. It
 * also tells a /proc folder by its filesystem type.
 */
#include "base/KvStickyFolder.h"

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>


namespace {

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
    // A sticky folder that others cannot write to, or a world-writable one without the sticky bit,
    // puts no limit on links.
    const bool shared = Sticky(folder) && (folder.st_mode & S_IWOTH) != 0;
    return !shared || OwnedByCallerOrFolderOwner(folder, link);
}

bool KvStickyFolder::MayWrite(const struct stat& folder, const struct stat& file)
{
    if (!Sticky(folder) || OwnedByCallerOrFolderOwner(folder, file))
        return true;
    // A foreign FIFO is refused only in a world-writable folder. A foreign regular file is also
    // refused in a folder that only its group may write.
    if (S_ISFIFO(file.st_mode))
        return (folder.st_mode & S_IWOTH) == 0;
    if (S_ISREG(file.st_mode))
        return (folder.st_mode & (S_IWOTH | S_IWGRP)) == 0;
    return true;
}

bool KvStickyFolder::OnProc(int folder)
{
    struct statfs system {};
    // A failed fstatfs counts as not /proc.
    return fstatfs(folder, &system) == 0 && system.f_type == PROC_SUPER_MAGIC;
}
