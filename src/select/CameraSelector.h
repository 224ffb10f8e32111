// Chooses the camera of -c/--camera SELECTOR among those found. A selector holding a "/" is the
// device node (or a link to it, e.g. /dev/v4l/by-id/...), else the USB location path. Any other is,
// in this order: the index `kavelo list` shows (digits only), the serial number, the USB port of
// the location ("1-2"), the whole name, a prefix of the name (without regard to case). The first of these that matches decides; when it matches several cameras, all are named.
// Before it answers that no camera matches, the caller may explain why with a refusal of its own
// (kavelo names a camera a program-mode write took away, and video nodes the user may not open).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "CameraCatalog.h"

namespace kavelo {

class CameraSelector {
public:
    // Called with the selector and the cameras found when none is found or none matches, before
    // the refusal that says so; it may raise an error of its own.
    using Explain = std::function<void(const std::string& selector, const std::vector<CameraEntry>& cameras)>;

    // The camera `selector` names, or with an empty selector the only camera. Raises SelectError:
    // NoCamera when none is found or none matches, Unclear when several match (or several
    // are found and no selector is given).
    static const CameraEntry& Choose(const std::vector<CameraEntry>& cameras, const std::string& selector,
                                     const Explain& explain = {});
    // "0 DRO Simulated (/dev/video1), 1 ...": the cameras as the refusals list them.
    static std::string Listing(const std::vector<CameraEntry>& cameras);
};

}  // namespace kavelo
