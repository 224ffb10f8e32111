// The folder of the library's lock files, /run/kavelo. Only root (and, when the folder is made so,
// the group it belongs to) may write it, so that no other user can make or hold a lock file there:
// a lock in it can be held only by someone who may write the devices. Root makes it (0755
// root:root) on first use; the library refuses to use a folder that is a link, is not a
// folder, is not owned by root, or that others may write, and logs why.
#pragma once

#include <string>

#include "base/UniqueFd.h"

class KvLockFolder {
public:
    static constexpr const char* kPath = "/run/kavelo";

    // The folder opened (never through a link), made first when it is missing and this process
    // runs as root. Without it, `reason` says why.
    static UniqueFd Open(std::string& reason);
    // Open() of the folder at `path`. A root process that finds the folder gone between making
    // and opening it (a process letting go of its last lock removed it) makes it again.
    static UniqueFd OpenAt(const char* path, std::string& reason);
    // Whether the folder, open at `folder`, may hold lock files; else `reason` says why.
    static bool Trusted(int folder, std::string& reason);
    // The mode of a new lock file in the folder: 0600, 0660 when the folder's group may write it.
    static unsigned FileMode(int folder);
    // Whether `file` is still the file named `name` in `folder` (a process letting go of it may
    // have removed it).
    static bool StillNamed(int folder, const std::string& name, int file);
    // Removes the lock file `name`, open at `file`, when no other process holds it: a flock taken
    // exclusive for the moment of the removal, the folder held for removal meanwhile. A process
    // that opened the file meanwhile finds it no longer named once it has its flock, and opens it
    // again.
    static bool RemoveUnheld(int folder, const std::string& name, int file);
    // The folder, open at `folder`, held shared through a descriptor of its own: what a remover
    // holds all the while it holds a lock file exclusive to remove it, so that a process finding
    // that file held can tell the removal from a writer, however long a loaded machine holds the
    // removal up. Let go when the descriptor closes; an invalid one when the folder cannot be held.
    static UniqueFd HoldForRemoval(int folder);
    // Removes the lock files no process holds (left by holders that were killed), then the folder
    // when nothing is left in it.
    static void Sweep();
    // Removes the folder when it is empty and in the form the library makes (a folder an
    // administrator made group-writable is kept). Anything in it keeps it.
    static void RemoveIfEmpty();
};
