// Keeps a camera index from naming another camera after a program-mode write went wrong. A camera
// switched into program mode leaves the list of cameras while its bridge waits at its USB location
// as a boot loader; when that write fails or does not end, the bridge stays there and every camera
// listed after it moves up one index, so the index the user typed for the command again names the
// next camera. While the firmware history holds such a write, at a location where a bridge now
// waits, a selector that is an index is refused, naming the write and the command that finishes
// it; so is no selector, which chooses the only camera of the moved list. Selectors by serial number, location or node name one device whatever moved, and are never
// refused here; a bridge that no recorded write left (one that came up in program mode by itself)
// changes nothing.
#pragma once

#include <string>

namespace kavelo {

class ProgramModeGuard {
public:
    // Throws CommandError (kExitRefused) as said above (`selector` empty: none given); returns for
    // any other selector.
    static void CheckSelector(const std::string& selector);
};

}  // namespace kavelo
