// The firmware family of the public interface.
#include "KvFirmwareApi.h"

#include <fmt/format.h>

#include <exception>

#include "KvDeviceApi.h"
#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "firmware/GuardedCall.h"
#include "firmware/KvFX20FirmwareUpgrade.h"
#include "firmware/KvFX3FirmwareUpgradeLinux.h"
#include "firmware/LockedWrite.h"
#include "firmware/KvBootDataHeaderFile.h"
#include "firmware/KvQAPUFirmwareUpgrade.h"
#include "firmware/KvQAPUI2CUpgradeCamera.h"
#include "firmware/KvWriteLock.h"
#include "firmware/LittleEndian.h"
#include "firmware/ParseSubdevBusAndSlave.h"
#include "foundation/KvInputFile.h"
#include "foundation/KvLogger.h"
#include "foundation/KvSleep.h"
#include "io/KvMIPICameraControl.h"

// ---- Boot-data headers and sensor firmware version ----

namespace {

// Reads the camera's header of the given layout and, on success, puts its version text in place.
template <class Header, class Reader>
int ReadSensorVersion(const std::shared_ptr<KvCamera>& camera, Reader reader, std::string& version)
{
    auto header = std::make_unique<Header>();
    if (reader(camera, header) != 0)
        return -1;
    version = KvBootDataHeaderFile::VersionText(*header);
    return 0;
}

}  // namespace

int KvGetHeaderVersion(std::shared_ptr<KvCamera> camera)
{
    auto maker = RequireMakerCamera(camera, "KvGetHeaderVersion");
    if (!maker)
        return -1;
    uint8_t version = 0;
    if (maker->GetHeaderVersion(version) < 0)
        return -1;
    return version;
}

int KvGetBootdataHeaderV2(std::shared_ptr<KvCamera> camera, std::unique_ptr<KvHeaderV2>& header)
{
    auto maker = RequireMakerCamera(camera, "KvGetBootdataHeaderV2");
    if (!maker)
        return -1;
    if (!header)
        header = std::make_unique<KvHeaderV2>();
    return maker->GetBootdataHeaderV2(header);
}

int KvGetBootdataHeaderV3(std::shared_ptr<KvCamera> camera, std::unique_ptr<KvHeaderV3>& header)
{
    auto maker = RequireMakerCamera(camera, "KvGetBootdataHeaderV3");
    if (!maker)
        return -1;
    if (!header)
        header = std::make_unique<KvHeaderV3>();
    return maker->GetBootdataHeaderV3(header);
}

int KvGetSensorFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version)
{
    if (!camera)
        return LogInvalidCamera("KvGetSensorFirmwareVersion");
    const int headerVersion = KvGetHeaderVersion(camera);
    if (headerVersion < 0)
        return -1;
    if (headerVersion == 2)
        return ReadSensorVersion<KvHeaderV2>(camera, KvGetBootdataHeaderV2, version);
    if (headerVersion == 3)
        return ReadSensorVersion<KvHeaderV3>(camera, KvGetBootdataHeaderV3, version);
    return 0;
}

int KvGetBootdataHeaderV2FromFile(std::string path, std::unique_ptr<KvHeaderV2>& header)
{
    return KvBootDataHeaderFile::ReadV2(path, header);
}

int KvGetBootdataHeaderV3FromFile(std::string path, std::unique_ptr<KvHeaderV3>& header)
{
    return KvBootDataHeaderFile::ReadV3(path, header);
}

// ---- USB bridges (FX3, FX20) and Cypress device listing ----

namespace {

constexpr uint32_t kCombinedImageMagic = 0x46583230;
constexpr uint32_t kProgramModeWaitUs = 500000;
constexpr int kProgramModeRetries = 3;

// A boot device's location matches a camera's when it is the camera's location or a folder above it.
bool LocationMatches(const std::string& deviceLocation, const std::string& cameraLocation)
{
    if (deviceLocation.empty() || cameraLocation.compare(0, deviceLocation.size(), deviceLocation) != 0)
        return false;
    return cameraLocation.size() == deviceLocation.size() || cameraLocation[deviceLocation.size()] == '/';
}

// The USB port text at the end of a location path ("/sys/devices/.../usb1/1-1/1-1.4" gives "1-1.4").
std::string PortOfLocation(const std::string& location)
{
    const auto slash = location.rfind('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

int DispatchUsbFirmware(KV_FX3_FW_TARGET target, const std::string& path, const std::function<void(int)>& progress);

// The location path of the first listed boot device at the camera's location; empty when none.
std::string FindBootDevice(const std::string& cameraLocation)
{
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

int KvUpgradeFX3FW(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress)
{
    return Guarded("KvUpgradeFX3FW", -1, [&] {
        return WhileBridgesLocked(KvBridgeKind::FX3, "KvUpgradeFX3FW", [&] {
            KvFX3FirmwareUpgradeLinux upgrade;
            return upgrade.StartFX3FWUpgrade(target, path, progress);
        });
    });
}

int KvUpgradeFX3FWByIndex(int index, KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress)
{
    return KvUpgradeFX3FW(target, std::move(path), std::move(progress));
}

int KvUpgradeFX20FW(std::string path, std::function<void(int)> progress)
{
    return Guarded("KvUpgradeFX20FW", -1, [&] {
        return WhileBridgesLocked(KvBridgeKind::FX20, "KvUpgradeFX20FW", [&] {
            KvFX20FirmwareUpgrade upgrade;
            return upgrade.StartFX20FWUpgrade(path, progress);
        });
    });
}

int KvUpgradeUSBFirmware(KV_FX3_FW_TARGET target, std::string path, std::function<void(int)> progress)
{
    return Guarded("KvUpgradeUSBFirmware", -1, [&] { return DispatchUsbFirmware(target, path, progress); });
}

namespace {

int DispatchUsbFirmware(KV_FX3_FW_TARGET target, const std::string& path, const std::function<void(int)>& progress)
{
    KvInputFile file;
    if (!file.Open(path)) {
        KvLogger::error("[{}][{}] Failed to open firmware file: {}", "KvUpgradeUSBFirmware", __LINE__, path);
        return -1;
    }
    unsigned char head[4] = {};
    const bool whole = file.Read(head, sizeof(head)) == sizeof(head);
    const uint32_t magic = whole ? ReadLittleEndian32(head) : 0;
    if (magic == kCombinedImageMagic) {
        KvLogger::info("[{}][{}] Detected FX20 combined image format (Magic: 0x{:08X})", "KvUpgradeUSBFirmware",
                       __LINE__, magic);
        KvLogger::info("[{}][{}] Using FX20 upgrade path (target parameter ignored)", "KvUpgradeUSBFirmware",
                       __LINE__);
        return KvUpgradeFX20FW(path, progress);
    }
    // A file shorter than the magic is never taken for Intel HEX.
    if (whole && head[0] == ':') {
        KvLogger::info("[{}][{}] Detected Intel HEX format (FX20 firmware)", "KvUpgradeUSBFirmware", __LINE__);
        KvLogger::info("[{}][{}] Using FX20 upgrade path (target parameter ignored)", "KvUpgradeUSBFirmware",
                       __LINE__);
        return WhileBridgesLocked(KvBridgeKind::FX20, "KvUpgradeUSBFirmware", [&] {
            KvFX20FirmwareUpgrade upgrade;
            return upgrade.StartFX20OnlyUpgrade(path, progress, true);
        });
    }
    KvLogger::info("[{}][{}] Using FX3 upgrade path", "KvUpgradeUSBFirmware", __LINE__);
    return KvUpgradeFX3FW(target, path, progress);
}

}  // namespace

namespace {

int UpgradeWithProgramMode(const std::shared_ptr<KvCamera>& camera, KV_FX3_FW_TARGET target, const std::string& path,
                           const std::function<void(int)>& progress)
{
    constexpr const char* kFunction = "KvUpgradeUSBFirmwareWithProgramMode";
    if (!camera)
        return LogInvalidCamera(kFunction);
    const std::string location = camera->GetCameraInfo().locationPath;
    if (location.empty()) {
        KvLogger::error("[{}][{}] Camera location path is empty", kFunction, __LINE__);
        return -1;
    }
    // The camera's lock, and the bridges' lock across the switch: in program mode the camera is
    // another USB device.
    KvWriteLockRefusal refusal;
    const auto cameraLock = KvWriteLock::ForCamera(camera->GetCameraInfo(), kFunction, refusal);
    if (!cameraLock)
        return static_cast<int>(KV_UPGRADE_WRITE_LOCKED);
    const auto bridgeLock = KvWriteLock::ForBridges(KvBridgeKind::FX3, kFunction, refusal);
    if (!bridgeLock)
        return static_cast<int>(KV_UPGRADE_WRITE_LOCKED);
    if (KvGotoUSBProgramMode(camera) != 0) {
        KvLogger::error("[{}][{}] Failed to switch camera to USB program mode", kFunction, __LINE__);
        return -1;
    }
    KvSleepMicroseconds(kProgramModeWaitUs);
    for (int retry = 0;;) {
        const std::string device = FindBootDevice(location);
        if (!device.empty()) {
            KvFX3FirmwareUpgradeLinux upgrade;
            upgrade.RestrictToPort(PortOfLocation(device));
            return upgrade.StartFX3FWUpgrade(target, path, progress);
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
    return Guarded("KvUpgradeUSBFirmwareWithProgramMode", -1,
                   [&] { return UpgradeWithProgramMode(camera, target, path, progress); });
}

int KvGotoUSBProgramMode(std::shared_ptr<KvCamera> camera)
{
    auto uvc = RequireCameraAs<KvKaveloUVCCamera>(camera, "KvGotoUSBProgramMode");
    if (!uvc)
        return -1;
    return uvc->EnterBootloaderMode();
}

int KvGotoFX3ProgramMode(std::shared_ptr<KvCamera> camera)
{
    KvLogger::warn("[{}][{}] KvGotoFX3ProgramMode is deprecated, use KvGotoUSBProgramMode instead",
                   "KvGotoFX3ProgramMode", __LINE__);
    return KvGotoUSBProgramMode(std::move(camera));
}

int KvGetUSBFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version)
{
    auto uvc = RequireCameraAs<KvKaveloUVCCamera>(camera, "KvGetUSBFirmwareVersion");
    if (!uvc)
        return -1;
    return uvc->GetUSBFirmwareVersion(version);
}

// ---- MCU and ISP firmware of the camera boards ----

int KvGetQAPUFirmwareVersion(std::shared_ptr<KvCamera> camera, std::string& version)
{
    auto maker = RequireMakerCamera(camera, "KvGetQAPUFirmwareVersion");
    return maker ? maker->GetQAPUFirmwareVersion(version) : -1;
}

int KvGetMCUType(std::shared_ptr<KvCamera> camera, KV_MCU_TYPE& type)
{
    auto maker = RequireMakerCamera(camera, "KvGetMCUType");
    return maker ? maker->GetMCUType(type) : -1;
}

int KvFlashProductInfo(std::shared_ptr<KvCamera> camera, std::string path)
{
    auto maker = RequireMakerCamera(camera, "KvFlashProductInfo");
    if (!maker)
        return -1;
    return WhileCameraLocked(*maker, "KvFlashProductInfo", -1, [&] { return maker->FlashProductInfo(path); });
}

int KvFlashEraseAllUnsecure(std::shared_ptr<KvCamera> camera)
{
    auto maker = RequireMakerCamera(camera, "KvFlashEraseAllUnsecure");
    if (!maker)
        return -1;
    return WhileCameraLocked(*maker, "KvFlashEraseAllUnsecure", -1, [&] { return maker->FlashEraseAllUnsecure(); });
}

int KvUpgradeSensorFW(std::shared_ptr<KvCamera> camera, std::string path, std::function<void(int)> progress)
{
    return Guarded("KvUpgradeSensorFW", -1, [&] {
        auto maker = RequireMakerCamera(camera, "KvUpgradeSensorFW");
        if (!maker)
            return -1;
        return WhileCameraLocked(*maker, "KvUpgradeSensorFW", KV_UPGRADE_WRITE_LOCKED,
                                 [&] { return maker->UpgradeSensorFW(std::move(path), std::move(progress)); });
    });
}

int KvCheckProduct(std::shared_ptr<KvCamera> camera, std::string& productName, std::string& colorType)
{
    auto maker = RequireMakerCamera(camera, "KvCheckProduct");
    if (!maker)
        return -1;
    KvLogger::info("[{}][{}] Start check produce name and color type", "KvCheckProduct", __LINE__);
    return maker->CheckProduct(productName, colorType);
}

namespace {

// The MCU's address for a headless upgrade, from the sub-device's name or the caller's slave ID.
int ResolveHeadlessAddress(uint8_t bus, const std::string& subdevPath, int slaveId, uint8_t& address)
{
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

int UpgradeByI2C(uint8_t bus, const std::string& subdevPath, const std::string& firmwarePath,
                 const std::function<void(int)>& progress, const std::string& hookCommand, int slaveId)
{
    if (!KvInputFile().Open(firmwarePath)) {
        KvLogger::error("[{}][{}] Failed to open firmware file: {}", "KvUpgradeSensorFWByI2C", __LINE__, firmwarePath);
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    uint8_t address = 0;
    if (ResolveHeadlessAddress(bus, subdevPath, slaveId, address) != 0)
        return KV_UPGRADE_OTHER_ERROR;
    KvWriteLockRefusal refusal;
    const auto lock = KvWriteLock::ForI2CBus(bus, "KvUpgradeSensorFWByI2C", refusal);
    if (!lock)
        return KV_UPGRADE_WRITE_LOCKED;

    const cameraInfo info = HeadlessRecord(bus, subdevPath, address);
    KvQAPUI2CUpgradeCamera camera(info, address, hookCommand);
    camera.SetControl(std::make_shared<MIPICameraControl>(info));
    KvQAPUFirmwareUpgrade upgrader(&camera, address);
    return upgrader.UpgradeSensorFW(firmwarePath, progress);
}

}  // namespace

int KvUpgradeSensorFWByI2C(uint8_t bus, const std::string& subdevPath, const std::string& firmwarePath,
                           std::function<void(int)> progress, const std::string& hookCommand, int slaveId)
{
    return Guarded("KvUpgradeSensorFWByI2C", -1,
                   [&] { return UpgradeByI2C(bus, subdevPath, firmwarePath, progress, hookCommand, slaveId); });
}
