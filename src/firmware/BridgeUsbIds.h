// The USB devices the library reaches by their vendor and product IDs: the Cypress boot loaders
// and the flash programmer the FX3 download talks to, and the FX20, which carries the same IDs in
// program mode and while it runs a camera. The udev rules file installed with the library gives
// exactly these devices to the user at the seat; its test reads this list.
#pragma once

#include <cstdint>

struct BridgeUsbId {
    uint16_t vendorId;
    uint16_t productId;
    const char* what;
    bool fx3Boot;  // a device the FX3 download programs
};

constexpr uint16_t kCypressVendorId = 0x04B4;
constexpr uint16_t kFx3BootLoaderProductId = 0x00F3;
constexpr uint16_t kFx3ProgrammerProductId = 0x4720;
constexpr uint16_t kSd3BootLoaderProductId = 0x0053;
constexpr uint16_t kFx20ProductId = 0x00E1;

constexpr BridgeUsbId kBridgeUsbIds[] = {
    {kCypressVendorId, kFx3BootLoaderProductId, "FX3 boot loader", true},
    {kCypressVendorId, kFx3ProgrammerProductId, "FX3 flash programmer", true},
    {kCypressVendorId, kSd3BootLoaderProductId, "SD3 boot loader", true},
    {kCypressVendorId, kFx20ProductId, "FX20 in program mode or running a camera", false},
};
