// IMU family of QAPE boards. Samples come back as float32 arrays owning a copy of the values.
#include "BindingSupport.h"

namespace kvpy {
namespace {

using ImuRead = int (*)(std::shared_ptr<KvCamera>, std::vector<float>&, KV_IMU_SELF_TEST_MODE);

// (status, samples); whatever a failed read left in the list is dropped.
py::tuple ImuSamples(ImuRead read, CameraRef camera, KV_IMU_SELF_TEST_MODE mode)
{
    std::vector<float> samples;
    // The camera is moved into the read, whose ImuRead signature takes its own shared pointer by
    // value; samples stays here to be copied out.
    const int status = Unlocked([&] { return read(std::move(camera), samples, mode); });
    // Any nonzero status answers an empty float32 array, so values a failed read put in samples
    // never reach Python.
    if (status != 0)
        return py::make_tuple(status, py::array_t<float>(0));
    // Given a size and a data pointer but no base, py::array_t copies the values, so the array
    // does not depend on samples after the return.
    return py::make_tuple(status, py::array_t<float>(static_cast<py::ssize_t>(samples.size()), samples.data()));
}

// Both sample reads share ImuSamples and differ only in the library function passed in.
py::tuple PyKvGetIMUAccData(CameraRef c, KV_IMU_SELF_TEST_MODE mode) { return ImuSamples(&KvGetIMUAccData, std::move(c), mode); }
py::tuple PyKvGetIMUGyrData(CameraRef c, KV_IMU_SELF_TEST_MODE mode) { return ImuSamples(&KvGetIMUGyrData, std::move(c), mode); }
// The readings that take no mode go through QueryCamera instead.
py::tuple PyKvGetISPUData(CameraRef c) { return QueryCamera(&KvGetISPUData, std::move(c)); }
py::tuple PyKvGetIMUTemperature(CameraRef c) { return QueryCamera(&KvGetIMUTemperature, std::move(c)); }
py::tuple PyKvGetIMUSensorTime(CameraRef c) { return QueryCamera(&KvGetIMUSensorTime, std::move(c)); }

}  // namespace

std::vector<FunctionEntry> ImuFunctions()
{
    // The enable, reboot and self-test entries bind library functions through Released; only the
    // reads that return data have wrappers above.
    return {
        Bind(68, "KvEnableIMUMode", "Enable IMU mode", Released<&KvEnableIMUMode>, "camera", "mode"),
        Bind(69, "KvRebootIMUMode", "Reboot IMU mode", Released<&KvRebootIMUMode>, "camera", "mode"),
        Bind(70, "KvGetIMUAccData", "Get IMU Accelerometer data", &PyKvGetIMUAccData, "camera", "mode"),
        Bind(71, "KvGetIMUGyrData", "Get IMU Gyroscope data", &PyKvGetIMUGyrData, "camera", "mode"),
        Bind(72, "KvGetISPUData", "Get IMU ISPU data", &PyKvGetISPUData, "camera"),
        Bind(73, "KvGetIMUTemperature", "Get IMU Temperature data", &PyKvGetIMUTemperature, "camera"),
        Bind(74, "KvGetIMUSensorTime", "Get IMU Sensor timestamp", &PyKvGetIMUSensorTime, "camera"),
        Bind(115, "KvEnableIMUSelfTestMode", "Enable IMU self-test mode", Released<&KvEnableIMUSelfTestMode>,
             "camera", "mode"),
    };
}

}  // namespace kvpy
