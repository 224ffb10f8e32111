// A caller's path walked one name at a time, each link judged in the folder it lies in before it is
// followed, so that the shared-folder rule for links (KvStickyFolder::MayFollow) holds at every hop
// and not only at the last one the kernel judges: a link another user planted in a sticky
// world-writable folder stops the walk wherever it stands in the path. Relative targets go on from
// the link's folder, absolute ones from the root; "." and ".." are taken as they come, after the
// links before them, as the kernel takes them; at most 40 links are followed, as the kernel does.
//
// The walk ends holding the folder of the last name (a descriptor, O_PATH), so that the file is
// opened, made, renamed or judged relative to what was judged. Each name is opened in the folder
// the walk reached, with one exception: under /dev and /sys, while every folder on the way is one
// only its owner (root, or the caller) can change, a name is opened by its whole path, so that a
// test harness standing in for the machine's devices can take it to its own tree; there the
// kernel resolves the path as the walk did, because no other user can change a folder on it.
// A ".." there goes to the folder the path names without its last name ("/dev/.." is "/"). A
// folder others may write (/dev/shm, /dev/mqueue, a sticky or group-writable folder, another
// user's) ends that road, and so does a name beside /dev and /sys: from there on each name is
// opened in the folder reached, as under /tmp (a link to an absolute target starts the walk again
// from the root).
//
// A last name that is a link in /proc (/proc/self/fd/N) is the kernel's to follow (it names a pipe
// or socket as often as a path), but only when the path the caller gave begins with /dev/stdout,
// /dev/stderr, /dev/fd/, /proc/self/fd/ or /proc/thread-self/fd/: a link that leads there is
// followed by its text and judged like any other.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <optional>
#include <string>

#include "base/UniqueFd.h"

class KvPathWalk {
public:
    // Whether a link at the last name is followed (kFollow) or left for the caller to judge (kKeep).
    enum class Last { kFollow, kKeep };

    explicit KvPathWalk(const std::string& path, Last last = Last::kFollow);

    // 0 when the folder of the last name was reached; EACCES for a link that may not be followed,
    // ELOOP past 40 links, or the errno of the step that failed (ENOENT, ENOTDIR, ...).
    int Error() const { return error; }
    bool Reached() const { return error == 0; }
    // The folder of the last name (O_PATH); -1 when it was not reached.
    int Folder() const { return folder.get(); }
    // The last name: "." when the path ends in a slash, so that it names the folder itself.
    const std::string& Name() const { return name; }
    // Whether the last name is a link in /proc the open follows (see above).
    bool KernelFollowsLast() const { return kernelFollows; }

private:
    void Walk(const std::string& path, Last last);
    // The entry `next` in the folder reached, opened (O_PATH) without following a link: by its
    // whole path on the device road (see above), else relative to the folder; -1 with errno set.
    int OpenEntry(const std::string& next);
    int OpenParent();
    // Judges the link open at `link` (O_PATH) in the folder reached so far and puts the names of
    // its target before the rest; false, with the error set, when it may not be followed.
    bool Follow(int link, const struct stat& status, bool isLast, std::deque<std::string>& names, int links);

    static bool OnlyOwnersWrite(const struct stat& status);

    UniqueFd folder;
    // The whole path of the folder reached while the walk is on the device road (see above).
    std::optional<std::string> devicePath;
    std::string name;
    bool kernelFollows = false;
    int error = 0;
};
