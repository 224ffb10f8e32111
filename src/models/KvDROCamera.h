// The maker's USB cameras built on a QAPU board (DRO, DRU, and bridges that came up in recovery
// mode): every board register is an MCU register at 0x48 behind the bridge's I2C tunnel; AP1302
// host registers lie in the MCU's window at 0xF0000000 | register.
#pragma once

#include <cstdint>

#include "camera/KvKaveloUVCCamera.h"
#include "models/KvMcuRegisters.h"

class KvDROCamera : public KvKaveloUVCCamera {
public:
    static constexpr uint8_t kMcuAddress = KvMcuRegisters::kUsbAddress;
    static constexpr uint16_t kBootDataRegister = 0x4000;

    // Touches no device.
    explicit KvDROCamera(cameraInfo info);
    ~KvDROCamera() override;

    // The window is reached with a 4-byte register address, which the generic tunnel read does
    // not take: these build their tunnel payloads themselves.
    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;

    KvMcuRegisters& McuRegisters() { return mcuRegisters; }

protected:
    KvMcuRegisters mcuRegisters{this};

private:
    // Tunnel payload of one window access: device byte, register length 4, the window address
    // with the AP1302 register, and a data length of 2.
    void FillWindowPayload(uint8_t* payload, bool read, uint16_t reg) const;
};
