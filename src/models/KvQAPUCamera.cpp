#include "models/KvQAPUCamera.h"

KvQAPUCamera::KvQAPUCamera(cameraInfo info) : KvKaveloMIPICamera(info, info.i2cAddress, info.i2cAddress)
{
    defaultFlip = 0;
}

KvQAPUCamera::~KvQAPUCamera() = default;

int KvQAPUCamera::AP1302I2CRead(uint16_t reg, uint16_t& value)
{
    return mcuRegisters.ReadAP1302(reg, value);
}

int KvQAPUCamera::AP1302I2CWrite(uint16_t reg, uint16_t value)
{
    return mcuRegisters.WriteAP1302(reg, value);
}
