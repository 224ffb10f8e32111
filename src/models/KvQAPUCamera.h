// The maker's MIPI CSI-2 boards of the QAPU and QAPE families: an MCU at the camera record's I2C
// address in front of an AP1302, whose host registers lie in the MCU's window.
#pragma once

#include <cstdint>

#include "camera/KvKaveloMIPICamera.h"
#include "models/KvMcuRegisters.h"

class KvQAPUCamera : public KvKaveloMIPICamera {
public:
    // Touches no device.
    explicit KvQAPUCamera(cameraInfo info);
    ~KvQAPUCamera() override;

    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;

    KvMcuRegisters& McuRegisters() { return mcuRegisters; }

protected:
    KvMcuRegisters mcuRegisters{this};
};
