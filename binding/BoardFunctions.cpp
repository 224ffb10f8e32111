// The camera boards' MCU (its kind and state, also over I2C without discovery), the I2C firmware
// writes without discovery, the IMU self-test, the GMSL link margins and the deprecated names.
#include "BindingSupport.h"

#include <utility>

namespace kvpy {
namespace {

// Both getters pass the library function and the camera to QueryCamera, which makes the call and
// returns the Python tuple, so each getter is a single line.
py::tuple PyKvGetMCUType(CameraRef c) { return QueryCamera(&KvGetMCUType, std::move(c)); }
py::tuple PyKvGetIMUSelfTestData(CameraRef c) { return QueryCamera(&KvGetIMUSelfTestData, std::move(c)); }

// (status, state, MCU type).
py::tuple PyKvGetMCUState(CameraRef camera)
{
    // Both outputs start at their unknown members, so a call that fails without writing them
    // answers (status, KvMcuState.Unknown, KV_MCU_UNKNOWN) rather than uninitialised values.
    KvMcuState state = KvMcuState::Unknown;
    KV_MCU_TYPE type = KV_MCU_UNKNOWN;
    // The lambda captures by reference, so the library writes straight into state and type, and no
    // Python object is touched while Unlocked has let the interpreter lock go.
    const int status = Unlocked([&] { return KvGetMCUState(std::move(camera), state, type); });
    return py::make_tuple(status, state, type);
}

py::tuple PyKvGetMCUStateByI2C(uint8_t bus, const PathArg& subdev, int slaveId)
{
    KvMcuState state = KvMcuState::Unknown;
    KV_MCU_TYPE type = KV_MCU_UNKNOWN;
    // The init-capture runs PathBytes when the lambda is built, which is before Unlocked lets the
    // interpreter lock go, so the Python path argument is converted while the lock is still held.
    const int status = Unlocked([&, subdevBytes = PathBytes(subdev)] {
        return KvGetMCUStateByI2C(bus, subdevBytes, slaveId, state, type);
    });
    return py::make_tuple(status, state, type);
}

py::tuple PyKvGetQAPUFirmwareVersionByI2C(uint8_t bus, const PathArg& subdev, int slaveId)
{
    // The version stays empty if the library writes nothing into it, and Text then turns it into a
    // Python str.
    std::string version;
    const int status = Unlocked([&, subdevBytes = PathBytes(subdev)] {
        return KvGetQAPUFirmwareVersionByI2C(bus, subdevBytes, slaveId, version);
    });
    return py::make_tuple(status, Text(version));
}

// The writes answer a KV_UPGRADE_RESULT member, as KvUpgradeSensorFW does; the progress goes
// through a relay.
KV_UPGRADE_RESULT PyKvUpgradeSensorFWByI2C(uint8_t bus, const PathArg& subdev, const PathArg& firmware,
                                           Progress progress, const std::string& hookCommand, int slaveId)
{
    // Both paths are converted before the library call starts; the lambda captures these strings
    // by reference, which holds because UnlockedWithProgress returns before this frame ends.
    const std::string subdevBytes = PathBytes(subdev), firmwareBytes = PathBytes(firmware);
    // The caller's progress callable is handed over here, and the lambda gets a relay that goes to
    // the library in its place.
    return UnlockedWithProgress(std::move(progress), [&](Progress relay) {
        // The library's int result is cast so that Python receives a KV_UPGRADE_RESULT member
        // rather than a bare number.
        return static_cast<KV_UPGRADE_RESULT>(
            KvUpgradeSensorFWByI2C(bus, subdevBytes, firmwareBytes, std::move(relay), hookCommand, slaveId));
    });
}

KV_UPGRADE_RESULT PyKvUpgradeSensorFWByI2CFromData(uint8_t bus, const PathArg& subdev, const ImageArg& image,
                                                   Progress progress, const std::string& hookCommand, int slaveId)
{
    // Only the subdev path needs converting; the image's bytes go to the library as image.bytes.
    const std::string subdevBytes = PathBytes(subdev);
    return UnlockedWithProgress(std::move(progress), [&](Progress relay) {
        return static_cast<KV_UPGRADE_RESULT>(
            KvUpgradeSensorFWByI2CFromData(bus, subdevBytes, image.bytes, std::move(relay), hookCommand, slaveId));
    });
}

// (status, same): the MCU's flash compared with an image's firmware sections, nothing written.
py::tuple PyKvVerifySensorFWFromData(CameraRef camera, const ImageArg& image)
{
    // The flag starts false, so a failed comparison that sets nothing answers "not the same".
    bool same = false;
    const int status = Unlocked([&] { return KvVerifySensorFWFromData(std::move(camera), image.bytes, same); });
    // The status is cast to KV_UPGRADE_RESULT, so the verifications answer the same enum as the
    // upgrade writes.
    return py::make_tuple(static_cast<KV_UPGRADE_RESULT>(status), same);
}

py::tuple PyKvVerifySensorFWByI2CFromData(uint8_t bus, const PathArg& subdev, int slaveId, const ImageArg& image)
{
    bool same = false;
    // As in the other I2C calls, the init-capture converts subdev before the interpreter lock is
    // let go.
    const int status = Unlocked([&, subdevBytes = PathBytes(subdev)] {
        return KvVerifySensorFWByI2CFromData(bus, subdevBytes, slaveId, image.bytes, same);
    });
    return py::make_tuple(static_cast<KV_UPGRADE_RESULT>(status), same);
}

// (status, margins); runs for about two minutes per iteration.
py::tuple PyKvGMSLMarginAlgo(CameraRef camera, int iterations, Progress progress)
{
    // The result is returned beside the status whether or not the measurement succeeded, so
    // callers must check the status before trusting the margins.
    GMSLMarginResult result;
    // The call can run for minutes, about two per iteration, so progress goes through the relay
    // while other Python threads keep running.
    const int status = UnlockedWithProgress(std::move(progress), [&](Progress relay) {
        return KvGMSLMarginAlgo(std::move(camera), result, iterations, std::move(relay));
    });
    return py::make_tuple(status, result);
}

// A DeprecationWarning naming the function to use; raised as an exception when warnings are errors.
void WarnDeprecated(const char* message)
{
    // PyErr_WarnEx returns non-zero when a warning filter turns the warning into an exception;
    // rethrowing error_already_set hands that exception to Python.
    if (PyErr_WarnEx(PyExc_DeprecationWarning, message, 1) != 0)
        throw py::error_already_set();
}

int PyKvGotoFX3ProgramMode(CameraRef camera)
{
    // The warning comes before the library call, so when warnings are errors the camera is never
    // touched.
    WarnDeprecated("KvGotoFX3ProgramMode is deprecated: use KvGotoUSBProgramMode");
    return Unlocked([&] { return KvGotoFX3ProgramMode(std::move(camera)); });
}

int PyKvUpgradeFX3FWByIndex(int index, KV_FX3_FW_TARGET target, const PathArg& path, Progress progress)
{
    // The warning is issued before the path is converted, so an error-raising warning skips both
    // the conversion and the upgrade.
    WarnDeprecated("KvUpgradeFX3FWByIndex is deprecated: use KvUpgradeFX3FW or KvUpgradeFX3FWAtLocation");
    const std::string bytes = PathBytes(path);
    return UnlockedWithProgress(std::move(progress), [&](Progress relay) {
        return KvUpgradeFX3FWByIndex(index, target, bytes, std::move(relay));
    });
}

}  // namespace

// In each Bind, the strings after the wrapper are the Python argument names, one for each wrapper
// parameter and in the same order; KvUpgradeSensorFWByI2C, for instance, has six of each.
std::vector<FunctionEntry> BoardFunctions()
{
    return {
        Bind(211, "KvGetMCUType", "Get the kind of the board's MCU", &PyKvGetMCUType, "camera"),
        Bind(212, "KvGetMCUState", "Get what the board's MCU runs, and its kind", &PyKvGetMCUState, "camera"),
        Bind(213, "KvGetMCUStateByI2C", "Get what the MCU of a board on an I2C bus runs, and its kind",
             &PyKvGetMCUStateByI2C, "bus", "subdevPath", "slaveId"),
        Bind(214, "KvGetQAPUFirmwareVersionByI2C", "Get the MCU firmware version of a board on an I2C bus",
             &PyKvGetQAPUFirmwareVersionByI2C, "bus", "subdevPath", "slaveId"),
        Bind(215, "KvUpgradeSensorFWByI2C", "Upgrade the firmware of a board on an I2C bus",
             &PyKvUpgradeSensorFWByI2C, "bus", "subdevPath", "firmwarePath", "progress", "hookCommand", "slaveId"),
        Bind(216, "KvUpgradeSensorFWByI2CFromData", "Upgrade the firmware of a board on an I2C bus from an image's bytes",
             &PyKvUpgradeSensorFWByI2CFromData, "bus", "subdevPath", "image", "progress", "hookCommand", "slaveId"),
        Bind(217, "KvGetIMUSelfTestData", "Get IMU self-test data", &PyKvGetIMUSelfTestData, "camera"),
        Bind(218, "KvGMSLMarginAlgo", "Measure the GMSL link margins", &PyKvGMSLMarginAlgo,
             "camera", "iterations", "progress"),
        Bind(219, "KvGotoFX3ProgramMode", "Deprecated: use KvGotoUSBProgramMode", &PyKvGotoFX3ProgramMode, "camera"),
        Bind(220, "KvUpgradeFX3FWByIndex", "Deprecated: use KvUpgradeFX3FW (the index is not used)",
             &PyKvUpgradeFX3FWByIndex, "index", "target", "path", "progress"),
        Bind(241, "KvVerifySensorFWFromData",
             "Compare the board MCU's flash with an image's firmware sections, writing nothing: (result, same)",
             &PyKvVerifySensorFWFromData, "camera", "image"),
        Bind(242, "KvVerifySensorFWByI2CFromData",
             "Compare the MCU flash of a board on an I2C bus with an image's firmware sections: (result, same)",
             &PyKvVerifySensorFWByI2CFromData, "bus", "subdevPath", "slaveId", "image"),
    };
}

}  // namespace kvpy
