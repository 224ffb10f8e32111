// The camera list that the camera manager asks for the cameras present.
#pragma once

#include <string>
#include <vector>

#include "KvTypes.h"

class PlatformCameraList {
public:
    virtual ~PlatformCameraList() = default;
    // Replaces `cameras` with the refreshed records: MIPI cameras first, then USB cameras.
    virtual int EnumPlatformCameraDevices(std::vector<cameraInfo>& cameras) = 0;
    // The video node left the machine: nothing known of it is kept for the next scan.
    virtual void ForgetVideoNode(const std::string& node) {}
};
