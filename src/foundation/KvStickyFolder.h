// The kernel's guards for shared sticky folders (/tmp and the like), applied by the library itself
// whatever the machine's own settings, so that a file or link another user planted at a name the
// caller writes to cannot turn the write against the caller. They are the settings many
// distributions ship: links as fs.protected_symlinks = 1, FIFOs as fs.protected_fifos = 1 and
// regular files as fs.protected_regular = 2.
#pragma once

#include <sys/stat.h>

#include <string>

class KvStickyFolder {
public:
    // A link in a sticky world-writable folder is followed only when it belongs to the caller's
    // effective user or to the folder's owner.
    static bool MayFollow(const struct stat& folder, const struct stat& link);

    // An existing FIFO or regular file in a sticky folder is written only when it belongs to the
    // caller's effective user or to the folder's owner, or when the folder is not writable by
    // others: world-writable for a FIFO, world- or group-writable for a regular file. Anything
    // else (devices, sockets, folders) is not the guards' business.
    static bool MayWrite(const struct stat& folder, const struct stat& file);

    // The path a write to `path` reaches: symbolic links are followed (a relative target from the
    // link's folder) until a path that is no link, which may not exist yet, or a link in /proc,
    // which only the open itself can follow (see OnProc). Empty for a loop of links and for a link
    // that may not be followed.
    static std::string ResolveLinks(std::string path);

    // Whether the folder is one of /proc's. Its links (/proc/self/fd/N, which /dev/stdout and
    // /dev/fd/N lead to) are no files anyone planted but the process's own open files: their text
    // names a pipe, socket or terminal as often as a path ("pipe:[N]"), so the open follows the
    // last hop as the kernel does for any open. Nothing can be created there.
    static bool OnProc(int folder);
    static bool OnProc(const std::string& folder);

    // The folder a path's last name is in: "." for a bare name.
    static std::string FolderOf(const std::string& path);
};
