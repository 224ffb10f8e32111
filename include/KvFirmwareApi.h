// Firmware family: boot-data headers, USB bridge firmware, Cypress device listing, MCU and ISP
// firmware upgrades, product checks and flashing. Upgrades return KV_UPGRADE_RESULT values, the
// other functions 0 on success and -1 on failure unless stated otherwise.
#pragma once

#include "KvExport.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "KvTypes.h"

class KvCamera;

// ---- Boot-data headers and sensor firmware version ----

// The version byte of the camera's boot-data header (0 to 255), or -1 when it cannot be read.
KAVELO_API int KvGetHeaderVersion(std::shared_ptr<KvCamera> camera);
// The camera's boot-data header as version 2 or 3. An empty holder first gets a new zero-filled
// header, which it keeps whether or not the read succeeds.
KAVELO_API int KvGetBootdataHeaderV2(std::shared_ptr<KvCamera> camera, std::unique_ptr<KvHeaderV2>& header);
KAVELO_API int KvGetBootdataHeaderV3(std::shared_ptr<KvCamera> camera, std::unique_ptr<KvHeaderV3>& header);
// The sensor firmware version of the camera's boot-data header: "01.02.03" from a version-2
// header, "24.07.01.00" from a version-3 header. -1 for a null camera or an unreadable header
// version; 0 with the text unchanged for a header of another version.
KAVELO_API int KvGetSensorFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version);
// A version-2 header from the first 144 bytes of a file.
KAVELO_API int KvGetBootdataHeaderV2FromFile(std::string path, std::unique_ptr<KvHeaderV2>& header);
// A version-3 header from a header file, a QAPO boot-data image or a QAPU firmware image.
KAVELO_API int KvGetBootdataHeaderV3FromFile(std::string path, std::unique_ptr<KvHeaderV3>& header);

// ---- USB bridges (FX3, FX20) and Cypress device listing ----

// Kind of an attached Cypress device in a boot or programming state.
enum class KvCypressDeviceType : int { None = 0, SD3Boot = 1, FX3BootLoader = 2, FX3Programmer = 3 };

// Lists the attached SD3 boot loaders, FX3 boot loaders and FX3 flash programmers (vendor 0x04B4)
// as camera records in USB list order; the number listed, or a negative libusb error.
KAVELO_API int KvEnumerateCypressDevices(std::vector<cameraInfo>& devices);
// True with `type` set when the device is one of the three kinds; false with `type` None.
KAVELO_API bool KvClassifyCypressDevice(uint16_t productId, const std::string& product, const std::string& manufacturer,
                             KvCypressDeviceType& type);
KAVELO_API std::string KvGetCypressDeviceTypeName(KvCypressDeviceType type);
// The product string, else the manufacturer string, else the type's name.
KAVELO_API std::string KvSelectCypressDeviceName(const std::string& product, const std::string& manufacturer,
                                      KvCypressDeviceType type);

// Programs every attached FX3 boot device with an FX3 boot image into RAM, I2C EEPROM or SPI flash.
KAVELO_API int KvUpgradeFX3FW(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress);
// The same as KvUpgradeFX3FW; the index is not used.
KAVELO_API int KvUpgradeFX3FWByIndex(int index, KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress);
// Programs the FX20 bridge and its FPGA from a combined image.
KAVELO_API int KvUpgradeFX20FW(std::string path, std::function<void(int)> progress);
// Chooses by content: a combined image or an Intel HEX file goes to the FX20, anything else to the
// FX3 with the given target.
KAVELO_API int KvUpgradeUSBFirmware(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress);
// Restarts the camera into its bridge's boot loader, finds the boot device at the camera's USB
// location and programs it.
KAVELO_API int KvUpgradeUSBFirmwareWithProgramMode(std::shared_ptr<KvCamera> camera, KV_FX3_FW_TARGET target, std::string path,
                                        std::function<void(int)> progress);
// Restarts a USB camera of the maker into its bridge's boot loader.
KAVELO_API int KvGotoUSBProgramMode(std::shared_ptr<KvCamera> camera);
// Deprecated name of KvGotoUSBProgramMode.
KAVELO_API int KvGotoFX3ProgramMode(std::shared_ptr<KvCamera> camera);
// The USB bridge firmware version ("24.07.01.00") of a USB camera of the maker.
KAVELO_API int KvGetUSBFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version);

// ---- MCU and ISP firmware of the camera boards ----

// The MCU firmware version of a QAPU board ("24.07.01.00").
KAVELO_API int KvGetQAPUFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version);
// The kind of MCU on a QAPU board.
KAVELO_API int KvGetMCUType(std::shared_ptr<KvCamera> camera, KV_MCU_TYPE& type);
// Writes the product-information file into the MCU's product section.
KAVELO_API int KvFlashProductInfo(std::shared_ptr<KvCamera> camera, std::string path);
// Erases the whole MCU flash through its boot loader.
KAVELO_API int KvFlashEraseAllUnsecure(std::shared_ptr<KvCamera> camera);

// Writes a firmware file into the camera board (a KV_UPGRADE_RESULT); progress gets percentages
// up to 100.
KAVELO_API int KvUpgradeSensorFW(std::shared_ptr<KvCamera> camera, std::string path, std::function<void(int)> progress);
// The board's product name ("QAPO-AR0234", ...) and colour kind ("C" or "M").
KAVELO_API int KvCheckProduct(std::shared_ptr<KvCamera> camera, std::string& productName, std::string& colorType);

// Upgrades the MCU firmware of a QAPU board on I2C bus `bus` without discovery. The MCU's address
// comes from the kernel name of the sensor sub-device `subdevPath`, or from `slaveId` (0 to 255)
// when that path is empty. The board enters its boot loader through the sub-device's boot-loader
// control, or else through `hookCommand`, run by /bin/sh with I2C_BUS=<bus> in its environment.
// The firmware image's result (KV_UPGRADE_RESULT); -2 when the file cannot be opened, -1 for a
// sub-device, bus or address that does not fit.
KAVELO_API int KvUpgradeSensorFWByI2C(uint8_t bus, const std::string& subdevPath, const std::string& firmwarePath,
                           std::function<void(int)> progress, const std::string& hookCommand, int slaveId);
