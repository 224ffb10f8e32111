// Base of the maker's MIPI CSI-2 camera boards: I2C messages to the board controller through the
// camera's I2C bus, the boot-data header at controller register 0x4000 and dma-buf frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "camera/KvKaveloCamera.h"

class KvKaveloMIPICamera : public KvKaveloCamera {
public:
    static constexpr uint16_t kBootDataRegister = 0x4000;
    // Data bytes one write message carries after its register address.
    static constexpr uint16_t kMaxWriteData = 512;

    KvKaveloMIPICamera(cameraInfo info, uint8_t sensorFormatDeviceAddress, uint8_t bootDataDeviceAddress);
    ~KvKaveloMIPICamera() override;

    int RawI2CRead(uint8_t device, uint16_t length, uint8_t* buffer) override;
    int GenericI2CRead(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                       uint8_t* buffer) override;
    int GenericI2CWrite(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                        uint8_t* buffer) override;
    int GetHeaderVersion(uint8_t& version) override;
    int GetBootdataHeaderV2(std::unique_ptr<KvHeaderV2>& header) override;
    int GetBootdataHeaderV3(std::unique_ptr<KvHeaderV3>& header) override;
    uint8_t GetSensorFormatDeviceAddr() override;
    uint16_t GetWidthRegisterAddr() const override;
    uint16_t GetHeightRegisterAddr() const override;
    uint16_t GetFormatRegisterAddr() const override;

    // Writes the low registerLength bytes of the register big-endian at the start of the buffer;
    // throws std::invalid_argument("Invalid register length") for lengths other than 1, 2 and 4.
    void SetRegisterAddress(uint8_t* buffer, uint8_t registerLength, uint32_t reg);
    // The product name of a version-3 header; 0 with the name untouched for newer versions.
    int GetHeaderProductName(std::string& name);
};
