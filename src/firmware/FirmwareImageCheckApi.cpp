// Offline image checks and the bridge upgrades of one device chosen by its location.
#include "KvFirmwareApi.h"

#include <exception>
#include <filesystem>
#include <system_error>

#include "firmware/GuardedCall.h"
#include "firmware/KvFirmwareImageCheck.h"
#include "firmware/KvFX20FirmwareUpgrade.h"
#include "firmware/KvFX3FirmwareUpgradeLinux.h"
#include "firmware/LockedWrite.h"
#include "foundation/KvInputFile.h"
#include "foundation/KvLogger.h"

namespace {

constexpr const char* kCheck = "KvCheckFirmwareImage";
constexpr const char* kCheckForCamera = "KvCheckFirmwareImageForCamera";
constexpr const char* kFx3AtLocation = "KvUpgradeFX3FWAtLocation";
constexpr const char* kFx20AtLocation = "KvUpgradeFX20FWAtLocation";

// A location path as the listing gives it: links followed as far as the path exists.
std::string Canonical(const std::string& location)
{
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(location, error);
    return error || resolved.empty() ? location : resolved.string();
}

// The USB port text at the end of a location path ("/sys/devices/.../usb1/1-1/1-1.4" gives "1-1.4").
std::string PortOfLocation(const std::string& location)
{
    const auto slash = location.rfind('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

// The port of the listed device of the wanted kind at `location`; empty (logged) when none is there.
std::string FindDeviceAt(const char* who, const std::string& location, bool fx20)
{
    if (location.empty()) {
        KvLogger::error("[{}][{}] No location path given", who, __LINE__);
        return {};
    }
    const std::string wanted = Canonical(location);
    std::vector<cameraInfo> devices;
    KvEnumerateCypressDevices(devices);
    for (const cameraInfo& device : devices) {
        if (device.locationPath != location && device.locationPath != wanted)
            continue;
        KvCypressDeviceType type = KvCypressDeviceType::None;
        KvClassifyCypressDevice(device.productId, device.productName, "", type);
        if ((type == KvCypressDeviceType::FX20Programmer) == fx20)
            return PortOfLocation(device.locationPath);
        KvLogger::error("[{}][{}] The device at {} is an {}, not {}", who, __LINE__, location,
                        KvGetCypressDeviceTypeName(type), fx20 ? "an FX20 in program mode" : "an FX3 boot device");
        return {};
    }
    KvLogger::error("[{}][{}] No {} at {}", who, __LINE__, fx20 ? "FX20 in program mode" : "FX3 boot device",
                    location);
    return {};
}

// True when the image file is one the upgrade of `kind` takes; false with the reason logged.
bool ImageTaken(const char* who, const std::string& path, KvFirmwareImageKind kind)
{
    KvFirmwareImageInfo info;
    const int judged = KvCheckFirmwareImage(path, info);
    if (judged == 0 && info.kind == kind)
        return true;
    if (judged == 0)
        KvLogger::error("[{}][{}] {} is {} firmware, not {}", who, __LINE__, path, info.kindName,
                        kind == KvFirmwareImageKind::FX3 ? "FX3" : "FX20");
    else
        KvLogger::error("[{}][{}] {} is refused: {}", who, __LINE__, path, info.problem);
    return false;
}

bool StartsAsIntelHex(const std::string& path)
{
    KvInputFile file;
    unsigned char head[4] = {};
    return file.Open(path) && file.Read(head, sizeof(head)) == sizeof(head) && head[0] == ':';
}

int UpgradeFx3At(const std::string& location, KV_FX3_FW_TARGET target, const std::string& path,
                 const std::function<void(int)>& progress)
{
    return WhileBridgesLocked(KvBridgeKind::FX3, kFx3AtLocation, [&] {
        // The image first: no device is opened for one the download would refuse.
        if (!ImageTaken(kFx3AtLocation, path, KvFirmwareImageKind::FX3))
            return static_cast<int>(KV_UPGRADE_INVALID_FIRMWARE);
        const std::string port = FindDeviceAt(kFx3AtLocation, location, false);
        if (port.empty())
            return static_cast<int>(KV_UPGRADE_OTHER_ERROR);
        KvFX3FirmwareUpgradeLinux upgrade;
        upgrade.RestrictToPort(port);
        return upgrade.StartFX3FWUpgrade(target, path, progress);
    });
}

int UpgradeFx20At(const std::string& location, const std::string& path, const std::function<void(int)>& progress)
{
    return WhileBridgesLocked(KvBridgeKind::FX20, kFx20AtLocation, [&] {
        if (!ImageTaken(kFx20AtLocation, path, KvFirmwareImageKind::FX20))
            return static_cast<int>(KV_UPGRADE_INVALID_FIRMWARE);
        const std::string port = FindDeviceAt(kFx20AtLocation, location, true);
        if (port.empty())
            return static_cast<int>(KV_UPGRADE_OTHER_ERROR);
        KvFX20FirmwareUpgrade upgrade;
        upgrade.RestrictToPort(port);
        if (StartsAsIntelHex(path))
            return upgrade.StartFX20OnlyUpgrade(path, progress, true);
        return upgrade.StartFX20FWUpgrade(path, progress);
    });
}

}  // namespace

int KvCheckFirmwareImage(const std::string& path, KvFirmwareImageInfo& info)
{
    return Guarded(kCheck, KvFirmwareImageCheck::kUnknown,
                   [&] { return KvFirmwareImageCheck::Check(path, info); });
}

int KvCheckFirmwareImageForCamera(std::shared_ptr<KvCamera> camera, const std::string& path,
                                  KvFirmwareImageInfo& info)
{
    return Guarded(kCheckForCamera, KvFirmwareImageCheck::kUnknown,
                   [&] { return KvFirmwareImageCheck::CheckForCamera(camera, path, info); });
}

int KvUpgradeFX3FWAtLocation(const std::string& location, KV_FX3_FW_TARGET target, const std::string& path,
                             std::function<void(int)> progress)
{
    return Guarded(kFx3AtLocation, static_cast<int>(KV_UPGRADE_OTHER_ERROR),
                   [&] { return UpgradeFx3At(location, target, path, progress); });
}

int KvUpgradeFX20FWAtLocation(const std::string& location, const std::string& path, std::function<void(int)> progress)
{
    return Guarded(kFx20AtLocation, static_cast<int>(KV_UPGRADE_OTHER_ERROR),
                   [&] { return UpgradeFx20At(location, path, progress); });
}
