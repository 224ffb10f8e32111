// Chooses the camera of -c/--camera SELECTOR among those found. A selector holding a "/" is the
// device node (or a link to it, e.g. /dev/v4l/by-id/...), else the USB location path. Any other is,
// in this order: the index `kavelo list` shows (digits only), the serial number, the USB port of
// the location ("1-2"), the whole name, a prefix of the name (without regard to case). The first of these that matches decides; when it matches several cameras, all are named.
// A serial number or port that names no camera listed, but a camera a program-mode write took
// away (the firmware history says so), is answered with where that camera is: waiting as its
// bridge (WaitingBridge), with what brings it back, or not back yet.
#pragma once

#include <string>
#include <vector>

#include "camera/CameraCatalog.h"

namespace kavelo {

class CameraSelector {
public:
    // The camera `selector` names, or with an empty selector the only camera. Throws CommandError:
    // kExitNoCamera when none is found or none matches, kExitUsage when several match (or several
    // are found and no selector is given).
    static const CameraEntry& Choose(const std::vector<CameraEntry>& cameras, const std::string& selector);
};

}  // namespace kavelo
