// `capture --trigger[=MODE]`: the trigger mode of every camera of the capture set for the run and
// put back after it, however it ends (the count or the duration reached, Ctrl-C or SIGTERM, a
// failure midway: the destructor runs as the capture unwinds; SIGKILL, and a second signal that
// ends the program at once, leave the mode set).
//
// MODE is the camera family's trigger mode (the Trigger_mode control): "sync" (the default),
// "periodic" or "non-periodic", or its number 1 to 3. A camera without a trigger mode (no board
// MCU: a plain UVC camera) is refused, naming it, before any camera is changed; so is a camera
// whose mode cannot be read (it could not be put back).
#pragma once

#include <string>
#include <vector>

#include "CameraCatalog.h"

namespace kavelo {

class TriggerModes {
public:
    static constexpr int kDefaultMode = 1;

    // The mode `text` names; empty: the default. Throws CommandError (kExitUsage).
    static int Parse(const std::string& text);
    // "sync" and the others; the number for one beyond them.
    static std::string Name(int mode);

    // Sets `mode` on every camera of `cameras` (open). Throws CommandError: kExitRefused naming a
    // camera without a trigger mode, or whose mode cannot be read, before any is set; kExitFailed
    // naming the camera that refused the mode, after putting back those already set.
    TriggerModes(std::vector<CameraEntry> cameras, int mode);
    // Puts every camera's mode back; a camera that refuses is named on standard error.
    ~TriggerModes();
    TriggerModes(const TriggerModes&) = delete;
    TriggerModes& operator=(const TriggerModes&) = delete;

private:
    void putBack();

    std::vector<CameraEntry> cameras_;
    std::vector<int> before_;  // each camera's mode before the run
    size_t set_ = 0;           // the cameras set so far, from the first
};

}  // namespace kavelo
