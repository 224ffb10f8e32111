// What a bridge that waits in a boot or programming state needs, as `firmware bridges` says it:
// an FX3 or SD3 boot loader and the FX20 in program mode wait in their boot loader for bridge
// firmware (a write that did not end leaves them there too), the FX3 running the flash programmer
// waits for an EEPROM or SPI image, and a camera the library lists as in recovery (its bridge came
// up in its recovery firmware) needs its bridge firmware written through program mode. An FX3
// running the flash programmer whose last write recorded at its location (a --bridge or a
// program-mode write) put a whole image into its EEPROM or SPI flash needs no more firmware: it
// starts that image once it is powered off and on (plugged in again), and is said so.
#pragma once

#include <string>
#include <vector>

#include "CameraCatalog.h"
#include "firmware/FirmwareHistory.h"
#include "KaveloSDK.h"

namespace kavelo {

class BridgeState {
public:
    std::string state;  // "boot_loader", "flash_programmer", "recovery"
    std::string needs;  // "bridge_firmware", or "replug" for a flash programmer whose flash holds the image
    std::string text;   // "in its boot loader: needs firmware (kavelo firmware upgrade IMAGE --bridge 1-5)"

    // A listed Cypress device of `type` at `location` (its sysfs path or its port).
    static BridgeState OfBridge(KvCypressDeviceType type, const std::string& location);
    // The same, with what the firmware history recorded at that location.
    static BridgeState OfBridge(KvCypressDeviceType type, const std::string& location,
                                const std::vector<HistoryWrite>& writes);
    // "1-5" of "/sys/devices/.../usb1/1-5": the port a user types after --bridge.
    static std::string Port(const std::string& location);
    // A camera the library lists with the product type of recovery.
    static BridgeState OfRecoveryCamera(const CameraEntry& camera);
};

}  // namespace kavelo
