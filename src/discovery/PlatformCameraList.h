// The camera list that the camera manager asks for the cameras present.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/UniqueFd.h"

#include "KvTypes.h"

class PlatformCameraList {
public:
    virtual ~PlatformCameraList() = default;
    // Replaces `cameras` with the refreshed records: MIPI cameras first, then USB cameras.
    virtual int EnumPlatformCameraDevices(std::vector<cameraInfo>& cameras) = 0;
    // The video node left the machine: nothing known of it is kept for the next scan.
    virtual void ForgetVideoNode(const std::string& node) {}
    // Hands out, once, the records of the scan that building the list ran, in the order
    // EnumPlatformCameraDevices gives, so that the call that built the list looks at the devices
    // once. False (nothing written) when that scan is taken already or was interrupted.
    virtual bool TakeFirstScan(std::vector<cameraInfo>& cameras) { return false; }
    // The capture node `node` as the latest scan left it open, for the camera made from its
    // record; empty when that scan did not open it. Taken once.
    virtual std::shared_ptr<UniqueFd> TakeVideoNode(const std::string& node) { return nullptr; }
    // Closes whatever the latest scan keeps open; the manager calls it when its call ends.
    virtual void LetGoOfNodes() {}
};
