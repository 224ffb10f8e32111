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
// The fuse ID of the image sensor itself, 32 hexadecimal digits, read from the sensor through the
// AP1302 (never from the boot-data header, as KvGetSensorUniqueID may answer): the ID a QAPO
// boot-data write stamps into a version-3 header last, so that a header holding another ID shows
// a write that did not end. 0, or -1 when the sensor cannot be read.
KAVELO_API int KvReadSensorFuseId(std::shared_ptr<KvCamera> camera, std::string& id);
// A version-2 header from the first 144 bytes of a file.
KAVELO_API int KvGetBootdataHeaderV2FromFile(std::string path, std::unique_ptr<KvHeaderV2>& header);
// A version-3 header from a header file, a QAPO boot-data image or a QAPU firmware image.
KAVELO_API int KvGetBootdataHeaderV3FromFile(std::string path, std::unique_ptr<KvHeaderV3>& header);

// ---- USB bridges (FX3, FX20) and Cypress device listing ----

// Kind of an attached Cypress device in a boot or programming state.
enum class KvCypressDeviceType : int { None = 0, SD3Boot = 1, FX3BootLoader = 2, FX3Programmer = 3, FX20Programmer = 4 };

// Lists the attached SD3 boot loaders, FX3 boot loaders, FX3 flash programmers and FX20s in
// program mode (vendor 0x04B4) as camera records in USB list order; the number listed, or a
// negative libusb error. A record's productId tells the kind again (0x00E1: the FX20).
KAVELO_API int KvEnumerateCypressDevices(std::vector<cameraInfo>& devices);
// True with `type` set when the device is one of the four kinds; false with `type` None. The SD3
// strings decide first, then the FX20's product ID 0x00E1, then the FX3 strings or IDs.
KAVELO_API bool KvClassifyCypressDevice(uint16_t productId, const std::string& product, const std::string& manufacturer,
                             KvCypressDeviceType& type);
KAVELO_API std::string KvGetCypressDeviceTypeName(KvCypressDeviceType type);
// The product string, else the manufacturer string, else the type's name.
KAVELO_API std::string KvSelectCypressDeviceName(const std::string& product, const std::string& manufacturer,
                                      KvCypressDeviceType type);

// Programs the one FX3 boot device (or the one FX20 in program mode) whose location path is
// `location`, as KvEnumerateCypressDevices lists it in cameraInfo::locationPath; the other
// attached bridges are not touched. The image is judged first as KvCheckFirmwareImage judges it:
// one it refuses, or one for the other bridge, gives KV_UPGRADE_INVALID_FIRMWARE before any
// device is opened. The FX20 takes a combined image or Intel HEX firmware. A KV_UPGRADE_RESULT
// (or the FX3 download's own negative code); KV_UPGRADE_OTHER_ERROR, logged, when no such device
// is attached there.
KAVELO_API int KvUpgradeFX3FWAtLocation(const std::string& location, KV_FX3_FW_TARGET target, const std::string& path,
                                        std::function<void(int)> progress);
KAVELO_API int KvUpgradeFX20FWAtLocation(const std::string& location, const std::string& path,
                                         std::function<void(int)> progress);
// The same with the image's bytes (read once by the caller, for instance with
// KvReadImageFile, and judged with KvCheckFirmwareImageData): these bytes are judged as
// the path forms judge a file, and written; the path forms read their file once and do the same.
KAVELO_API int KvUpgradeFX3FWAtLocationFromData(const std::string& location, KV_FX3_FW_TARGET target,
                                                const std::vector<uint8_t>& image, std::function<void(int)> progress);
KAVELO_API int KvUpgradeFX20FWAtLocationFromData(const std::string& location, const std::vector<uint8_t>& image,
                                                 std::function<void(int)> progress);
// Programs every attached FX3 boot device with an FX3 boot image into RAM, I2C EEPROM or SPI flash;
// the file is read once, and every device gets those bytes.
KAVELO_API int KvUpgradeFX3FW(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress);
// The same as KvUpgradeFX3FW; the index is not used.
KAVELO_API int KvUpgradeFX3FWByIndex(int index, KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress);
// Programs the FX20 bridge and its FPGA from a combined image.
KAVELO_API int KvUpgradeFX20FW(std::string path, std::function<void(int)> progress);
// Chooses by content: a combined image or an Intel HEX file goes to the FX20, anything else to the
// FX3 with the given target. The file is read once: the bytes that told the kind are written.
KAVELO_API int KvUpgradeUSBFirmware(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress);
// Restarts the camera into its bridge's boot loader, finds the boot device at the camera's USB
// location and programs it.
KAVELO_API int KvUpgradeUSBFirmwareWithProgramMode(std::shared_ptr<KvCamera> camera, KV_FX3_FW_TARGET target, std::string path,
                                        std::function<void(int)> progress);
// The same with the FX3 image's bytes: these bytes are judged by the download and written.
KAVELO_API int KvUpgradeUSBFirmwareWithProgramModeFromData(std::shared_ptr<KvCamera> camera, KV_FX3_FW_TARGET target,
                                                           const std::vector<uint8_t>& image,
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
// The kind of MCU on a QAPU board. 0, or -1 with `type` KV_MCU_UNKNOWN (a null camera, or one
// without a board MCU).
KAVELO_API int KvGetMCUType(std::shared_ptr<KvCamera> camera, KV_MCU_TYPE& type);

// What a QAPU board's MCU runs, told from what it answers (reads, and the loaders' own harmless
// requests: the TI loader's ready register, the NXP loader's ping; the flash is never touched).
enum class KvMcuState {
    Running,        // its application, which names its firmware version
    TIBootLoader,   // the TI boot loader holds the MCU's address: a write did not end, or the
                    // flash holds no application; an MCU firmware write finishes it
    NXPBootLoader,  // the same with the NXP boot loader
    NoFirmware,     // the application answers, but its version reads 00.00.00.00 or FF.FF.FF.FF:
                    // its firmware was cut short; an MCU firmware write finishes it
    NoAnswer,       // nothing answers at the MCU's address
    Unknown         // not asked: what a failed query leaves (added last, so the numbers of the
                    // others stay as they were)
};
// 0 with `state` (and `type`, the MCU of the application or loader that answered, KV_MCU_OTHER
// when none did); -1 for a null camera or one without a board MCU, with `state`
// KvMcuState::Unknown and `type` KV_MCU_UNKNOWN.
KAVELO_API int KvGetMCUState(std::shared_ptr<KvCamera> camera, KvMcuState& state, KV_MCU_TYPE& type);
// Writes the product-information file into the MCU's product section.
KAVELO_API int KvFlashProductInfo(std::shared_ptr<KvCamera> camera, std::string path);
// Erases the whole MCU flash through its boot loader.
KAVELO_API int KvFlashEraseAllUnsecure(std::shared_ptr<KvCamera> camera);

// The same, with progress in percent up to 100 (`progress` may be empty).
KAVELO_API int KvFlashProductInfoWithProgress(std::shared_ptr<KvCamera> camera, const std::string& path,
                                              std::function<void(int)> progress);
KAVELO_API int KvFlashEraseAllUnsecureWithProgress(std::shared_ptr<KvCamera> camera, std::function<void(int)> progress);
// Product information from an image's bytes, judged as a file is: these bytes are written.
// KV_UPGRADE_INVALID_FIRMWARE (-2, with the reason logged) when the image is refused before
// anything reaches the board: built for another MCU, or without a product-information section.
KAVELO_API int KvFlashProductInfoFromData(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                                          std::function<void(int)> progress);

// Writes a firmware file into the camera board (a KV_UPGRADE_RESULT); progress gets percentages
// up to 100. The file is read once, under the bound of the board's upgrader, and those bytes are
// judged and written.
KAVELO_API int KvUpgradeSensorFW(std::shared_ptr<KvCamera> camera, std::string path, std::function<void(int)> progress);
// The same with the image's bytes (MCU firmware, or QAPO boot data): these bytes are judged as a
// file's are, and written. KV_UPGRADE_INVALID_FIRMWARE (-2) only for an image refused before
// anything reaches the board.
KAVELO_API int KvUpgradeSensorFWFromData(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                                         std::function<void(int)> progress);
// Compares the control and boot-data sections of an MCU firmware image with the flash of a QAPU
// board's MCU, writing nothing, under the camera's write lock: through the TI loader's CRC or the
// NXP loader's read-back. The board is left as it was found: a running board runs its application
// again, one found in its boot loader stays there. KV_UPGRADE_SUCCESS with `same` set; the
// image's refusal (KV_UPGRADE_INVALID_FIRMWARE, KV_UPGRADE_MCU_MISMATCH), KV_UPGRADE_WRITE_LOCKED,
// or the loader's failure otherwise (KV_UPGRADE_BSL_SWITCH_FAIL, KV_UPGRADE_INIT_FAIL,
// KV_UPGRADE_VERIFY_FAIL), `same` then untouched.
KAVELO_API int KvVerifySensorFWFromData(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                                        bool& same);
// The board's product name ("QAPO-AR0234", ...) and colour kind ("C" or "M").
KAVELO_API int KvCheckProduct(std::shared_ptr<KvCamera> camera, std::string& productName, std::string& colorType);

// Upgrades the MCU firmware of a QAPU board on I2C bus `bus` without discovery. The MCU's address
// comes from the kernel name of the sensor sub-device `subdevPath`, or from `slaveId` (0 to 255)
// when that path is empty. The board enters its boot loader through the sub-device's boot-loader
// control, or else through `hookCommand`, run by /bin/sh with I2C_BUS=<bus> in its environment.
// The firmware image's result (KV_UPGRADE_RESULT); -2 when the file cannot be opened, -1 for a
// sub-device, bus or address that does not fit. A bus fits when its node /dev/i2c-<bus> opens and
// its adapter does plain I2C transfers (an SMBus-only adapter cannot reach the board).
// Before the boot loader is entered, the image is judged against the board as
// KvCheckFirmwareImageForI2CBoard judges it: an image for another MCU gives KV_UPGRADE_MCU_MISMATCH,
// one for another sensor or no MCU image at all KV_UPGRADE_INVALID_FIRMWARE, both logged, with the
// board untouched. A board whose MCU does not answer (in its boot loader) is written as it is.
KAVELO_API int KvUpgradeSensorFWByI2C(uint8_t bus, const std::string& subdevPath, const std::string& firmwarePath,
                           std::function<void(int)> progress, const std::string& hookCommand, int slaveId);
// The same with the image's bytes: these bytes are judged and written (no file to open: the
// image's refusals give KV_UPGRADE_INVALID_FIRMWARE).
KAVELO_API int KvUpgradeSensorFWByI2CFromData(uint8_t bus, const std::string& subdevPath,
                                              const std::vector<uint8_t>& image, std::function<void(int)> progress,
                                              const std::string& hookCommand, int slaveId);
// The same comparison as KvVerifySensorFWFromData for the board KvUpgradeSensorFWByI2C reaches
// with the same `bus`, `subdevPath` and `slaveId` (its boot loader entered through the
// sub-device's control), under the bus's write lock.
KAVELO_API int KvVerifySensorFWByI2CFromData(uint8_t bus, const std::string& subdevPath, int slaveId,
                                             const std::vector<uint8_t>& image, bool& same);
// The MCU firmware version ("24.08.01.00") of the board KvUpgradeSensorFWByI2C reaches with the
// same `bus`, `subdevPath` and `slaveId`, read from its version register as
// KvGetQAPUFirmwareVersion reads a camera's: "00.00.00.00" when the MCU does not answer (a board
// in its boot loader). -1 for a sub-device, bus or address that does not fit (logged).
KAVELO_API int KvGetQAPUFirmwareVersionByI2C(uint8_t bus, const std::string& subdevPath, int slaveId,
                                             std::string& version);
// KvGetMCUState of the board KvUpgradeSensorFWByI2C reaches with the same arguments; -1 for a
// sub-device, bus or address that does not fit, or a board another program writes (logged), with
// `state` KvMcuState::Unknown and `type` KV_MCU_UNKNOWN.
KAVELO_API int KvGetMCUStateByI2C(uint8_t bus, const std::string& subdevPath, int slaveId, KvMcuState& state,
                                  KV_MCU_TYPE& type);

// ---- Offline image checks ----

enum class KvFirmwareImageKind : int {
    Unknown = 0,
    FX3 = 1,           // FX3 boot image
    FX20 = 2,          // FX20 combined image (firmware and FPGA bitstream) or Intel HEX firmware
    McuFirmware = 3,   // QAPU MCU firmware image (TI or NXP boot loader)
    QAPOBootData = 4,  // QAPO boot data
    ProductInfo = 5,   // product-information file for the MCU's product section
};

// What an image file is, and whether an upgrade would take it. The kind is told by content: the
// combined-image magic or a leading ':' (FX20), "CY" (FX3), a QAPU image head whose sections fit
// the file (MCU firmware; product information when it has no control or boot-data section but a
// product record), a version-2 or -3 boot-data header at the start (QAPO boot data).
//
// What each kind fills (fields not named stay empty, 0 or false):
// - FX3: writeSize = the image's bytes; checksumsHold = complete sections and a checksum word
//   that matches the data; destination "FX3 RAM, I2C EEPROM or SPI flash", or "FX3 RAM or SPI
//   flash (not the I2C EEPROM: ...)" when its control byte's EEPROM devices cannot hold it.
// - FX20 combined image: product = the device family the head names ("FX3G2"); fpgaPart =
//   "FPGA bitstream, N bytes" when it carries one; writeSize = bitstream and firmware bytes;
//   checksumsHold = head, image and section checksums all hold; destination "FX20 FPGA bitstream
//   flash and FX20 firmware RAM" (or either alone). Intel HEX firmware: the same without product
//   and fpgaPart, checksumsHold = every record's checksum holds.
// - McuFirmware: mcu "TI" or "NXP" (an image without a product record counts as TI); version =
//   the head's four bytes; product = the name in the boot-data header its boot data begin with;
//   writeSize = control and boot-data bytes; checksumsHold = that header's two sums hold (the
//   upgrade does not look at them); destination names the MCU and both flash addresses.
// - ProductInfo: mcu as above; version = the head's bytes unless all are 0; writeSize = the
//   product record's bytes; checksumsHold = true once read whole (the record has no checksum);
//   destination names the MCU's product-information section.
// - QAPOBootData: version = the sensor firmware version of its header ("24.07.01.00",
//   "01.02.03"); product = the header's product name; writeSize = the file's bytes;
//   checksumsHold = a version-3 header's two sums hold (a version-2 header has none: true); the
//   upgrade writes both sums anew after it stamps the sensor's ID, so they refuse nothing;
//   destination "QAPO boot-data EEPROM"; headerLayout = the header's layout version (2 or 3), which
//   a writer compares with the layout the EEPROM holds (KvGetHeaderVersion) before it writes.
struct KvFirmwareImageInfo {
    KvFirmwareImageKind kind = KvFirmwareImageKind::Unknown;
    std::string kindName;     // "FX3", "FX20", "MCU", "QAPO boot data", "product information"
    std::string mcu;          // MCU images: "TI" or "NXP"; empty otherwise or when the image does not say
    std::string version;      // "24.07.01.00"; empty when the image carries none
    std::string product;      // the product it is made for ("QAPO-AR0234"); empty when it names none
    std::string fpgaPart;     // FX20: the FPGA part of the image ("FPGA bitstream, 70000 bytes")
    uint64_t fileSize = 0;
    uint64_t writeSize = 0;   // the bytes an upgrade writes
    bool checksumsHold = false;
    std::string destination;  // where an upgrade writes it ("FX3 RAM, I2C EEPROM or SPI flash", ...)
    std::string problem;      // empty when an upgrade would take it; else why it would be refused
    int headerLayout = 0;     // QAPO boot data: the version of its boot-data header (2 or 3); else 0
};

// Judges an image file without opening any device, with the checks an upgrade makes before it
// erases anything. 0: an upgrade would take it. 1: read and recognised, but an upgrade would refuse
// it (`problem` says why). -1: unreadable, not a regular file (a directory, a FIFO, a device), or
// no image the library knows (`problem` says why). The file is read once, and each kind judged
// under its upgrade's bound.
KAVELO_API int KvCheckFirmwareImage(const std::string& path, KvFirmwareImageInfo& info);
// The same, and whether this camera would take it, reading only (its record, the MCU's type and
// sensor identity registers, the boot-data header in its EEPROM): an FX3 or FX20 image needs a
// USB camera on that bridge (FX20 cameras carry the product ID 0x00E1); MCU firmware a board whose
// MCU is of the image's kind and, when the MCU names a known sensor, the sensor (and colour, when
// the image names one) the image's product names; product information a board whose MCU is of
// its kind. A board whose boot loader holds its MCU (KvGetMCUState) is of that loader's kind, and
// its sensor is not read: the write finishes the one that did not end; QAPO boot data a QAPO USB camera whose EEPROM header, when it names one, names the
// same sensor. -1 also for a null camera or one not of the maker; writes nothing.
KAVELO_API int KvCheckFirmwareImageForCamera(std::shared_ptr<KvCamera> camera, const std::string& path,
                                             KvFirmwareImageInfo& info);
// The same two judgements of an image's bytes, exactly as of a file holding them (fileSize is the
// number of bytes). A program reads the file once (KvReadImageFile under KvLargestFirmwareImage()), judges those bytes,
// and hands the same bytes to a ...FromData upgrade: what was judged is what is written.
KAVELO_API int KvCheckFirmwareImageData(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info);
KAVELO_API int KvCheckFirmwareImageDataForCamera(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                                                 KvFirmwareImageInfo& info);
// The largest image any upgrade takes, in bytes: the bound under which a program reads an image
// file once, whole, with the base's reader (KvReadImageFile of kavelo-base/KvBaseFiles.h), as the
// checks and upgrades read it, before it judges and writes those bytes.
KAVELO_API uint64_t KvLargestFirmwareImage();

// The same for the MCU board of a MIPI camera on I2C bus `bus` without discovery, reached as
// KvUpgradeSensorFWByI2C reaches it (the address from the sub-device's kernel name, or `slaveId`
// when `subdevPath` is empty): the image must be MCU firmware, and the board's MCU type and sensor
// must fit it as for KvCheckFirmwareImageForCamera. Reads the MCU's type and sensor identity
// registers only; never enters the boot loader. 0: the board takes it; 1: refused (`problem` says
// why); -1: unreadable image, or a sub-device, bus or address that does not fit (logged).
KAVELO_API int KvCheckFirmwareImageForI2CBoard(uint8_t bus, const std::string& subdevPath, int slaveId,
                                               const std::string& path, KvFirmwareImageInfo& info);
// The same of an image's bytes, for a program that reads the file once and writes the same bytes
// with KvUpgradeSensorFWByI2CFromData.
KAVELO_API int KvCheckFirmwareImageDataForI2CBoard(uint8_t bus, const std::string& subdevPath, int slaveId,
                                                   const std::vector<uint8_t>& image, KvFirmwareImageInfo& info);

// ---- One writer per camera ----

// Every firmware, boot-data, product-information, erase and intrinsics write of the library holds
// a write lock while it writes, so that two programs never write one camera at once, and a camera
// that another program uses is not written. A program that asks, checks and writes in steps takes
// the lock first and keeps the returned holder: the library's own writes and its own use of the
// camera in the same process then go through. The lock goes when the last copy of the holder
// goes, or with the process however it ends.
//
// While a program has a maker camera open (KvOpen until KvClose), it holds a shared hold of the
// same lock, and of its bridge kind's lock for a USB camera: a write from another program is
// refused then, naming it ("pykaveloctl (pid 77)"), and while another program writes, KvOpen is
// refused at once, logging the writer, and so every use that needs an open camera. Listing the
// cameras takes no hold. A write also looks in /proc for other processes that hold the camera's
// device nodes open without the library (v4l2-ctl, a capture pipeline) and is refused naming them.
//
// When another process holds the lock, these return null with `holder` (or `refusal.holder`)
// naming it ("kavelo (pid 1234)", with ", user NAME" for a process of another user) and log the
// refusal at info level; a write function refused inside the library fails at once
// (KV_UPGRADE_WRITE_LOCKED, or -1 for the non-upgrade writes) and logs it as an error.
// The locks are flocks on lock files in /run/kavelo, a folder only root (and the group it
// belongs to, when it is made group-writable, as the package's tmpfiles.d entry makes it for group
// plugdev) may write: root makes it 0755 on first use, and the
// library uses no folder that is a link, not owned by root, or writable by others. A write whose
// lock cannot be had there is refused with the reason logged.
enum class KvBridgeKind : int { FX3 = 0, FX20 = 1 };
// Why a write lock was refused.
struct KvWriteLockRefusal {
    bool inUse = false;  // false: another process is writing it; true: other processes use it
    std::string holder;  // the process or processes: "kavelo (pid 1234)", "a (pid 5), b (pid 9, user nobody)"
    // The device nodes they hold open when they use it without the library ("/dev/v4l-subdev0",
    // "/dev/i2c-4, /dev/v4l-subdev0"); empty when they hold the lock.
    std::string node;
    // Set when no process holds it but the lock could not be had ("/run/kavelo does not exist
    // (root makes it)"); `holder` is then "an unknown process".
    std::string problem;
};
// The camera's own lock: its MCU, boot data, product information and intrinsics. A USB camera
// locks the USB interface its video node hangs below; a MIPI camera locks its I2C bus (as
// KvLockI2CBoardForWrite does for that bus). KvUpgradeSensorFW, KvFlashProductInfo,
// KvFlashEraseAllUnsecure, the intrinsics writes and KvUpgradeUSBFirmwareWithProgramMode take it.
KAVELO_API std::shared_ptr<void> KvLockCameraForWrite(std::shared_ptr<KvCamera> camera, std::string& holder);
KAVELO_API std::shared_ptr<void> KvLockCameraForWrite(std::shared_ptr<KvCamera> camera, KvWriteLockRefusal& refusal);
// The whole machine's lock of one bridge kind: the bridge roads, where a camera leaves in program
// mode and comes back as another device, and KvUpgradeFX3FW programs every FX3 boot device
// attached. The FX3 and FX20 upgrades take it; KvUpgradeUSBFirmwareWithProgramMode takes the FX3
// one beside the camera's lock. Every open USB camera of the maker on that bridge kind holds it
// shared.
KAVELO_API std::shared_ptr<void> KvLockBridgesForWrite(KvBridgeKind kind, std::string& holder);
KAVELO_API std::shared_ptr<void> KvLockBridgesForWrite(KvBridgeKind kind, KvWriteLockRefusal& refusal);
// The same for a write of the one bridge at `location` (a location path as KvEnumerateCypressDevices
// gives it): refused too while another process holds that device's USB node (/dev/bus/usb/BBB/DDD)
// open. KvUpgradeFX3FWAtLocation and KvUpgradeFX20FWAtLocation take it.
KAVELO_API std::shared_ptr<void> KvLockBridgeForWrite(KvBridgeKind kind, const std::string& location,
                                                      KvWriteLockRefusal& refusal);
// The lock of a MIPI board's MCU reached over I2C without discovery (KvUpgradeSensorFWByI2C): the
// whole bus, which a camera discovered on it locks too. Refused too while another process holds
// the bus's node or the sub-device `subdevPath` (when given) open.
KAVELO_API std::shared_ptr<void> KvLockI2CBoardForWrite(uint8_t bus, const std::string& subdevPath,
                                                        std::string& holder);
KAVELO_API std::shared_ptr<void> KvLockI2CBoardForWrite(uint8_t bus, const std::string& subdevPath,
                                                        KvWriteLockRefusal& refusal);
// Whether another process is writing the camera (or, for a USB camera, its bridge kind) now:
// 1 with `writer` naming it, 0 when none is, -1 for a null camera. Takes nothing and logs nothing.
KAVELO_API int KvGetCameraWriter(std::shared_ptr<KvCamera> camera, std::string& writer);
