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
#include "firmware/KvFirmwareImageFile.h"
#include "firmware/KvWriteLock.h"
#include "foundation/KvLogger.h"
#include "foundation/KvPublicCall.h"

namespace {

// Each of these names serves both as the Guarded tag and as the [who] prefix of every log line of
// its call.
constexpr const char* kCheck = "KvCheckFirmwareImage";
constexpr const char* kCheckForCamera = "KvCheckFirmwareImageForCamera";
constexpr const char* kFx3AtLocation = "KvUpgradeFX3FWAtLocation";
constexpr const char* kFx20AtLocation = "KvUpgradeFX20FWAtLocation";

// A location path as the listing gives it: links followed as far as the path exists.
std::string Canonical(const std::string& location)
{
    // weakly_canonical resolves the part of the path that exists and keeps the rest as written. On
    // an error, or an empty result, the text is returned unchanged, so FindDeviceAt still has the
    // literal location to compare.
    std::error_code error;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(location, error);
    return error || resolved.empty() ? location : resolved.string();
}

// The USB port text at the end of a location path ("/sys/devices/.../usb1/1-1/1-1.4" gives "1-1.4").
std::string PortOfLocation(const std::string& location)
{
    // Without a slash the whole text is taken as the port. A trailing slash gives an empty port,
    // which the upgrade callers treat as no device found.
    const auto slash = location.rfind('/');
    return slash == std::string::npos ? location : location.substr(slash + 1);
}

// The port of the listed device of the wanted kind at `location`; empty (logged) when none is there.
std::string FindDeviceAt(const char* who, const std::string& location, bool fx20)
{
    // An empty location is refused before the device list is built.
    if (location.empty()) {
        KvLogger::error("[{}][{}] No location path given", who, __LINE__);
        return {};
    }
    const std::string wanted = Canonical(location);
    std::vector<cameraInfo> devices;
    KvEnumerateCypressDevices(devices);
    // A listed device matches on either the location as given or its canonical form. Only the
    // first match is judged: if it is the wrong kind, the search stops with an error and does not
    // look for another device at the same path.
    for (const cameraInfo& device : devices) {
        if (device.locationPath != location && device.locationPath != wanted)
            continue;
        KvCypressDeviceType type = KvCypressDeviceType::None;
        KvClassifyCypressDevice(device.productId, device.productName, "", type);
        // For an FX3 request (fx20 false), any type other than FX20Programmer is taken, None
        // included. For an FX20 request, only FX20Programmer is taken.
        if ((type == KvCypressDeviceType::FX20Programmer) == fx20)
            return PortOfLocation(device.locationPath);
        KvLogger::error("[{}][{}] The device at {} is an {}, not {}", who, __LINE__, location,
                        KvGetCypressDeviceTypeName(type), fx20 ? "an FX20 in program mode" : "an FX3 boot device");
        return {};
    }
    // This is reached only when no listed device has either form of the location.
    KvLogger::error("[{}][{}] No {} at {}", who, __LINE__, fx20 ? "FX20 in program mode" : "FX3 boot device",
                    location);
    return {};
}

// True when the image is one the upgrade of `kind` takes; false with the reason logged. `name`
// stands for the image in the log (its file's path).
bool ImageTaken(const char* who, const std::string& name, const std::vector<uint8_t>& image, KvFirmwareImageKind kind)
{
    KvFirmwareImageInfo info;
    // A result of 0 means CheckData took the image. It is then refused only for being of another
    // kind, and the log line names its kindName. A non-zero result logs the checker's problem text
    // instead.
    const int judged = KvFirmwareImageCheck::CheckData(image, info);
    if (judged == 0 && info.kind == kind)
        return true;
    if (judged == 0)
        KvLogger::error("[{}][{}] {} is {} firmware, not {}", who, __LINE__, name, info.kindName,
                        kind == KvFirmwareImageKind::FX3 ? "FX3" : "FX20");
    else
        KvLogger::error("[{}][{}] {} is refused: {}", who, __LINE__, name, info.problem);
    return false;
}

// Reads the image file once; false with the refusal logged as a judged image's is.
bool ReadOnce(const char* who, const std::string& path, std::vector<uint8_t>& image)
{
    std::string problem;
    // The image is read once, and the same vector is later both judged and downloaded, so what was
    // judged is what is written.
    if (KvFirmwareImageFile::Read(path, image, problem))
        return true;
    KvLogger::error("[{}][{}] {} is refused: {}", who, __LINE__, path, problem);
    return false;
}

// False, with the refusal logged, while another process holds the USB node of the device at
// `location` open (the bridges' lock, held already, is shared).
bool HeldByNoOther(KvBridgeKind kind, const char* who, const std::string& location)
{
    KvWriteLockRefusal refusal;
    // The lock is asked for the USB node under the canonical location. Only whether a lock object
    // came back decides the answer, and the refusal details are not read here.
    return KvWriteLock::ForBridgeAt(kind, KvWriteLock::UsbNodeOf(Canonical(location)), who, refusal) != nullptr;
}

// Inside the bridges' lock the steps run in this order: judge the image, find the device, check
// that its node is held by no other process, then download restricted to the found port. Each
// earlier step returns before the device is opened. `name` only labels log lines.
int UpgradeFx3At(const std::string& location, KV_FX3_FW_TARGET target, const std::string& name,
                 const std::vector<uint8_t>& image, const std::function<void(int)>& progress)
{
    return WhileBridgesLocked(KvBridgeKind::FX3, kFx3AtLocation, [&] {
        // The image first: no device is opened for one the download would refuse.
        if (!ImageTaken(kFx3AtLocation, name, image, KvFirmwareImageKind::FX3))
            return static_cast<int>(KV_UPGRADE_INVALID_FIRMWARE);
        const std::string port = FindDeviceAt(kFx3AtLocation, location, false);
        if (port.empty())
            return static_cast<int>(KV_UPGRADE_OTHER_ERROR);
        if (!HeldByNoOther(KvBridgeKind::FX3, kFx3AtLocation, location))
            return static_cast<int>(KV_UPGRADE_WRITE_LOCKED);
        KvFX3FirmwareUpgradeLinux upgrade;
        // The port found above limits the upgrade to that device, not to any FX3 on the bus.
        upgrade.RestrictToPort(port);
        return upgrade.StartFX3FWUpgradeFromData(target, image, progress, name);
    });
}

// Follows the same order as UpgradeFx3At. The device must be an FX20 in program mode, and the
// image must be judged FX20 firmware.
int UpgradeFx20At(const std::string& location, const std::string& name, const std::vector<uint8_t>& image,
                  const std::function<void(int)>& progress)
{
    return WhileBridgesLocked(KvBridgeKind::FX20, kFx20AtLocation, [&] {
        if (!ImageTaken(kFx20AtLocation, name, image, KvFirmwareImageKind::FX20))
            return static_cast<int>(KV_UPGRADE_INVALID_FIRMWARE);
        const std::string port = FindDeviceAt(kFx20AtLocation, location, true);
        if (port.empty())
            return static_cast<int>(KV_UPGRADE_OTHER_ERROR);
        if (!HeldByNoOther(KvBridgeKind::FX20, kFx20AtLocation, location))
            return static_cast<int>(KV_UPGRADE_WRITE_LOCKED);
        KvFX20FirmwareUpgrade upgrade;
        upgrade.RestrictToPort(port);
        // Intel HEX begins with ':' (the judge took it as FX20 firmware by that).
        if (image.size() >= 4 && image[0] == ':')
            return upgrade.StartFX20OnlyUpgradeFromData(image, progress, true, name);
        return upgrade.StartFX20FWUpgradeFromData(image, progress, name);
    });
}

}  // namespace

int KvCheckFirmwareImage(const std::string& path, KvFirmwareImageInfo& info)
{
    KvPublicCall call;
    // Guarded gets kUnknown as the result it falls back to. The same fallback is used by the other
    // three image checks.
    return call.Result(Guarded(kCheck, KvFirmwareImageCheck::kUnknown,
                   [&] { return KvFirmwareImageCheck::Check(path, info); }));
}

int KvCheckFirmwareImageForCamera(std::shared_ptr<KvCamera> camera, const std::string& path,
                                  KvFirmwareImageInfo& info)
{
    KvPublicCall call;
    return call.Result(Guarded(kCheckForCamera, KvFirmwareImageCheck::kUnknown,
                   [&] { return KvFirmwareImageCheck::CheckForCamera(camera, path, info); }));
}

// Judges bytes already in memory, so the caller can read a file once and write the same bytes with
// a FromData upgrade.
int KvCheckFirmwareImageData(const std::vector<uint8_t>& image, KvFirmwareImageInfo& info)
{
    KvPublicCall call;
    return call.Result(Guarded("KvCheckFirmwareImageData", KvFirmwareImageCheck::kUnknown,
                   [&] { return KvFirmwareImageCheck::CheckData(image, info); }));
}

int KvCheckFirmwareImageDataForCamera(std::shared_ptr<KvCamera> camera, const std::vector<uint8_t>& image,
                                      KvFirmwareImageInfo& info)
{
    KvPublicCall call;
    return call.Result(Guarded("KvCheckFirmwareImageDataForCamera", KvFirmwareImageCheck::kUnknown,
                   [&] { return KvFirmwareImageCheck::CheckDataForCamera(camera, image, info); }));
}

uint64_t KvLargestFirmwareImage()
{
    KvPublicCall call;
    // The only public call here that goes through neither Guarded nor call.Result.
    return KvFirmwareImageFile::LargestImage();
}

int KvUpgradeFX3FWAtLocation(const std::string& location, KV_FX3_FW_TARGET target, const std::string& path,
                             std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded(kFx3AtLocation, static_cast<int>(KV_UPGRADE_OTHER_ERROR), [&] {
        std::vector<uint8_t> image;
        // A file that cannot be read is refused as KV_UPGRADE_INVALID_FIRMWARE before any lock is
        // taken. After that, the path only labels log lines.
        if (!ReadOnce(kFx3AtLocation, path, image))
            return static_cast<int>(KV_UPGRADE_INVALID_FIRMWARE);
        return UpgradeFx3At(location, target, path, image, progress);
    }));
}

int KvUpgradeFX20FWAtLocation(const std::string& location, const std::string& path, std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded(kFx20AtLocation, static_cast<int>(KV_UPGRADE_OTHER_ERROR), [&] {
        std::vector<uint8_t> image;
        if (!ReadOnce(kFx20AtLocation, path, image))
            return static_cast<int>(KV_UPGRADE_INVALID_FIRMWARE);
        return UpgradeFx20At(location, path, image, progress);
    }));
}

int KvUpgradeFX3FWAtLocationFromData(const std::string& location, KV_FX3_FW_TARGET target,
                                     const std::vector<uint8_t>& image, std::function<void(int)> progress)
{
    KvPublicCall call;
    // Images given as bytes are labelled "the image given" in every log line.
    return call.Result(Guarded("KvUpgradeFX3FWAtLocationFromData", static_cast<int>(KV_UPGRADE_OTHER_ERROR),
                   [&] { return UpgradeFx3At(location, target, "the image given", image, progress); }));
}

int KvUpgradeFX20FWAtLocationFromData(const std::string& location, const std::vector<uint8_t>& image,
                                      std::function<void(int)> progress)
{
    KvPublicCall call;
    return call.Result(Guarded("KvUpgradeFX20FWAtLocationFromData", static_cast<int>(KV_UPGRADE_OTHER_ERROR),
                   [&] { return UpgradeFx20At(location, "the image given", image, progress); }));
}
