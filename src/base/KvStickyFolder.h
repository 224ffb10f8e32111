// The kernel's guards for shared sticky folders (/tmp and the like), applied by the library itself
// whatever the machine's own settings, so that a file or link another user planted at a name the
// caller writes to cannot turn the write against the caller. They are the settings many
// distributions ship: links as fs.protected_symlinks = 1, FIFOs as fs.protected_fifos = 1 and
// regular files as fs.protected_regular = 2.
#pragma once

#include <sys/stat.h>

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

    // Whether the folder is one of /proc's. Its links (/proc/self/fd/N, which /dev/stdout and
    // /dev/fd/N lead to) are no files anyone planted but the process's own open files: their text
    // names a pipe, socket or terminal as often as a path ("pipe:[N]"), so the open follows the
    // last hop as the kernel does for any open. Nothing can be created there.
    static bool OnProc(int folder);
};
