// kavelo's choice of the camera of -c/--camera SELECTOR: CameraSelector's matching, with kavelo's
// own explanations before it answers that no camera matches. A camera behind a video node the user
// may not open is named with what would give it (NodeAccess). A serial number or port that names
// no camera listed, but a camera a program-mode write took away (the firmware history says so), is
// answered with where that camera is: waiting as its bridge (WaitingBridge), with what brings it
// back, or not back yet.
#pragma once

#include <string>
#include <vector>

#include "CameraCatalog.h"

namespace kavelo {

class CameraChoice {
public:
    // As CameraSelector::Choose, with the refusals above.
    static const CameraEntry& Choose(const std::vector<CameraEntry>& cameras, const std::string& selector);

private:
    static void Explain(const std::string& selector, const std::vector<CameraEntry>& cameras);
};

}  // namespace kavelo
