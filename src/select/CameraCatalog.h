// Every camera the library finds, with what `kavelo list` shows of it, read through the public
// interface. The index is the library's (KvInitialCameraDevice).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KaveloSDK.h"

namespace kavelo {

struct CameraEntry {
    int index = 0;
    std::string name;         // product name (KvGetDeviceName)
    std::string displayName;  // as KvDiscoverCameraDevices names it
    std::string deviceNode;
    KV_CAMERA_INTERFACE_TYPE interfaceType = INTERFACE_USB;
    KV_CAMERA_PRODUCT_TYPE productType = KVCAM_PRODUCT_TYPE_NONE_CAMERA;
    std::optional<KV_USB_DEVICE_SPEED> usbSpeed;
    std::optional<std::string> usbLocation;
    std::optional<std::string> serialNumber;
    std::optional<uint16_t> vendorId;
    std::optional<uint16_t> productId;
    bool makerCamera = false;
    std::shared_ptr<KvCamera> camera;  // not open
};

class CameraCatalog {
public:
    // Rescans; raises SelectError Failed when a found camera cannot be read.
    static std::vector<CameraEntry> Read();
    // "0 DRO Simulated (/dev/video1)".
    static std::string Describe(const CameraEntry& entry);
};

}  // namespace kavelo
