#include "models/KvQAPUCamera.h"
#include "models/KvSensorConfigExport.h"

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

int KvQAPUCamera::ExportSensorConfig(std::string path)
{
    return KvSensorConfigExport::Write(*this, path, KvSensorConfigExport::McuBoardRegisters(GetCameraInfo().i2cAddress));
}
