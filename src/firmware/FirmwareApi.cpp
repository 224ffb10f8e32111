// The firmware family of the public interface.
#include "KvFirmwareApi.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <exception>

#include "KvDeviceApi.h"
#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "firmware/GuardedCall.h"
#include "firmware/KvFirmwareImageCheck.h"
#include "firmware/KvMcuRecoveryProbe.h"
#include "firmware/KvFX20FirmwareUpgrade.h"
#include "firmware/KvFX3FirmwareUpgradeLinux.h"
#include "firmware/KvFirmwareImageFile.h"
#include "firmware/LockedWrite.h"
#include "firmware/KvBootDataHeaderFile.h"
#include "firmware/KvQAPUFirmwareUpgrade.h"
#include "firmware/KvQAPUI2CUpgradeCamera.h"
#include "firmware/KvWriteLock.h"
#include "firmware/LittleEndian.h"
#include "firmware/ParseSubdevBusAndSlave.h"
#include "base/KvInputFile.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"
#include "io/I2cBusCheck.h"
#include "io/MIPICameraControl.h"
#include "kavelo-base/KvBaseCameraFamily.h"
#include "foundation/KvPublicCall.h"

// ---- Boot-data headers and sensor firmware version ----

namespace {

// Reads the camera's header of the given layout and, on success, puts its version text in place.
template <class Header, class Reader>
int ReadSensorVersion(const std::shared_ptr<KvCamera>& camera, Reader reader, std::string& version)
{
    // A fresh header is made on every call, so the reader always gets a non-null pointer to fill.
    // The version text is written only when the reader succeeds. On failure the caller's string is
    // left as it was.
    auto header = std::make_unique<Header>();
    // Any nonzero result from the reader counts as failure, including a positive one, and becomes
    // -1.
    if (reader(camera, header) != 0)
        return -1;
    version = KvBootDataHeaderFile::VersionText(*header);
    return 0;
}

}  // namespace

// On success the result is the header version byte itself, so 2 or 3 selects a layout in
// KvGetSensorFirmwareVersion; -1 means no maker camera or a failed read.
int KvGetHeaderVersion(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetHeaderVersion");
    if (!maker)
        return call.Result(-1);
    // The version is read as uint8_t, so a successful result lies in 0..255 and can never be
    // mistaken for the -1 failure value.
    uint8_t version = 0;
    if (maker->GetHeaderVersion(version) < 0)
        return call.Result(-1);
    return call.Result(version);
}

int KvReadSensorFuseId(std::shared_ptr<KvCamera> camera, std::string& id)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvReadSensorFuseId");
    if (!maker)
        return call.Result(-1);
    // -1 is the result Guarded falls back on; otherwise the sensor's own result passes through,
    // with the fuse ID written into `id`.
    return call.Result(Guarded("KvReadSensorFuseId", -1, [&] { return maker->GetAP1302Sensor().ReadSensorUniqueID(id); }));
}

int KvGetBootdataHeaderV2(std::shared_ptr<KvCamera> camera, std::unique_ptr<KvHeaderV2>& header)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetBootdataHeaderV2");
    if (!maker)
        return call.Result(-1);
    // A header the caller already owns is reused and filled in place; only an empty pointer gets a
    // new one. The V3 variant below follows the same rule.
    if (!header)
        header = std::make_unique<KvHeaderV2>();
    return call.Result(maker->GetBootdataHeaderV2(header));
}

int KvGetBootdataHeaderV3(std::shared_ptr<KvCamera> camera, std::unique_ptr<KvHeaderV3>& header)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetBootdataHeaderV3");
    if (!maker)
        return call.Result(-1);
    if (!header)
        header = std::make_unique<KvHeaderV3>();
    return call.Result(maker->GetBootdataHeaderV3(header));
}

int KvGetSensorFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version)
{
    KvPublicCall call;
    if (!camera)
        return call.Result(LogInvalidCamera("KvGetSensorFirmwareVersion"));
    // Example: a header version of 3 reads the V3 layout, and 2 reads V2. Any other non-negative
    // version, such as 1 or 4, returns 0 and leaves `version` untouched, so success does not
    // promise a version text.
    const int headerVersion = KvGetHeaderVersion(camera);
    if (headerVersion < 0)
        return call.Result(-1);
    if (headerVersion == 2)
        return call.Result(ReadSensorVersion<KvHeaderV2>(camera, KvGetBootdataHeaderV2, version));
    if (headerVersion == 3)
        return call.Result(ReadSensorVersion<KvHeaderV3>(camera, KvGetBootdataHeaderV3, version));
    return call.Result(0);
}

// Reads the header straight from an image file; no camera or lock is involved.
int KvGetBootdataHeaderV2FromFile(std::string path, std::unique_ptr<KvHeaderV2>& header)
{
    KvPublicCall call;
    return call.Result(KvBootDataHeaderFile::ReadV2(path, header));
}

int KvGetBootdataHeaderV3FromFile(std::string path, std::unique_ptr<KvHeaderV3>& header)
{
    KvPublicCall call;
    return call.Result(KvBootDataHeaderFile::ReadV3(path, header));
}

// ---- USB bridges (FX3, FX20) and Cypress device listing ----

namespace {

// Compared with the first four bytes of an image read little-endian; a match selects the FX20
// combined-image path whatever target was asked for.
constexpr uint32_t kCombinedImageMagic = 0x46583230;
// 500000 µs is the 500 ms named in the retry warning. The same wait is used after the switch and
// after each failed lookup.
constexpr uint32_t kProgramModeWaitUs = 500000;
constexpr int kProgramModeRetries = 3;

// A boot device's location matches a camera's when it is the camera's location or a folder above it.
bool LocationMatches(const std::string& deviceLocation, const std::string& cameraLocation)
{
    // An empty device location is refused because it would be a prefix of every path. Example:
    // "/x/1-1" matches "/x/1-1/1-1:1.0", since the next character is '/', but not "/x/1-12", since
    // the next character is '2'.
    if (deviceLocation.empty() || cameraLocation.compare(0, deviceLocation.size(), deviceLocation) != 0)
        return false;
    return cameraLocation.size() == deviceLocation.size() || cameraLocation[deviceLocation.size()] == '/';
}

// The USB port text at the end of a location path ("/sys/devices/.../usb1/1-1/1-1.4" gives "1-1.4").
std::string PortOfLocation(const std::string& location)
{
    // A path without a slash is returned whole. A path ending in '/' gives an empty port.
    const auto slash = location.rfind('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

// Declared ahead because KvUpgradeUSBFirmware, defined before the body, calls it.
int DispatchUsbFirmware(KV_FX3_FW_TARGET target, const std::string& path, const std::function<void(int)>& progress);

// The location path of the first listed boot device at the camera's location; empty when none.
std::string FindBootDevice(const std::string& cameraLocation)
{
    // Only the second member of each pair, the location path, is used. The first match in
    // discovery order wins, so two boot devices under one camera location resolve to whichever is
    // listed first.
    std::vector<std::pair<std::string, std::string>> devices;
    KvDiscoverFX3Devices(devices);
    for (const auto& device : devices) {
        KvLogger::debug("Found FX3 location path: {}", device.second);
        if (LocationMatches(device.second, cameraLocation))
            return device.second;
    }
    return {};
}

}  // namespace

// Guarded wraps the bridge lock, and the upgrade object is built only once the FX3 bridge lock is
// held. No port restriction is set here, unlike the program-mode path.
int KvUpgradeFX3FW(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeFX3FW", -1, [&] {
        return WhileBridgesLocked(KvBridgeKind::FX3, "KvUpgradeFX3FW", [&] {
            KvFX3FirmwareUpgradeLinux upgrade;
            return upgrade.StartFX3FWUpgrade(target, path, progress);
        });
    }));
}

int KvUpgradeFX3FWByIndex(int index, KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(KvUpgradeFX3FW(target, std::move(path), std::move(progress)));
}

// Same nesting as the FX3 call: Guarded, then the FX20 bridge lock, then the upgrade from the
// path.
int KvUpgradeFX20FW(std::string path, std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeFX20FW", -1, [&] {
        return WhileBridgesLocked(KvBridgeKind::FX20, "KvUpgradeFX20FW", [&] {
            KvFX20FirmwareUpgrade upgrade;
            return upgrade.StartFX20FWUpgrade(path, progress);
        });
    }));
}

// Chooses FX20 or FX3 by the file's contents rather than by `target`; see DispatchUsbFirmware.
int KvUpgradeUSBFirmware(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeUSBFirmware", -1, [&] { return DispatchUsbFirmware(target, path, progress); }));
}

namespace {

int DispatchUsbFirmware(KV_FX3_FW_TARGET target, const std::string& path, const std::function<void(int)>& progress)
{
    KvInputFile file;
    if (!file.Open(path)) {
        KvLogger::error("[{}][{}] Failed to open firmware file: {}", "KvUpgradeUSBFirmware", __LINE__, path);
        return -1;
    }
    // Read once, here, no further than one byte past the largest image (a device such as
    // /dev/zero never ends), or past a regular file's size: the kind is told by these bytes, and
    // these bytes are written.
    const uint64_t largest = KvFirmwareImageFile::LargestImage();
    // Example: a 1000-byte regular file gets a 1001-byte buffer. If it grew before the read, 1001
    // bytes come back and the read is refused, since 1001 > 1000. A pipe or an oversized file gets
    // largest+1 bytes, and filling all of them shows the source is longer than any image.
    struct stat status {};
    // The comparison is strict, but a file exactly `largest` bytes long gets the same largest+1
    // buffer through the other branch.
    const bool sized = file.Status(status) && S_ISREG(status.st_mode) && static_cast<uint64_t>(status.st_size) < largest;
    std::vector<uint8_t> image(static_cast<std::size_t>(sized ? static_cast<uint64_t>(status.st_size) : largest) + 1);
    // The buffer is shrunk to the count actually read, so later size checks see real data only.
    image.resize(file.Read(image.data(), image.size()));
    if (file.Failed() || (sized && image.size() > static_cast<std::size_t>(status.st_size))) {
        KvLogger::error("[{}][{}] Failed to read firmware file: {}", "KvUpgradeUSBFirmware", __LINE__, path);
        return -1;
    }
    // Fewer than four bytes gives magic 0, which can never equal the combined-image constant.
    // Order matters: the magic test runs before the ':' test, and everything else, including an
    // empty file, goes to the FX3 path.
    const bool whole = image.size() >= 4;
    const uint32_t magic = whole ? ReadLittleEndian32(image.data()) : 0;
    if (magic == kCombinedImageMagic) {
        KvLogger::info("[{}][{}] Detected FX20 combined image format (Magic: 0x{:08X})", "KvUpgradeUSBFirmware",
                       __LINE__, magic);
        KvLogger::info("[{}][{}] Using FX20 upgrade path (target parameter ignored)", "KvUpgradeUSBFirmware",
                       __LINE__);
        // The bytes already read are handed over, so the file is not opened a second time. Each
        // branch names its lock differently: "KvUpgradeFX20FW" here, "KvUpgradeUSBFirmware" for
        // Intel HEX and "KvUpgradeFX3FW" for FX3.
        return WhileBridgesLocked(KvBridgeKind::FX20, "KvUpgradeFX20FW", [&] {
            KvFX20FirmwareUpgrade upgrade;
            return upgrade.StartFX20FWUpgradeFromData(image, progress, path);
        });
    }
    // A file shorter than the magic is never taken for Intel HEX.
    if (whole && image[0] == ':') {
        KvLogger::info("[{}][{}] Detected Intel HEX format (FX20 firmware)", "KvUpgradeUSBFirmware", __LINE__);
        KvLogger::info("[{}][{}] Using FX20 upgrade path (target parameter ignored)", "KvUpgradeUSBFirmware",
                       __LINE__);
        return WhileBridgesLocked(KvBridgeKind::FX20, "KvUpgradeUSBFirmware", [&] {
            KvFX20FirmwareUpgrade upgrade;
            return upgrade.StartFX20OnlyUpgradeFromData(image, progress, true, path);
        });
    }
    KvLogger::info("[{}][{}] Using FX3 upgrade path", "KvUpgradeUSBFirmware", __LINE__);
    return WhileBridgesLocked(KvBridgeKind::FX3, "KvUpgradeFX3FW", [&] {
        KvFX3FirmwareUpgradeLinux upgrade;
        // Only the FX3 branch passes `target` on; both FX20 branches drop it, as their log lines
        // say.
        return upgrade.StartFX3FWUpgradeFromData(target, image, progress, path);
    });
}

}  // namespace

namespace {

// Switches the camera into program mode and hands the boot device found at its location to
// `program`, under `kFunction`'s name.
template <class Program>
int UpgradeWithProgramMode(const char* kFunction, const std::shared_ptr<KvCamera>& camera, Program&& program)
{
    if (!camera)
        return LogInvalidCamera(kFunction);
    // Copied before the switch and used afterwards to find the boot device that replaces the
    // camera on the bus.
    const std::string location = camera->GetCameraInfo().locationPath;
    if (location.empty()) {
        KvLogger::error("[{}][{}] Camera location path is empty", kFunction, __LINE__);
        return -1;
    }
    // The camera's lock, and the bridges' lock across the switch: in program mode the camera is
    // another USB device.
    KvWriteLockRefusal refusal;
    // Locks are taken in order: camera, then bridge at the camera's USB node, then the mode
    // switch. A refusal of either lock returns KV_UPGRADE_WRITE_LOCKED before the camera is
    // touched, and `refusal` is filled by whichever lock refused.
    const auto cameraLock = KvWriteLock::ForCamera(camera->GetCameraInfo(), kFunction, refusal);
    if (!cameraLock)
        return static_cast<int>(KV_UPGRADE_WRITE_LOCKED);
    // The camera's USB device is the bridge the switch restarts: no other program may hold its node.
    const auto bridgeLock =
        KvWriteLock::ForBridgeAt(KvBridgeKind::FX3, KvWriteLock::UsbNodeOf(location), kFunction, refusal);
    if (!bridgeLock)
        return static_cast<int>(KV_UPGRADE_WRITE_LOCKED);
    // Goes through the public KvGotoUSBProgramMode, so only UVC cameras can be switched.
    if (KvGotoUSBProgramMode(camera) != 0) {
        KvLogger::error("[{}][{}] Failed to switch camera to USB program mode", kFunction, __LINE__);
        return -1;
    }
    // Trace: wait, then lookup 1; on a miss, warn "1/3" and wait, then lookup 2; "2/3", wait,
    // lookup 3; "3/3", wait, give up. That is three lookups and about 2 s of waiting, with the
    // final wait followed by no lookup.
    KvSleepMicroseconds(kProgramModeWaitUs);
    for (int retry = 0;;) {
        const std::string device = FindBootDevice(location);
        if (!device.empty()) {
            // The boot loader is another USB device, with a node of its own.
            if (!KvWriteLock::ForBridgeAt(KvBridgeKind::FX3, KvWriteLock::UsbNodeOf(device), kFunction, refusal))
                return static_cast<int>(KV_UPGRADE_WRITE_LOCKED);
            // The boot device's port, e.g. "1-1.4", is handed to the upgrade so it is confined to
            // the device found at this camera's location.
            KvFX3FirmwareUpgradeLinux upgrade;
            upgrade.RestrictToPort(PortOfLocation(device));
            // Runs while the camera lock and the first bridge lock are still in scope; both are
            // released when this function returns.
            return program(upgrade);
        }
        ++retry;
        KvLogger::warn("Retry {}/3 to discover FX3 device location, waiting 500ms...", retry);
        KvSleepMicroseconds(kProgramModeWaitUs);
        if (retry >= kProgramModeRetries) {
            KvLogger::error("[{}][{}] FX3 device not found for location path: {}", kFunction, __LINE__, location);
            return -1;
        }
    }
}

}  // namespace

int KvUpgradeUSBFirmwareWithProgramMode(std::shared_ptr<KvCamera> camera, KV_FX3_FW_TARGET target, std::string path,
                                        std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeUSBFirmwareWithProgramMode", -1, [&] {
        return UpgradeWithProgramMode("KvUpgradeUSBFirmwareWithProgramMode", camera,
                                      [&](KvFX3FirmwareUpgradeLinux& upgrade) {
                                          return upgrade.StartFX3FWUpgrade(target, path, progress);
                                      });
    }));
}

// "the image given" stands where a file path would name the source in the upgrade's messages.
int KvUpgradeUSBFirmwareWithProgramModeFromData(std::shared_ptr<KvCamera> camera, KV_FX3_FW_TARGET target,
                                                const std::vector<uint8_t>& image, std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeUSBFirmwareWithProgramModeFromData", -1, [&] {
        const auto program = [&](KvFX3FirmwareUpgradeLinux& upgrade) {
            return upgrade.StartFX3FWUpgradeFromData(target, image, progress, "the image given");
        };
        return UpgradeWithProgramMode("KvUpgradeUSBFirmwareWithProgramModeFromData", camera, program);
    }));
}

// Only a KvKaveloUVCCamera can enter its boot loader; any other camera gets -1 from
// RequireCameraAs.
int KvGotoUSBProgramMode(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    auto uvc = RequireCameraAs<KvKaveloUVCCamera>(camera, "KvGotoUSBProgramMode");
    if (!uvc)
        return call.Result(-1);
    return call.Result(uvc->EnterBootloaderMode());
}

// Logs the deprecation on every call, then gives back KvGotoUSBProgramMode's result unchanged.
int KvGotoFX3ProgramMode(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    KvLogger::warn("[{}][{}] KvGotoFX3ProgramMode is deprecated, use KvGotoUSBProgramMode instead",
                   "KvGotoFX3ProgramMode", __LINE__);
    return call.Result(KvGotoUSBProgramMode(std::move(camera)));
}

int KvGetUSBFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version)
{
    KvPublicCall call;
    auto uvc = RequireCameraAs<KvKaveloUVCCamera>(camera, "KvGetUSBFirmwareVersion");
    if (!uvc)
        return call.Result(-1);
    return call.Result(uvc->GetUSBFirmwareVersion(version));
}

// ---- MCU and ISP firmware of the camera boards ----

int KvGetQAPUFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version)
{
    // No Guarded wrapper and no lock here; a camera that is not a maker camera simply gives -1.
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetQAPUFirmwareVersion");
    return call.Result(maker ? maker->GetQAPUFirmwareVersion(version) : -1);
}

int KvGetMCUType(std::shared_ptr<KvCamera> camera, KV_MCU_TYPE& type)
{
    KvPublicCall call;
    // Reset first, so the caller sees KV_MCU_UNKNOWN on every failure path. The local `read` keeps
    // a failed GetMCUType from writing a partial value into `type`.
    type = KV_MCU_UNKNOWN;
    auto maker = RequireMakerCamera(camera, "KvGetMCUType");
    if (!maker)
        return call.Result(-1);
    KV_MCU_TYPE read = KV_MCU_UNKNOWN;
    if (maker->GetMCUType(read) != 0)
        return call.Result(-1);
    type = read;
    return call.Result(0);
}

int KvGetMCUState(std::shared_ptr<KvCamera> camera, KvMcuState& state, KV_MCU_TYPE& type)
{
    KvPublicCall call;
    // Both outputs are reset before Guarded runs, so a camera without an MCU, or a fallback,
    // leaves them Unknown.
    state = KvMcuState::Unknown;
    type = KV_MCU_UNKNOWN;
    return call.Result(Guarded("KvGetMCUState", -1, [&] {
        auto maker = RequireMakerCamera(camera, "KvGetMCUState");
        if (!maker)
            return -1;
        const auto product = maker->GetCameraInfo().productType;
        if (!kvbase::CameraFamily::HasMcu(product)) {
            KvLogger::error("[{}][{}] {} has no board MCU", "KvGetMCUState", __LINE__,
                            maker->GetCameraInfo().productName);
            return -1;
        }
        // A successful probe always returns 0: the outcome, including an unknown state, is carried
        // by `state` and `type`.
        state = KvMcuRecoveryProbe(maker.get()).State(type);
        return 0;
    }));
}

int KvFlashProductInfo(std::shared_ptr<KvCamera> camera, std::string path)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvFlashProductInfo");
    if (!maker)
        return call.Result(-1);
    // Note the third argument: the flash calls pass -1 where KvUpgradeSensorFW passes
    // KV_UPGRADE_WRITE_LOCKED.
    return call.Result(WhileCameraLocked(*maker, "KvFlashProductInfo", -1, [&] { return maker->FlashProductInfo(path); }));
}

int KvFlashEraseAllUnsecure(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvFlashEraseAllUnsecure");
    if (!maker)
        return call.Result(-1);
    return call.Result(WhileCameraLocked(*maker, "KvFlashEraseAllUnsecure", -1, [&] { return maker->FlashEraseAllUnsecure(); }));
}

int KvUpgradeSensorFW(std::shared_ptr<KvCamera> camera, std::string path, std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeSensorFW", -1, [&] {
        auto maker = RequireMakerCamera(camera, "KvUpgradeSensorFW");
        if (!maker)
            return -1;
        // Moving the by-value parameters is fine because nothing uses `path` or `progress` after
        // this call.
        return WhileCameraLocked(*maker, "KvUpgradeSensorFW", KV_UPGRADE_WRITE_LOCKED,
                                 [&] { return maker->UpgradeSensorFW(std::move(path), std::move(progress)); });
    }));
}

int KvCheckProduct(std::shared_ptr<KvCamera> camera, std::string& productName, std::string& colorType)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvCheckProduct");
    if (!maker)
        return call.Result(-1);
    // Checks product name and color type without any lock or Guarded wrapper.
    KvLogger::info("[{}][{}] Start check produce name and color type", "KvCheckProduct", __LINE__);
    return call.Result(maker->CheckProduct(productName, colorType));
}

namespace {

// The MCU's address for a headless upgrade, from the sub-device's name or the caller's slave ID.
int ResolveHeadlessAddress(uint8_t bus, const std::string& subdevPath, int slaveId, uint8_t& address)
{
    // Without a sub-device the caller's slaveId is the address. For example, 0x3c gives 0x3c,
    // while -1 or 256 is refused. With a sub-device, slaveId is ignored and the bus parsed from
    // the name must equal `bus`.
    if (subdevPath.empty()) {
        if (slaveId < 0 || slaveId > 255) {
            KvLogger::error("[{}][{}] subdev path is empty, valid slaveId (0-255) is required for direct I2C upgrade.",
                            "KvUpgradeSensorFWByI2C", __LINE__);
            return -1;
        }
        address = static_cast<uint8_t>(slaveId);
        return 0;
    }
    int parsedBus = 0;
    int parsedSlave = 0;
    if (ParseSubdevBusAndSlave(subdevPath, parsedBus, parsedSlave) != 0)
        return -1;
    if (parsedBus != bus) {
        KvLogger::error("[{}][{}] i2c bus mismatch. input bus: {}, parsed from subdev {}: {}", "KvUpgradeSensorFWByI2C",
                        __LINE__, bus, subdevPath, parsedBus);
        return -1;
    }
    address = static_cast<uint8_t>(parsedSlave);
    return 0;
}

// Describes a board that has no video node: "/dev/null" stands as its video node, and bus 3 gives
// the node "/dev/i2c-3".
cameraInfo HeadlessRecord(uint8_t bus, const std::string& subdevPath, uint8_t address)
{
    cameraInfo info;
    info.interfaceType = INTERFACE_MIPI_CSI2;
    info.productType = KVCAM_PRODUCT_TYPE_QAPU;
    info.videoNode = "/dev/null";
    info.productName = "QAPU-HEADLESS-I2C";
    info.i2cBus = bus;
    info.i2cNode = "/dev/i2c-" + std::to_string(bus);
    info.i2cAddress = address;
    info.subdevNode = subdevPath;
    return info;
}

}  // namespace

namespace {

// Each name serves both as Guarded's label and as the function shown in log lines.
constexpr const char* kCheckI2CBoard = "KvCheckFirmwareImageForI2CBoard";
constexpr const char* kCheckDataI2CBoard = "KvCheckFirmwareImageDataForI2CBoard";
constexpr const char* kVersionByI2C = "KvGetQAPUFirmwareVersionByI2C";

// The camera object of the board a headless call reaches, with its channel; null when the
// sub-device, bus or address does not fit (logged).
std::unique_ptr<KvQAPUI2CUpgradeCamera> HeadlessBoard(uint8_t bus, const std::string& subdevPath, int slaveId,
                                                      const std::string& hookCommand, uint8_t& address)
{
    if (ResolveHeadlessAddress(bus, subdevPath, slaveId, address) != 0)
        return nullptr;
    const cameraInfo info = HeadlessRecord(bus, subdevPath, address);
    auto camera = std::make_unique<KvQAPUI2CUpgradeCamera>(info, address, hookCommand);
    // The control channel is built from the same record, so it uses the record's bus node and
    // address.
    camera->SetControl(std::make_shared<MIPICameraControl>(info));
    return camera;
}

// Whether the bus of a headless call can carry its transfers, asked before the board is: a bus
// without a node, or whose adapter does SMBus only, would read as a board whose MCU does not
// answer. Logs why not as `who`.
bool BusCarriesTransfers(uint8_t bus, const char* who)
{
    // TakesTransfers fills `problem` only when it refuses; that text is what gets logged.
    std::string problem;
    if (I2cBusCheck::TakesTransfers("/dev/i2c-" + std::to_string(bus), problem))
        return true;
    KvLogger::error("[{}][{}] The board on I2C bus {} cannot be reached: {}", who, __LINE__, bus, problem);
    return false;
}

// The upgrade's judgement of the image taken for the board, before its boot loader: the result to
// give up with, or KV_UPGRADE_SUCCESS to go on.
int JudgeForBoard(KvQAPUI2CUpgradeCamera& camera, const std::vector<uint8_t>& image)
{
    KvFirmwareImageInfo info;
    // Anything other than kTaken is refused. `info` carries the kind and the reason.
    if (KvFirmwareImageCheck::CheckDataForMcuBoard(camera, image, info) == KvFirmwareImageCheck::kTaken)
        return KV_UPGRADE_SUCCESS;
    KvLogger::error("[{}][{}] Firmware refused for the board on I2C bus {}: {}", "KvUpgradeSensorFWByI2C", __LINE__,
                    camera.GetCameraInfo().i2cBus, info.problem);
    // An MCU mismatch is recognised by the checker's wording. If that message text changes, the
    // case falls back to KV_UPGRADE_INVALID_FIRMWARE.
    const bool otherMcu = info.kind == KvFirmwareImageKind::McuFirmware &&
                          info.problem.find("the image's MCU is") != std::string::npos;
    return otherMcu ? KV_UPGRADE_MCU_MISMATCH : KV_UPGRADE_INVALID_FIRMWARE;
}

// Upgrades the board's MCU with what `upgrade` hands the upgrader (the open file or the bytes);
// the upgrader judges the image it took against the board before the boot loader.
template <class Upgrade>
int UpgradeByI2C(uint8_t bus, const std::string& subdevPath, const std::string& hookCommand, int slaveId,
                 Upgrade&& upgrade)
{
    uint8_t address = 0;
    // Resolving before taking the lock lets bad sub-device or slave input fail without claiming
    // the bus.
    if (ResolveHeadlessAddress(bus, subdevPath, slaveId, address) != 0)
        return KV_UPGRADE_OTHER_ERROR;
    KvWriteLockRefusal refusal;
    const auto lock = KvWriteLock::ForI2CBus(bus, subdevPath, "KvUpgradeSensorFWByI2C", refusal);
    if (!lock)
        return KV_UPGRADE_WRITE_LOCKED;

    // Resolves the address again from the same inputs, so it ends with the same value as above.
    const auto camera = HeadlessBoard(bus, subdevPath, slaveId, hookCommand, address);
    if (!camera)
        return KV_UPGRADE_OTHER_ERROR;
    KvQAPUFirmwareUpgrade upgrader(camera.get(), address);
    // The lambda holds `camera` by reference and `bus` by value. The upgrader runs it on the image
    // it took, checking the bus first and then the image, before entering the boot loader.
    upgrader.SetBoardCheck([&camera, bus](const std::vector<uint8_t>& image) {
        if (!BusCarriesTransfers(bus, "KvUpgradeSensorFWByI2C"))
            return static_cast<int>(KV_UPGRADE_OTHER_ERROR);
        return JudgeForBoard(*camera, image);
    });
    // The bus write lock stays held until the upgrade returns.
    return upgrade(upgrader);
}

// Runs `read` on the board a headless call reaches, holding the bus as a user of the board does,
// so that it never meets another program's write of that board; -1 when the board cannot be
// reached or another program writes it (logged).
template <class Read>
int ReadHeadlessBoard(const char* who, uint8_t bus, const std::string& subdevPath, int slaveId, Read&& read)
{
    uint8_t address = 0;
    // The board record is built first because the use-hold below is keyed on its camera info;
    // headless reads pass no hook command.
    const auto camera = HeadlessBoard(bus, subdevPath, slaveId, "", address);
    if (!camera)
        return -1;
    KvWriteLockRefusal refusal;
    const auto hold = KvWriteLock::ForCameraUse(camera->GetCameraInfo(), refusal);
    if (!hold) {
        KvLogger::error("[{}][{}] The board on I2C bus {} is being written by {}", who, __LINE__, bus,
                        refusal.holder);
        return -1;
    }
    // Checked only after the hold, so a board being written by another program is reported as that
    // rather than as a bus fault.
    if (!BusCarriesTransfers(bus, who))
        return -1;
    return read(*camera, address);
}

// An image judged for the board a headless call reaches, by `judge`; the board unreachable is
// said in `problem` too.
template <class Judge>
int CheckForI2CBoard(const char* who, uint8_t bus, const std::string& subdevPath, int slaveId,
                     KvFirmwareImageInfo& info, Judge&& judge)
{
    return Guarded(who, KvFirmwareImageCheck::kUnknown, [&] {
        // Cleared on every call so that a previous call's problem text never survives into this
        // one.
        info = KvFirmwareImageInfo{};
        const int read = ReadHeadlessBoard(who, bus, subdevPath, slaveId,
                                           [&](KvQAPUI2CUpgradeCamera& camera, uint8_t) { return judge(camera); });
        // The board-level failures in ReadHeadlessBoard log but leave `problem` empty, so a
        // generic reason is filled in. A reason the judge already wrote is kept.
        if (read < 0 && info.problem.empty())
            info.problem = "the board on I2C bus " + std::to_string(bus) + " cannot be reached";
        return read;
    });
}

}  // namespace

int KvUpgradeSensorFWByI2C(uint8_t bus, const std::string& subdevPath, const std::string& firmwarePath,
                           std::function<void(int)> progress, const std::string& hookCommand, int slaveId)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeSensorFWByI2C", -1, [&] {
        // Opened once, first, and read once by the upgrader: what is judged is what is written.
        KvInputFile file;
        if (!file.Open(firmwarePath)) {
            KvLogger::error("[{}][{}] Failed to open firmware file: {}", "KvUpgradeSensorFWByI2C", __LINE__,
                            firmwarePath);
            return static_cast<int>(KV_UPGRADE_INVALID_FIRMWARE);
        }
        return UpgradeByI2C(bus, subdevPath, hookCommand, slaveId, [&](KvQAPUFirmwareUpgrade& upgrader) {
            // The upgrader reads the open file itself, once.
            return upgrader.UpgradeSensorFWFromFile(file, firmwarePath, progress);
        });
    }));
}

int KvUpgradeSensorFWByI2CFromData(uint8_t bus, const std::string& subdevPath, const std::vector<uint8_t>& image,
                                   std::function<void(int)> progress, const std::string& hookCommand, int slaveId)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeSensorFWByI2CFromData", -1, [&] {
        return UpgradeByI2C(bus, subdevPath, hookCommand, slaveId, [&](KvQAPUFirmwareUpgrade& upgrader) {
            return upgrader.UpgradeSensorFWFromData(image, progress);
        });
    }));
}

int KvVerifySensorFWByI2CFromData(uint8_t bus, const std::string& subdevPath, int slaveId,
                                  const std::vector<uint8_t>& image, bool& same)
{
    KvPublicCall call;
    return call.Result(Guarded("KvVerifySensorFWByI2CFromData", -1, [&] {
        // Verification takes the same write lock and address resolution as an upgrade, with no
        // hook command. The bus check runs here directly, before the comparison.
        return UpgradeByI2C(bus, subdevPath, "", slaveId, [&](KvQAPUFirmwareUpgrade& upgrader) {
            if (!BusCarriesTransfers(bus, "KvVerifySensorFWByI2CFromData"))
                return static_cast<int>(KV_UPGRADE_OTHER_ERROR);
            return upgrader.VerifySensorFWFromData(image, same);
        });
    }));
}

int KvCheckFirmwareImageForI2CBoard(uint8_t bus, const std::string& subdevPath, int slaveId, const std::string& path,
                                    KvFirmwareImageInfo& info)
{
    KvPublicCall call;
    // Judged under the reader's hold, not the bus write lock; `info` is reset inside
    // CheckForI2CBoard first.
    return call.Result(CheckForI2CBoard(kCheckI2CBoard, bus, subdevPath, slaveId, info, [&](KvQAPUI2CUpgradeCamera& camera) {
        return KvFirmwareImageCheck::CheckForMcuBoard(camera, path, info);
    }));
}

int KvGetQAPUFirmwareVersionByI2C(uint8_t bus, const std::string& subdevPath, int slaveId, std::string& version)
{
    KvPublicCall call;
    return call.Result(Guarded(kVersionByI2C, -1, [&] {
        return ReadHeadlessBoard(kVersionByI2C, bus, subdevPath, slaveId,
                                 [&](KvQAPUI2CUpgradeCamera& camera, uint8_t address) {
                                     // A short-lived upgrader is built here only to read the
                                     // version over the resolved address.
                                     return KvQAPUFirmwareUpgrade(&camera, address).GetQAPUFirmwareVersion(version);
                                 });
    }));
}

int KvGetMCUStateByI2C(uint8_t bus, const std::string& subdevPath, int slaveId, KvMcuState& state, KV_MCU_TYPE& type)
{
    KvPublicCall call;
    state = KvMcuState::Unknown;
    type = KV_MCU_UNKNOWN;
    return call.Result(Guarded("KvGetMCUStateByI2C", -1, [&] {
        return ReadHeadlessBoard("KvGetMCUStateByI2C", bus, subdevPath, slaveId,
                                 [&](KvQAPUI2CUpgradeCamera& camera, uint8_t) {
                                     // As with KvGetMCUState, 0 is returned whatever state the
                                     // probe finds; the outputs were reset to Unknown beforehand.
                                     state = KvMcuRecoveryProbe(&camera).State(type);
                                     return 0;
                                 });
    }));
}

int KvCheckFirmwareImageDataForI2CBoard(uint8_t bus, const std::string& subdevPath, int slaveId,
                                        const std::vector<uint8_t>& image, KvFirmwareImageInfo& info)
{
    KvPublicCall call;
    // Same as the path variant, but the caller's bytes are judged.
    return call.Result(CheckForI2CBoard(kCheckDataI2CBoard, bus, subdevPath, slaveId, info, [&](KvQAPUI2CUpgradeCamera& camera) {
        return KvFirmwareImageCheck::CheckDataForMcuBoard(camera, image, info);
    }));
}
