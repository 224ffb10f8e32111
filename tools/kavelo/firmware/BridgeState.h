// What a bridge that waits in a boot or programming state needs, as `firmware bridges` says it:
// an FX3 or SD3 boot loader and the FX20 in program mode wait in their boot loader for bridge
// firmware (a write that did not end leaves them there too), the FX3 running the flash programmer
// waits for an EEPROM or SPI image, and a camera the library lists as in recovery (its bridge came
// up in its recovery firmware) needs its bridge firmware written through program mode.
#pragma once

#include <string>

#include "camera/CameraCatalog.h"
#include "KaveloSDK.h"

namespace kavelo {

class BridgeState {
public:
    std::string state;  // "boot_loader", "flash_programmer", "recovery"
    std::string needs;  // "bridge_firmware"
    std::string text;   // "in its boot loader: needs firmware (kavelo firmware upgrade IMAGE --bridge 1-5)"

    // A listed Cypress device of `type` at `location` (its sysfs path or its port).
    static BridgeState OfBridge(KvCypressDeviceType type, const std::string& location);
    // "1-5" of "/sys/devices/.../usb1/1-5": the port a user types after --bridge.
    static std::string Port(const std::string& location);
    // A camera the library lists with the product type of recovery.
    static BridgeState OfRecoveryCamera(const CameraEntry& camera);
};

}  // namespace kavelo
