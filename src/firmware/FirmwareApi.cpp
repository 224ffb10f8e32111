// The firmware family of the public interface.
#include "KvFirmwareApi.h"

#include <fmt/format.h>

#include <fstream>

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "firmware/KvBootDataHeaderFile.h"
#include "firmware/KvQAPUFirmwareUpgrade.h"
#include "firmware/KvQAPUI2CUpgradeCamera.h"
#include "firmware/ParseSubdevBusAndSlave.h"
#include "foundation/KvLogger.h"
#include "io/KvMIPICameraControl.h"

// ---- Boot-data headers and sensor firmware version ----

namespace {

// The version parts as decimals of at least two digits, joined by dots.
std::string SensorVersionText(const KvHeaderV2& header)
{
    return fmt::format("{:02d}.{:02d}.{:02d}", header.productVersion, header.versionMinor, header.versionPatch);
}

std::string SensorVersionText(const KvHeaderV3& header)
{
    // Copies: the packed fields are not aligned for the references the formatter takes.
    const unsigned vendor = header.vendorFwVersion;
    const unsigned custom = header.customNumber;
    return fmt::format("{:02d}.{:02d}.{:02d}.{:02d}", header.ztFwVersion[0], header.ztFwVersion[1], vendor, custom);
}

// Reads the camera's header of the given layout and, on success, puts its version text in place.
template <class Header, class Reader>
int ReadSensorVersion(const std::shared_ptr<KvCamera>& camera, Reader reader, std::string& version)
{
    auto header = std::make_unique<Header>();
    if (reader(camera, header) != 0)
        return -1;
    version = SensorVersionText(*header);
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

// ---- MCU and ISP firmware of the camera boards ----

int KvUpgradeSensorFW(std::shared_ptr<KvCamera> camera, std::string path, std::function<void(int)> progress)
{
    auto maker = RequireMakerCamera(camera, "KvUpgradeSensorFW");
    if (!maker)
        return -1;
    return maker->UpgradeSensorFW(std::move(path), std::move(progress));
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

int KvUpgradeSensorFWByI2C(uint8_t bus, const std::string& subdevPath, const std::string& firmwarePath,
                           std::function<void(int)> progress, const std::string& hookCommand, int slaveId)
{
    if (!std::ifstream(firmwarePath, std::ios::binary)) {
        KvLogger::error("[{}][{}] Failed to open firmware file: {}", "KvUpgradeSensorFWByI2C", __LINE__, firmwarePath);
        return KV_UPGRADE_INVALID_FIRMWARE;
    }
    uint8_t address = 0;
    if (ResolveHeadlessAddress(bus, subdevPath, slaveId, address) != 0)
        return KV_UPGRADE_OTHER_ERROR;

    const cameraInfo info = HeadlessRecord(bus, subdevPath, address);
    KvQAPUI2CUpgradeCamera camera(info, address, hookCommand);
    camera.SetControl(std::make_shared<MIPICameraControl>(info));
    KvQAPUFirmwareUpgrade upgrader(&camera, address);
    return upgrader.UpgradeSensorFW(firmwarePath, progress);
}
