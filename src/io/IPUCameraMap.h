// Map from a camera record (product name and I2C bus) to the camera number that the Intel IPU
// camera source "icamerasrc" takes in its "device-name" property: the position of the camera's
// sensor in the IPU sensor description file.
#pragma once

#include <cstdint>
#include <map>
#include <string>

class IPUCameraMap {
public:
    static constexpr const char* kSensorDescription = "/etc/camera/ipu_adl/sensors/qapu.xml";

    // The map is read from `sensorDescription` at the first lookup.
    explicit IPUCameraMap(std::string sensorDescription = kSensorDescription);

    // Fills the map from the sensor description unless it already holds an entry: 0 when it holds
    // at least one afterwards, -1 (logged) when the file cannot be loaded or names no usable sensor.
    int CreateIPUCameraMapFromXML();

    // The sensor number of the camera with product name `devName` on I2C bus `i2cIdx`, or -1
    // (logged). A product name with exactly two "-" is looked up without its last part.
    int GetDeviceNameFromIPUCameraMap(const std::string& devName, int i2cIdx);

    // Key ("qapu-abc123-3") -> sensor number.
    const std::map<std::string, int32_t>& entries() const { return m_map; }

private:
    std::string m_sensorDescription;
    std::map<std::string, int32_t> m_map;
};
