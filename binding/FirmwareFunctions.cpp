// Firmware family: firmware versions, boot-data headers (from the camera and from files), USB
// bridge and sensor firmware upgrades with progress, product information.
#include "BindingSupport.h"

namespace kvpy {
namespace {

// The version and fuse-ID queries pass their library function and the camera to QueryCamera.
py::tuple PyKvGetUSBFirmwareVersion(CameraRef c) { return QueryCamera(&KvGetUSBFirmwareVersion, std::move(c)); }
py::tuple PyKvGetQAPUFirmwareVersion(CameraRef c) { return QueryCamera(&KvGetQAPUFirmwareVersion, std::move(c)); }
py::tuple PyKvGetSensorFirmwareVersion(CameraRef c) { return QueryCamera(&KvGetSensorFirmwareVersion, std::move(c)); }
py::tuple PyKvReadSensorFuseId(CameraRef c) { return QueryCamera(&KvReadSensorFuseId, std::move(c)); }
// The boot-data headers read from the camera go through QueryHeader; the V2 and V3 forms differ
// only in the library function passed.
py::tuple PyKvGetBootdataHeaderV2(CameraRef c) { return QueryHeader(&KvGetBootdataHeaderV2, std::move(c)); }
py::tuple PyKvGetBootdataHeaderV3(CameraRef c) { return QueryHeader(&KvGetBootdataHeaderV3, std::move(c)); }
py::tuple PyKvGetBootdataHeaderV2FromFile(const PathArg& path)
{
    // The file forms pass the path to QueryHeaderFromFile instead of a camera.
    return QueryHeaderFromFile(&KvGetBootdataHeaderV2FromFile, path);
}
py::tuple PyKvGetBootdataHeaderV3FromFile(const PathArg& path)
{
    return QueryHeaderFromFile(&KvGetBootdataHeaderV3FromFile, path);
}

// The caller's progress goes through a relay (see PyKvUpgradeSensorFW).
int PyKvUpgradeFX3FW(KV_FX3_FW_TARGET target, const PathArg& path, Progress progress)
{
    // The path is converted with the interpreter lock held, before UnlockedWithProgress runs the
    // upgrade without it.
    const std::string bytes = PathBytes(path);
    // UnlockedWithProgress takes the caller's progress and hands the lambda the relay to give the
    // library.
    return UnlockedWithProgress(std::move(progress),
                        [&](Progress relay) { return KvUpgradeFX3FW(target, bytes, std::move(relay)); });
}

// The result as a KV_UPGRADE_RESULT member; the caller's progress goes through a relay, so that
// None reaches the library as an empty callback and an exception of the callback is raised here
// once the upgrade has returned.
KV_UPGRADE_RESULT PyKvUpgradeSensorFW(CameraRef camera, const PathArg& path, Progress progress)
{
    const std::string bytes = PathBytes(path);
    return UnlockedWithProgress(std::move(progress), [&](Progress relay) {
        // The library's int status is cast to KV_UPGRADE_RESULT, so Python receives an enum member
        // instead of a bare number.
        return static_cast<KV_UPGRADE_RESULT>(KvUpgradeSensorFW(std::move(camera), bytes, std::move(relay)));
    });
}

int PyKvFlashProductInfo(CameraRef camera, const PathArg& path)
{
    // The init-capture converts the path when the lambda is built, that is with the interpreter
    // lock held; only the flash itself runs unlocked.
    return Unlocked([&, pathBytes = PathBytes(path)] { return KvFlashProductInfo(std::move(camera), pathBytes); });
}

// (status, product name, colour kind "C" or "M").
py::tuple PyKvCheckProduct(CameraRef camera)
{
    // Both strings are filled by the library while the interpreter lock is released.
    std::string product, colour;
    const int status = Unlocked([&] { return KvCheckProduct(std::move(camera), product, colour); });
    // Text converts both strings for Python once the lock is back.
    return py::make_tuple(status, Text(product), Text(colour));
}

}  // namespace

std::vector<FunctionEntry> FirmwareFunctions()
{
    // Entries with no conversion use Released<...>; the upgrades with progress bind the wrappers
    // above, whose last parameter is "progress".
    return {
        Bind(21, "KvGetUSBFirmwareVersion", "Get USB firmware version", &PyKvGetUSBFirmwareVersion, "camera"),
        Bind(22, "KvGetQAPUFirmwareVersion", "Get QAPU firmware version", &PyKvGetQAPUFirmwareVersion, "camera"),
        Bind(23, "KvGetSensorFirmwareVersion", "Get Sensor firmware version", &PyKvGetSensorFirmwareVersion, "camera"),
        Bind(31, "KvGetHeaderVersion", "Get header version", Released<&KvGetHeaderVersion>, "camera"),
        Bind(32, "KvGotoUSBProgramMode", "Go to USB program mode", Released<&KvGotoUSBProgramMode>, "camera"),
        Bind(33, "KvUpgradeFX3FW", "Upgrade FX3 firmware", &PyKvUpgradeFX3FW, "target", "path", "progress"),
        Bind(34, "KvUpgradeSensorFW", "Upgrade sensor firmware", &PyKvUpgradeSensorFW, "camera", "path", "progress"),
        Bind(35, "KvGetBootdataHeaderV2", "Get bootdata header v2", &PyKvGetBootdataHeaderV2, "camera"),
        Bind(36, "KvGetBootdataHeaderV3", "Get bootdata header v3", &PyKvGetBootdataHeaderV3, "camera"),
        Bind(37, "KvGetBootdataHeaderV2FromFile", "Get bootdata header v2 from file", &PyKvGetBootdataHeaderV2FromFile,
             "path"),
        Bind(38, "KvGetBootdataHeaderV3FromFile", "Get bootdata header v3 from file", &PyKvGetBootdataHeaderV3FromFile,
             "path"),
        Bind(75, "KvFlashProductInfo", "Flash product info from image file", &PyKvFlashProductInfo, "camera", "path"),
        Bind(116, "KvCheckProduct", "Get the board's product name and colour kind", &PyKvCheckProduct, "camera"),
        Bind(117, "KvFlashEraseAllUnsecure", "Erase the whole MCU flash", Released<&KvFlashEraseAllUnsecure>, "camera"),
        Bind(240, "KvReadSensorFuseId", "Read the fuse ID of the image sensor itself (not the boot-data header's)",
             &PyKvReadSensorFuseId, "camera"),
    };
}

}  // namespace kvpy
