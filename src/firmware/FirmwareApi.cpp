// The firmware family of the public interface.
#include "KvFirmwareApi.h"

// ---- Boot-data headers and sensor firmware version ----

#include <fmt/format.h>

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "firmware/KvBootDataHeaderFile.h"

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
