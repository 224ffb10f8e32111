// Keeps a camera index from naming another camera after a firmware write that moved the cameras.
// Any write to a camera chosen with -c (MCU firmware, boot data, product information, the erase,
// the intrinsics) whose last record failed or did not end, while that camera is not listed at its
// location now (pulled out mid-write, or gone with the write), refuses an index or no selector as
// below: the cameras after it have moved up one index. The refusal names the write and the
// camera's serial number (else its port) to choose it by once it is back. The rest of this
// comment is the program-mode write's case.
//
// After a program-mode write, a camera switched
// into program mode leaves the list of cameras while its bridge waits at its USB location as a
// boot loader or as the FX3 flash programmer; every camera listed after it moves up one index, so
// the index the user typed for the command again names the next camera. That holds whatever the
// write's result: after a whole EEPROM or SPI write the flash programmer keeps the camera away
// until it is plugged in again. So an index names the camera it named before the machine's
// cameras last changed under a firmware write: for the last program-mode write of each camera in
// the firmware history, a selector that is an index is refused while a bridge waits at that
// camera's location, or while the camera is listed elsewhere or not at all (its index may have
// moved); so is no selector, which chooses the only camera of the moved list. The refusal names
// the write, what brings the camera back (the command that finishes the write, or the replug) and
// the serial number of the camera the index names now. Selectors by serial number, location or
// node name one device whatever moved, and are never refused here; a bridge that no recorded
// write left (one that came up in program mode by itself) changes nothing.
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
