// Register family: generic I2C, AP1302 registers and the sensor registers behind the AP1302.
#include "BindingSupport.h"

namespace kvpy {
namespace {

// The read lands in two bytes, the first received being the high byte of the value. A length
// above 2 would not fit them: (-1, 0) without a transfer.
py::tuple PyKvGenericI2CRead(CameraRef camera, uint8_t device, uint8_t registerLength, uint16_t reg,
                             uint16_t length)
{
    uint8_t bytes[2] = {0, 0};
    if (length > sizeof(bytes))
        return py::make_tuple(-1, 0);
    const int status = Unlocked([&] {
        return KvGenericI2CRead(std::move(camera), device, registerLength, reg, length, bytes);
    });
    return py::make_tuple(status, bytes[0] * 256 + bytes[1]);
}

// One data byte: a length above 1 would have the library read past it, so -1 without a transfer.
int PyKvGenericI2CWrite(CameraRef camera, uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                        uint8_t data)
{
    if (length > 1)
        return -1;
    return Unlocked([&] { return KvGenericI2CWrite(std::move(camera), device, registerLength, reg, length, &data); });
}

py::tuple PyKvAP1302I2CRead(CameraRef camera, uint16_t reg)
{
    uint16_t value = 0;
    const int status = Unlocked([&] { return KvAP1302I2CRead(std::move(camera), reg, value); });
    return py::make_tuple(status, value);
}

py::tuple PyKvAP1302SensorRegisterRead(CameraRef camera, uint16_t sensorId, uint16_t reg)
{
    uint16_t value = 0;
    const int status = Unlocked([&] { return KvAP1302SensorRegisterRead(std::move(camera), sensorId, reg, value); });
    return py::make_tuple(status, value);
}

}  // namespace

std::vector<FunctionEntry> RegisterFunctions()
{
    return {
        Bind(24, "KvGenericI2CRead", "Generic I2C read", &PyKvGenericI2CRead,
             "camera", "device", "registerLength", "reg", "length"),
        Bind(25, "KvGenericI2CWrite", "Generic I2C write", &PyKvGenericI2CWrite,
             "camera", "device", "registerLength", "reg", "length", "data"),
        Bind(26, "KvAP1302I2CRead", "AP1302 I2C read", &PyKvAP1302I2CRead, "camera", "reg"),
        Bind(27, "KvAP1302I2CWrite", "AP1302 I2C write", Released<&KvAP1302I2CWrite>, "camera", "reg", "value"),
        Bind(28, "KvAP1302SensorRegisterRead", "AP1302 sensor register read", &PyKvAP1302SensorRegisterRead,
             "camera", "sensorId", "reg"),
        Bind(29, "KvAP1302SensorRegisterWrite", "AP1302 sensor register write", Released<&KvAP1302SensorRegisterWrite>,
             "camera", "sensorId", "reg", "value"),
    };
}

}  // namespace kvpy
