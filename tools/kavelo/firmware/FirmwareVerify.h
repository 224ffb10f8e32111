// kavelo firmware verify IMAGE: compares what a device holds with an image, writing nothing, over
// the road an upgrade of that image would take (FirmwareWritePlans), under the same lock as a write,
// so that no writer meets the read. Where the road lets kavelo read the memory back, it is
// compared; elsewhere the answer says the device cannot be read back.
//
// Roads read back: "qapo-boot-data" (the boot-data EEPROM, byte by byte, against the image as a
// whole write leaves it on this unit: its header with the sensor's fuse ID and the checksums over
// it); "mcu-usb", "mcu-mipi", "mcu-i2c" (the MCU's control and boot-data sections through its boot
// loader: the TI loader's CRC, the NXP loader's read-back; the board is left as it was found).
// Roads that cannot be read back: the FX3's RAM and SPI flash and the FX20 (they offer no read),
// and the FX3's I2C EEPROM (read only by the flash programmer, in program mode, which a camera
// leaves only by being plugged in again).
#pragma once

#include <memory>

#include "camera/CameraSession.h"
#include "firmware/FirmwareWritePlans.h"
#include "program/Context.h"

namespace kavelo {

class FirmwareVerify {
public:
    // The status of a device that cannot be read back on the image's road.
    static constexpr int kExitCannotRead = 4;

    // Answers on standard output (text or --json) and returns the status: 0 the same, 1
    // different or not read (a device that did not answer), kExitCannotRead. Throws CommandError
    // for refusals before any device is read (usage, an image no upgrade takes, no camera, a
    // lock held elsewhere).
    static int Run(Context& context, const UpgradeRequest& request, std::unique_ptr<CameraSession>& session);
};

}  // namespace kavelo
