// The -c a command names a camera by in advice that is followed later (run the same command
// again, finish a write): one that names the same camera after a replug or after other cameras
// came or went. Its serial number, else its USB port, else its node (a MIPI camera's, which stays).
// Never an index, and never a USB camera's /dev/videoN, which a replug may give another number.
#pragma once

#include <string>

#include "CameraCatalog.h"

namespace kavelo {

class StableSelector {
public:
    // "-c SIM0000001", "-c 1-2", "-c /dev/video0".
    static std::string Of(const CameraEntry& camera);
    // The same of a device as the firmware history recorded it; empty when it recorded nothing to
    // name it by.
    static std::string Of(const std::string& serial, const std::string& location, const std::string& node);
};

}  // namespace kavelo
