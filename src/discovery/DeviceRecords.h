// The hot-plug records of the cameras the camera manager lists and of the bridges the Cypress
// listing finds.
#pragma once

#include <string>
#include <vector>

#include "KvHotplugApi.h"
#include "KvTypes.h"

// The sysfs USB port name ("1-3", "2-1.4") that ends a location path; empty when it ends in none.
std::string UsbPortOfLocation(const std::string& locationPath);
// The record of a camera found at `index` of the camera manager's list.
KvDeviceRecord CameraRecord(const cameraInfo& info, int32_t index);
// The record of a bridge found at `index` of KvEnumerateCypressDevices's list.
KvDeviceRecord BridgeRecord(const cameraInfo& info, int32_t index);

// Rescans the cameras (through the camera manager, which keeps the new list) and the bridges:
// cameras first, in index order, then bridges. Never throws: a failed part is logged and empty.
std::vector<KvDeviceRecord> ScanDevices();
// The camera manager forgets what it knew of a video node that left.
void ForgetVideoNode(const std::string& node);
