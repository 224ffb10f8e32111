// Firmware writes added after the first upgrades: the writes with progress, the writes of an
// image's bytes (read and judged once by the caller: the bytes judged are the bytes written) and
// the bridge upgrades of one device at a USB location. The progress callable goes through a relay
// (see PyKvUpgradeSensorFW); the results are the library's codes.
#include "BindingSupport.h"

namespace kvpy {
namespace {

int PyKvFlashProductInfoWithProgress(CameraRef camera, const PathArg& path, Progress progress)
{
    const std::string file = PathBytes(path);
    return WithProgress(std::move(progress),
                             [&](Progress p) { return KvFlashProductInfoWithProgress(std::move(camera), file, p); });
}

int PyKvFlashEraseAllUnsecureWithProgress(CameraRef camera, Progress progress)
{
    return WithProgress(std::move(progress),
                             [&](Progress p) { return KvFlashEraseAllUnsecureWithProgress(std::move(camera), p); });
}

int PyKvWriteIntrinsicsWithProgress(CameraRef camera, const KvIntrinsics& intrinsics, Progress progress)
{
    return WithProgress(std::move(progress),
                             [&](Progress p) { return KvWriteIntrinsicsWithProgress(std::move(camera), intrinsics, p); });
}

int PyKvWriteIntrinsicsFromBinaryWithProgress(CameraRef camera, const PathArg& path, Progress progress)
{
    const std::string file = PathBytes(path);
    return WithProgress(std::move(progress), [&](Progress p) {
        return KvWriteIntrinsicsFromBinaryWithProgress(std::move(camera), file, p);
    });
}

int PyKvWriteIntrinsicsFromBinaryDataWithProgress(CameraRef camera, const ImageArg& image, Progress progress)
{
    return WithProgress(std::move(progress), [&](Progress p) {
        return KvWriteIntrinsicsFromBinaryDataWithProgress(std::move(camera), image.bytes, p);
    });
}

int PyKvFlashProductInfoFromData(CameraRef camera, const ImageArg& image, Progress progress)
{
    return WithProgress(std::move(progress),
                             [&](Progress p) { return KvFlashProductInfoFromData(std::move(camera), image.bytes, p); });
}

// A KV_UPGRADE_RESULT member, as KvUpgradeSensorFW answers.
KV_UPGRADE_RESULT PyKvUpgradeSensorFWFromData(CameraRef camera, const ImageArg& image, Progress progress)
{
    return WithProgress(std::move(progress), [&](Progress p) {
        return static_cast<KV_UPGRADE_RESULT>(KvUpgradeSensorFWFromData(std::move(camera), image.bytes, p));
    });
}

int PyKvUpgradeFX3FWAtLocation(const std::string& location, KV_FX3_FW_TARGET target, const PathArg& path,
                               Progress progress)
{
    const std::string file = PathBytes(path);
    return WithProgress(std::move(progress),
                             [&](Progress p) { return KvUpgradeFX3FWAtLocation(location, target, file, p); });
}

int PyKvUpgradeFX20FWAtLocation(const std::string& location, const PathArg& path, Progress progress)
{
    const std::string file = PathBytes(path);
    return WithProgress(std::move(progress),
                             [&](Progress p) { return KvUpgradeFX20FWAtLocation(location, file, p); });
}

int PyKvUpgradeFX3FWAtLocationFromData(const std::string& location, KV_FX3_FW_TARGET target, const ImageArg& image,
                                       Progress progress)
{
    return WithProgress(std::move(progress), [&](Progress p) {
        return KvUpgradeFX3FWAtLocationFromData(location, target, image.bytes, p);
    });
}

int PyKvUpgradeFX20FWAtLocationFromData(const std::string& location, const ImageArg& image, Progress progress)
{
    return WithProgress(std::move(progress),
                             [&](Progress p) { return KvUpgradeFX20FWAtLocationFromData(location, image.bytes, p); });
}

int PyKvUpgradeUSBFirmwareWithProgramModeFromData(CameraRef camera, KV_FX3_FW_TARGET target, const ImageArg& image,
                                                  Progress progress)
{
    return WithProgress(std::move(progress), [&](Progress p) {
        return KvUpgradeUSBFirmwareWithProgramModeFromData(std::move(camera), target, image.bytes, p);
    });
}

int PyKvUpgradeFX20FW(const PathArg& path, Progress progress)
{
    const std::string file = PathBytes(path);
    return WithProgress(std::move(progress), [&](Progress p) { return KvUpgradeFX20FW(file, p); });
}

int PyKvUpgradeUSBFirmware(KV_FX3_FW_TARGET target, const PathArg& path, Progress progress)
{
    const std::string file = PathBytes(path);
    return WithProgress(std::move(progress), [&](Progress p) { return KvUpgradeUSBFirmware(target, file, p); });
}

int PyKvUpgradeUSBFirmwareWithProgramMode(CameraRef camera, KV_FX3_FW_TARGET target, const PathArg& path,
                                          Progress progress)
{
    const std::string file = PathBytes(path);
    return WithProgress(std::move(progress), [&](Progress p) {
        return KvUpgradeUSBFirmwareWithProgramMode(std::move(camera), target, file, p);
    });
}

}  // namespace

std::vector<FunctionEntry> FirmwareWriteFunctions()
{
    return {
        Bind(99, "KvFlashProductInfoWithProgress", "Flash product info from image file, with progress",
             &PyKvFlashProductInfoWithProgress),
        Bind(100, "KvFlashEraseAllUnsecureWithProgress", "Erase the whole MCU flash, with progress",
             &PyKvFlashEraseAllUnsecureWithProgress),
        Bind(101, "KvWriteIntrinsicsWithProgress", "Write intrinsics calibration data to camera, with progress",
             &PyKvWriteIntrinsicsWithProgress),
        Bind(102, "KvWriteIntrinsicsFromBinaryWithProgress", "Write intrinsics from an image file, with progress",
             &PyKvWriteIntrinsicsFromBinaryWithProgress),
        Bind(103, "KvWriteIntrinsicsFromBinaryDataWithProgress", "Write intrinsics from an image's bytes, with progress",
             &PyKvWriteIntrinsicsFromBinaryDataWithProgress),
        Bind(104, "KvFlashProductInfoFromData", "Flash product info from an image's bytes",
             &PyKvFlashProductInfoFromData),
        Bind(105, "KvUpgradeSensorFWFromData", "Upgrade sensor firmware from an image's bytes",
             &PyKvUpgradeSensorFWFromData),
        Bind(106, "KvUpgradeFX3FWAtLocation", "Upgrade the FX3 boot device at a USB location",
             &PyKvUpgradeFX3FWAtLocation),
        Bind(107, "KvUpgradeFX20FWAtLocation", "Upgrade the FX20 in program mode at a USB location",
             &PyKvUpgradeFX20FWAtLocation),
        Bind(108, "KvUpgradeFX3FWAtLocationFromData", "Upgrade the FX3 boot device at a USB location from an image's bytes",
             &PyKvUpgradeFX3FWAtLocationFromData),
        Bind(109, "KvUpgradeFX20FWAtLocationFromData",
             "Upgrade the FX20 in program mode at a USB location from an image's bytes",
             &PyKvUpgradeFX20FWAtLocationFromData),
        Bind(110, "KvUpgradeUSBFirmwareWithProgramModeFromData",
             "Upgrade the camera's USB bridge through program mode from an image's bytes",
             &PyKvUpgradeUSBFirmwareWithProgramModeFromData),
        Bind(118, "KvUpgradeFX20FW", "Upgrade FX20 firmware", &PyKvUpgradeFX20FW),
        Bind(119, "KvUpgradeUSBFirmware", "Upgrade USB bridge firmware, the bridge told by the image",
             &PyKvUpgradeUSBFirmware),
        Bind(120, "KvUpgradeUSBFirmwareWithProgramMode", "Upgrade the camera's USB bridge through program mode",
             &PyKvUpgradeUSBFirmwareWithProgramMode),
    };
}

}  // namespace kvpy
