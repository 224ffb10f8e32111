// The folders where kavelo keeps what it must remember between runs (the firmware history).
//
// Each user's own: $KAVELO_STATE_DIR, else $XDG_STATE_HOME/kavelo, else ~/.local/state/kavelo. A
// missing folder is made 0700 (and the folders above it that are missing, 0700 as well). The
// folder must be a folder of the user's own, not a link, and 0700: what it keeps tells which
// devices were written with which images, and no one else may add to it or take from it.
//
// The machine's: $KAVELO_SYSTEM_STATE_DIR, else /var/lib/kavelo, where root's writes are kept so
// that every user reads them. Root's, of group plugdev (the group the udev rules give the bridges,
// the one that may write firmware) and 0750: no one but root may add to it, and no one outside
// the group may read it. A missing one is made so by root's first write (and by the package's
// tmpfiles.d entry).
#pragma once

#include <string>
#include <sys/types.h>

namespace kavelo {

class StateFolder {
public:
    // The user's own folder's path as the environment names it; empty when none can be named (no
    // home).
    static std::string Path();
    // The machine's folder's path.
    static std::string SystemPath();
    // Whether this user's writes go to the machine's folder (root's do).
    static bool WritesToSystem();

    // Makes the user's folder when it is missing (with `make`) and checks it. Returns its path, or
    // empty with the reason in `problem` (also for a missing folder not made). `made` tells
    // whether this call made it.
    static std::string Open(std::string& problem, bool make = true, bool* made = nullptr);
    // The same for the machine's folder, for root's writes.
    static std::string OpenSystem(std::string& problem, bool* made = nullptr);
    // The folder this user's writes go to, made and checked.
    static std::string OpenForWrite(std::string& problem, bool* made);

    // The machine's folder judged for reading: its path, or empty with the reason in `problem`
    // (empty too when it is missing).
    static std::string CheckSystem(std::string& problem);

    // Whether `name` in the folder is fit to append to: missing, or a regular file of the user's
    // own that is no link. Empty when it is; else the reason.
    static std::string ProblemWithFile(const std::string& folder, const std::string& name);
    // Whether `name` in the machine's folder is fit to read: missing, or a regular file of root's
    // that is no link and that only root may write.
    static std::string ProblemWithSystemFile(const std::string& folder, const std::string& name);

    // The group of the machine's folder: plugdev, else root's.
    static gid_t SystemGroup();
};

}  // namespace kavelo
