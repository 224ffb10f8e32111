// Firmware writes added after the first upgrades: the writes with progress, the writes of an
// image's bytes (read and judged once by the caller: the bytes judged are the bytes written) and
// the bridge upgrades of one device at a USB location. One adapter binds them all: the arguments
// go to the library converted (a path to its bytes, an image to its copied bytes), the progress
// callable through a relay (see PyKvUpgradeSensorFW); the results are the library's codes.
#include "BindingSupport.h"

#include <tuple>
#include <utility>

namespace kvpy {
namespace {

// An argument as the library takes it.
std::string ForLibrary(const PathArg& path) { return PathBytes(path); }
const std::vector<uint8_t>& ForLibrary(const ImageArg& image) { return image.bytes; }
template <class T>
const T& ForLibrary(const T& value)
{
    return value;
}

// The library write `Write` with the Python arguments `PyArgs...`, then the progress.
template <auto Write, class... PyArgs>
int Written(PyArgs... args, Progress progress)
{
    // Converted with the interpreter lock, before the write runs without it.
    const std::tuple<decltype(ForLibrary(args))...> converted(ForLibrary(args)...);
    return UnlockedWithProgress(std::move(progress), [&](Progress relay) {
        return std::apply([&](const auto&... values) { return Write(values..., relay); }, converted);
    });
}

// A KV_UPGRADE_RESULT member, as KvUpgradeSensorFW answers.
KV_UPGRADE_RESULT PyKvUpgradeSensorFWFromData(CameraRef camera, const ImageArg& image, Progress progress)
{
    return static_cast<KV_UPGRADE_RESULT>(
        Written<&KvUpgradeSensorFWFromData, CameraRef, ImageArg>(std::move(camera), image, std::move(progress)));
}

using Target = KV_FX3_FW_TARGET;

}  // namespace

std::vector<FunctionEntry> FirmwareWriteFunctions()
{
    return {
        Bind(99, "KvFlashProductInfoWithProgress", "Flash product info from image file, with progress",
             &Written<&KvFlashProductInfoWithProgress, CameraRef, PathArg>, "camera", "path", "progress"),
        Bind(100, "KvFlashEraseAllUnsecureWithProgress", "Erase the whole MCU flash, with progress",
             &Written<&KvFlashEraseAllUnsecureWithProgress, CameraRef>, "camera", "progress"),
        Bind(101, "KvWriteIntrinsicsWithProgress", "Write intrinsics calibration data to camera, with progress",
             &Written<&KvWriteIntrinsicsWithProgress, CameraRef, KvIntrinsics>, "camera", "intrinsics", "progress"),
        Bind(102, "KvWriteIntrinsicsFromBinaryWithProgress", "Write intrinsics from an image file, with progress",
             &Written<&KvWriteIntrinsicsFromBinaryWithProgress, CameraRef, PathArg>, "camera", "path", "progress"),
        Bind(103, "KvWriteIntrinsicsFromBinaryDataWithProgress", "Write intrinsics from an image's bytes, with progress",
             &Written<&KvWriteIntrinsicsFromBinaryDataWithProgress, CameraRef, ImageArg>,
             "camera", "image", "progress"),
        Bind(104, "KvFlashProductInfoFromData", "Flash product info from an image's bytes",
             &Written<&KvFlashProductInfoFromData, CameraRef, ImageArg>, "camera", "image", "progress"),
        Bind(105, "KvUpgradeSensorFWFromData", "Upgrade sensor firmware from an image's bytes",
             &PyKvUpgradeSensorFWFromData, "camera", "image", "progress"),
        Bind(106, "KvUpgradeFX3FWAtLocation", "Upgrade the FX3 boot device at a USB location",
             &Written<&KvUpgradeFX3FWAtLocation, std::string, Target, PathArg>,
             "location", "target", "path", "progress"),
        Bind(107, "KvUpgradeFX20FWAtLocation", "Upgrade the FX20 in program mode at a USB location",
             &Written<&KvUpgradeFX20FWAtLocation, std::string, PathArg>, "location", "path", "progress"),
        Bind(108, "KvUpgradeFX3FWAtLocationFromData", "Upgrade the FX3 boot device at a USB location from an image's bytes",
             &Written<&KvUpgradeFX3FWAtLocationFromData, std::string, Target, ImageArg>,
             "location", "target", "image", "progress"),
        Bind(109, "KvUpgradeFX20FWAtLocationFromData",
             "Upgrade the FX20 in program mode at a USB location from an image's bytes",
             &Written<&KvUpgradeFX20FWAtLocationFromData, std::string, ImageArg>, "location", "image", "progress"),
        Bind(110, "KvUpgradeUSBFirmwareWithProgramModeFromData",
             "Upgrade the camera's USB bridge through program mode from an image's bytes",
             &Written<&KvUpgradeUSBFirmwareWithProgramModeFromData, CameraRef, Target, ImageArg>,
             "camera", "target", "image", "progress"),
        Bind(118, "KvUpgradeFX20FW", "Upgrade FX20 firmware", &Written<&KvUpgradeFX20FW, PathArg>, "path", "progress"),
        Bind(119, "KvUpgradeUSBFirmware", "Upgrade USB bridge firmware, the bridge told by the image",
             &Written<&KvUpgradeUSBFirmware, Target, PathArg>, "target", "path", "progress"),
        Bind(120, "KvUpgradeUSBFirmwareWithProgramMode", "Upgrade the camera's USB bridge through program mode",
             &Written<&KvUpgradeUSBFirmwareWithProgramMode, CameraRef, Target, PathArg>,
             "camera", "target", "path", "progress"),
    };
}

}  // namespace kvpy
