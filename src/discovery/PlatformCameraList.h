// The camera list that the camera manager asks for the cameras present.
#pragma once

#include <vector>

#include "KvTypes.h"

class PlatformCameraList {
public:
    virtual ~PlatformCameraList() = default;
    // Replaces `cameras` with the refreshed records: MIPI cameras first, then USB cameras.
    virtual int EnumPlatformCameraDevices(std::vector<cameraInfo>& cameras) = 0;
};
