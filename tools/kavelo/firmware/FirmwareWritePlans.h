// The roads a firmware write takes, chosen from the camera and the image, each as a WritePlan
// with its lock taken:
// - "bridge-program-mode": a maker USB camera's FX3 or FX20 bridge, switched into program mode
//   and written where it comes back (locks: the camera and the machine's bridges of that kind);
// - "bridge": an FX3 or FX20 already in program mode at a USB location (the bridges of that kind);
// - "mcu-usb" / "mcu-mipi": the board MCU of a camera through its boot loader (the camera);
// - "mcu-i2c": the MCU of a MIPI board on an I2C bus, without discovery (that bus and sub-device);
// - "qapo-boot-data": the boot-data EEPROM of a QAPO board (the camera);
// and the product-information write and whole-flash erase of a board MCU (the camera).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KvFirmwareApi.h"
#include "camera/CameraSession.h"
#include "program/Context.h"
#include "firmware/FirmwareWrite.h"

namespace kavelo {

struct UpgradeRequest {
    std::string image;
    std::string target;  // "ram", "eeprom", "spi" or empty
    std::string i2cBus;  // --i2c, as given
    std::string subdev;  // --subdev
    std::string bridge;  // --bridge LOCATION
    std::string sha256;  // --sha256 HEX, or empty
};

class FirmwareWritePlans {
public:
    // The plan of kavelo firmware upgrade. Opens the camera into `session` on the camera roads.
    // Throws CommandError: kExitUsage for options that do not fit the image, kExitRefused for an
    // image an upgrade would refuse, kExitNoCamera, kExitFailed when the lock is held elsewhere.
    static WritePlan Upgrade(Context& context, const UpgradeRequest& request, std::unique_ptr<CameraSession>& session);
    // kavelo firmware product-info FILE.
    // The image's SHA-256 must be `sha256` when given, and what IMAGE.sha256 gives when it exists.
    static WritePlan ProductInfo(Context& context, const std::string& path, const std::string& sha256,
                                 std::unique_ptr<CameraSession>& session);
    // `lock`, or CommandError kExitFailed naming why it was refused: the processes that write or
    // use what it locks (and the node each holds), or the problem with the lock folder. `what`
    // names one thing, or several when `plural`; "cannot lock WHAT PURPOSE: ...; nothing was DONE".
    static std::shared_ptr<void> RequireLock(std::shared_ptr<void> lock, const KvWriteLockRefusal& refusal,
                                             const std::string& what, const char* purpose, const char* done,
                                             bool plural = false);
    // The bus of --i2c: CommandError kExitUsage when it is no number, kExitRefused outside 0 to 255.
    static uint8_t BusNumber(const std::string& text);
    // Options that do not fit the image's kind (--target but for an FX3 image, or none for one;
    // --bridge but for a bridge's image; --i2c but for an MCU image): CommandError kExitUsage.
    // `goes` completes "say where it ... with --target".
    static void CheckOptionsFitImage(const UpgradeRequest& request, const FirmwareImage& image, const char* goes);
    // kavelo firmware erase-all-unsecure.
    static WritePlan EraseAll(Context& context, std::unique_ptr<CameraSession>& session);
};

}  // namespace kavelo
