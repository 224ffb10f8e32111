// Register family: raw I2C, AP1302 registers and the sensor registers behind the AP1302 of the
// maker's cameras. 0 on success, -1 (or the camera's negative result) on failure.
#pragma once

#include "KvExport.h"

#include <cstdint>
#include <memory>

#include "KvTypes.h"

class KvCamera;

// `registerLength` bytes of register address (big-endian on the wire), `length` data bytes.
KAVELO_API int KvGenericI2CRead(std::shared_ptr<KvCamera> camera, uint8_t device, uint8_t registerLength, uint32_t reg,
                     uint16_t length, uint8_t* buffer);
KAVELO_API int KvGenericI2CWrite(std::shared_ptr<KvCamera> camera, uint8_t device, uint8_t registerLength, uint32_t reg,
                      uint16_t length, uint8_t* buffer);
KAVELO_API int KvAP1302I2CRead(std::shared_ptr<KvCamera> camera, uint16_t reg, uint16_t& value);
KAVELO_API int KvAP1302I2CWrite(std::shared_ptr<KvCamera> camera, uint16_t reg, uint16_t value);
KAVELO_API int KvAP1302SensorRegisterRead(std::shared_ptr<KvCamera> camera, uint16_t sensorId, uint16_t reg, uint16_t& value);
KAVELO_API int KvAP1302SensorRegisterWrite(std::shared_ptr<KvCamera> camera, uint16_t sensorId, uint16_t reg, uint16_t value);
