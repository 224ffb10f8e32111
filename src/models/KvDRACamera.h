// The maker's DRA USB cameras: a QAPO board (an AP1302 with a boot-data EEPROM, no MCU) behind the
// USB bridge. AP1302 host registers are reached through extension-unit selector 5 of the bridge,
// a few of them also directly over the bridge's I2C tunnel at 0x3D; the boot-data header lies at
// offset 0 of the EEPROM at 0x54.
#pragma once

#include <cstdint>

#include "camera/KvKaveloUVCCamera.h"

class KvDRACamera : public KvKaveloUVCCamera {
public:
    static constexpr uint8_t kAP1302Address = 0x3D;
    static constexpr uint8_t kBootDataEeprom = 0x54;
    static constexpr uint16_t kBootDataOffset = 0x0000;
    static constexpr uint8_t kSelectorAP1302 = 5;
    // op, register high and low, value high and low.
    static constexpr uint16_t kAP1302PayloadSize = 5;
    static constexpr uint8_t kAP1302OpWrite = 0;
    static constexpr uint8_t kAP1302OpRead = 1;

    static constexpr uint16_t kWidthRegister = 0x2000;
    static constexpr uint16_t kHeightRegister = 0x2002;
    static constexpr uint16_t kFormatRegister = 0x2012;

    // Touches no device.
    explicit KvDRACamera(cameraInfo info);
    ~KvDRACamera() override;

    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;
    uint16_t GetWidthRegisterAddr() const override;
    uint16_t GetHeightRegisterAddr() const override;
    uint16_t GetFormatRegisterAddr() const override;
};
