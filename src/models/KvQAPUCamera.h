// The maker's MIPI CSI-2 boards of the QAPU and QAPE families: an MCU at the camera record's I2C
// address in front of an AP1302, whose host registers lie in the MCU's window.
#pragma once

#include <cstdint>

#include "camera/KvKaveloMIPICamera.h"
#include "models/KvMcuRegisters.h"
#include "models/QAPUOSPProfile.h"

class KvQAPUCamera : public KvKaveloMIPICamera {
public:
    // Touches no device.
    explicit KvQAPUCamera(cameraInfo info);
    ~KvQAPUCamera() override;

    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;

    KvMcuRegisters& McuRegisters() { return mcuRegisters; }

    // On-sensor profile, from MCU firmware 24.07.01.00 on.
    int SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag) override;
    int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag) override;
    int GetOSPProfileConfig(std::string& profileJson) override;
    QAPUOSPProfile& OSPProfileMember() { return ospProfile; }

protected:
    KvMcuRegisters mcuRegisters{this};

private:
    // 0 when the MCU firmware carries on-sensor profiles; -1 after an error naming the operation.
    int CheckOSPFirmware(const char* function);

    QAPUOSPProfile ospProfile{this};
};
