// kavelo's state folder, where it keeps what it must remember between runs (the firmware
// history): $KAVELO_STATE_DIR, else $XDG_STATE_HOME/kavelo, else ~/.local/state/kavelo. A missing
// folder is made 0700 (and the folders above it that are missing, 0700 as well). The folder must
// be a folder of the user's own, not a link, and 0700: what it keeps tells which devices were
// written with which images, and no one else may add to it or take from it.
#pragma once

#include <string>

namespace kavelo {

class StateFolder {
public:
    // The folder's path as the environment names it; empty when none can be named (no home).
    static std::string Path();

    // Makes the folder when it is missing (with `make`) and checks it. Returns its path, or empty
    // with the reason in `problem` (also for a missing folder not made).
    static std::string Open(std::string& problem, bool make = true);

    // Whether `name` in the folder is fit to append to: missing, or a regular file of the user's
    // own that is no link. Empty when it is; else the reason.
    static std::string ProblemWithFile(const std::string& folder, const std::string& name);
};

}  // namespace kavelo
