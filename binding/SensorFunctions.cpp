// Sensor family: unique ID, sensor-configuration export and decoding, work mode, intrinsics.
#include "BindingSupport.h"

namespace kvpy {
namespace {

// Each hands the library query and the camera to QueryCamera, which builds the answered tuple.
py::tuple PyKvGetSensorUniqueID(CameraRef c) { return QueryCamera(&KvGetSensorUniqueID, std::move(c)); }
py::tuple PyKvGetSensorWorkMode(CameraRef c) { return QueryCamera(&KvGetSensorWorkMode, std::move(c)); }
py::tuple PyKvGetIntrinsics(CameraRef c) { return QueryCamera(&KvGetIntrinsics, std::move(c)); }

int PyKvExportSensorConfig(CameraRef camera, const PathArg& path)
{
    // The path is converted in the capture, so this happens before Unlocked runs the export; the
    // call reads only the captured string.
    return Unlocked([&, pathBytes = PathBytes(path)] { return KvExportSensorConfig(std::move(camera), pathBytes); });
}

int PyKvDecodeSensorConfig(const PathArg& dumpPath, const PathArg& jsonPath)
{
    // Both paths are converted before Unlocked runs the call. The dump path is converted here and
    // captured by reference, which holds because Unlocked returns before the function does; the
    // JSON path is converted in the capture.
    const std::string dump = PathBytes(dumpPath);
    return Unlocked([&, jsonPathBytes = PathBytes(jsonPath)] { return KvDecodeSensorConfig(dump, jsonPathBytes); });
}

// (status, width, height, format name) of the sensor's present output.
py::tuple PyKvGetSensorFormat(CameraRef camera)
{
    // These start as 0, 0 and an empty string, and the tuple carries whatever they hold after the
    // call, whatever the status.
    int width = 0, height = 0;
    std::string format;
    const int status = Unlocked([&] { return KvGetSensorFormat(std::move(camera), width, height, format); });
    return py::make_tuple(status, width, height, Text(format));
}

int PyKvWriteIntrinsicsFromBinary(CameraRef camera, const PathArg& path)
{
    return Unlocked([&, pathBytes = PathBytes(path)] {
        // As in the export, the bytes of the path are taken before Unlocked runs the call.
        return KvWriteIntrinsicsFromBinary(std::move(camera), pathBytes);
    });
}

}  // namespace

std::vector<FunctionEntry> SensorFunctions()
{
    // Numbers 30, 62, 63, 67, 76 and 77 fall in the ranges defined before the types added after
    // 78. The intrinsics type is registered before any function, so 76 and 77 may name it. Numbers
    // 112 and 113 fall in 79 to 200.
    return {
        Bind(30, "KvGetSensorUniqueID", "Get sensor unique ID", &PyKvGetSensorUniqueID, "camera"),
        Bind(62, "KvExportSensorConfig", "Save sensor config to binary file", &PyKvExportSensorConfig,
             "camera", "path"),
        Bind(63, "KvDecodeSensorConfig", "Decode sensor binary file to json format", &PyKvDecodeSensorConfig,
             "dumpPath", "jsonPath"),
        Bind(67, "KvGetSensorWorkMode", "Get sensor work mode", &PyKvGetSensorWorkMode, "camera"),
        Bind(76, "KvWriteIntrinsics", "Write intrinsics calibration data to camera", Released<&KvWriteIntrinsics>,
             "camera", "intrinsics"),
        Bind(77, "KvGetIntrinsics", "Get intrinsics calibration data from camera", &PyKvGetIntrinsics, "camera"),
        Bind(112, "KvGetSensorFormat", "Get sensor format", &PyKvGetSensorFormat, "camera"),
        Bind(113, "KvWriteIntrinsicsFromBinary", "Write intrinsics calibration data from an image file",
             &PyKvWriteIntrinsicsFromBinary, "camera", "path"),
    };
}

}  // namespace kvpy
