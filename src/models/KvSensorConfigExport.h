// Writer of sensor-configuration dump files, shared by the camera families: the families differ
// only in the list of registers they read and the devices they read them from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class KvKaveloCamera;

class KvSensorConfigExport {
public:
    // One 16-bit register of one I2C device.
    struct RegisterRead {
        uint8_t device;
        uint16_t address;
    };

    // Every second register of the MCU's identity, control, IMU, boot-data and magnetometer ranges.
    static std::vector<RegisterRead> McuBoardRegisters(uint8_t mcu);
    // The registers the QAPO tables name, each with the registers up to the end of its widest field;
    // header registers come from the boot-data EEPROM, the others from the ISP.
    static std::vector<RegisterRead> QapoBoardRegisters(uint8_t eeprom, uint8_t isp);

    // Writes the header and one record per register read through the camera's generic I2C read.
    // 0; -1 when the file cannot be written or a read fails (the records so far stay in the file).
    static int Write(KvKaveloCamera& camera, const std::string& path, const std::vector<RegisterRead>& registers);
};
