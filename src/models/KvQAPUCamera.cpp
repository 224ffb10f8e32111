#include "models/KvQAPUCamera.h"

#include "foundation/CompareVersions.h"
#include "foundation/KvLogger.h"

namespace {

constexpr const char* kOSPFirmware = "24.07.01.00";

}  // namespace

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

int KvQAPUCamera::CheckOSPFirmware(const char* function)
{
    std::string version;
    if (GetQAPUFirmwareVersion(version) < 0) {
        KvLogger::error("[{}][{}] Get QAPU firmware version failed.", function, __LINE__);
        return -1;
    }
    if (CompareVersions(version, kOSPFirmware) == -1) {
        KvLogger::error("[{}][{}] OSP profile only support QAPU firmware version higher than 24.07.01.00.", function,
                        __LINE__);
        return -1;
    }
    return 0;
}

int KvQAPUCamera::SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag)
{
    return CheckOSPFirmware("SetOSPProfileFlag") < 0 ? -1 : ospProfile.SetOSPProfileFlag(flag);
}

int KvQAPUCamera::GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag)
{
    return CheckOSPFirmware("GetOSPProfileFlag") < 0 ? -1 : ospProfile.GetOSPProfileFlag(flag);
}

int KvQAPUCamera::GetOSPProfileConfig(std::string& profileJson)
{
    return CheckOSPFirmware("GetOSPProfileConfig") < 0 ? -1 : ospProfile.GetOSPProfileConfig(profileJson);
}
