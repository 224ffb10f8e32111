// Base of the maker's USB cameras: firmware version, I2C tunnel, boot-data header, resets and the
// boot-loader switch, all as requests to UVC extension unit 3 of the USB bridge.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "camera/KvKaveloCamera.h"

class KvKaveloUVCCamera : public KvKaveloCamera {
public:
    static constexpr uint8_t kExtensionUnit = 3;
    static constexpr uint8_t kSelectorFirmwareVersion = 1;
    static constexpr uint8_t kSelectorBootloader = 2;
    static constexpr uint8_t kSelectorResetBridge = 3;
    static constexpr uint8_t kSelectorI2CTunnel = 6;
    static constexpr uint8_t kSelectorResetIsp = 9;
    static constexpr uint16_t kShortPayload = 256;
    static constexpr uint16_t kLongPayload = 512;
    // Device byte, register length and data length around the register address.
    static constexpr uint16_t kTunnelOverhead = 4;

    KvKaveloUVCCamera(cameraInfo info, uint8_t sensorFormatDeviceAddress, uint8_t bootDataDeviceAddress,
                      uint16_t bootDataRegister = 0x4000);
    ~KvKaveloUVCCamera() override;

    // The generic open, then the firmware version (which picks the tunnel payload size) and the
    // flip setting as the flip default.
    int Open() override;
    int GetUSBFirmwareVersion(std::string& version) override;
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

    // 0 when a tunnel record of this register length and data length fits the payload.
    int ValidateI2CParams(uint8_t registerLength, uint16_t length, bool shortPayload);
    // Writes the register address big-endian at offset 2 of a tunnel payload (lengths 1, 2, 4).
    void SetRegisterAddress(uint8_t* buffer, uint8_t registerLength, uint32_t reg);
    int ResetUVC();
    int ResetISP(bool flag);
    int EnterBootloaderMode();

    bool UsesShortTunnelPayload() const { return shortTunnelPayload; }
    // The most data bytes one tunnel record of the short or long payload carries with a register
    // address of this length (what ValidateI2CParams lets through); 0 for a register length the
    // tunnel does not take.
    static uint16_t MaxTunnelData(uint8_t registerLength, bool shortPayload);
    // As above, for the payload size this camera's firmware uses.
    uint16_t MaxTunnelData(uint8_t registerLength) const { return MaxTunnelData(registerLength, shortTunnelPayload); }

protected:
    // One extension-unit 3 request through the control channel: SET_CUR or GET_CUR.
    int SetExtensionUnit(uint8_t selector, uint16_t size, uint8_t* data);
    int GetExtensionUnit(uint8_t selector, uint16_t size, uint8_t* data);
    uint16_t TunnelPayloadSize() const { return shortTunnelPayload ? kShortPayload : kLongPayload; }
    // A one-byte SET_CUR on `selector`; logs `failure` at error level when it fails.
    int SetUnitByte(uint8_t selector, uint8_t value, const char* failure);

    // 256-byte payloads until a firmware version read says otherwise.
    bool shortTunnelPayload = true;
    uint16_t bootDataRegister;
};
