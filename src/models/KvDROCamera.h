// The maker's USB cameras built on a QAPU board (DRO, DRU, and bridges that came up in recovery
// mode): every board register is an MCU register at 0x48 behind the bridge's I2C tunnel; AP1302
// host registers lie in the MCU's window at 0xF0000000 | register. Image properties are MCU
// registers; the MCU's boot-loader mode is extension-unit selector 12.
#pragma once

#include <cstdint>
#include <string>

#include "camera/KvKaveloUVCCamera.h"
#include "models/KvMcuBoardCamera.h"

class KvDROCamera : public KvMcuBoardCamera<KvKaveloUVCCamera> {
public:
    static constexpr uint8_t kMcuAddress = KvMcuRegisters::kUsbAddress;
    static constexpr uint16_t kBootDataRegister = 0x4000;
    static constexpr uint8_t kSelectorBootLoaderMode = 12;
    // Automatic gain needs both of these firmware versions.
    static constexpr const char* kAutoGainBridgeFirmware = "24.07.03.01";
    static constexpr const char* kAutoGainMcuFirmware = "24.07.01.01";

    // Touches no device.
    explicit KvDROCamera(cameraInfo info);
    ~KvDROCamera() override;

    int GetBSLMode(uint8_t& mode) override;
    int SetBSLMode(uint8_t mode) override;
    // The window is reached with a 4-byte register address, which the generic tunnel read does
    // not take: these build their tunnel payloads themselves.
    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;
    int ExportSensorConfig(std::string path) override;

    int GetMaxFPS(uint8_t& fps) override;
    int SetMaxFPS(uint8_t fps) override;

    int GetExposureMode(int& value, int& flag) override;
    int SetExposureMode(int value) override;
    int GetExposure(int& value, int& flag) override;
    int SetExposure(int value) override;
    int GetExposureMinimum(int& value, int& flag) override;
    int SetExposureMinimum(int value) override;
    int GetExposureMaximum(int& value, int& flag) override;
    int SetExposureMaximum(int value) override;
    int GetGain(int& value, int& flag) override;
    int SetGain(int value) override;
    int GetBacklightCompensation(double& value, int& flag) override;
    int SetBacklightCompensation(double value) override;
    int GetWhiteBalanceMode(int& value, int& flag) override;
    int SetWhiteBalanceMode(int value) override;
    int GetWhiteBalanceTemperature(int& value, int& flag) override;
    int SetWhiteBalanceTemperature(int value) override;
    int GetBrightness(double& value, int& flag) override;
    int SetBrightness(double value) override;
    int GetGamma(double& value, int& flag) override;
    int SetGamma(double value) override;
    int GetSaturation(double& value, int& flag) override;
    int SetSaturation(double value) override;
    int GetContrast(double& value, int& flag) override;
    int SetContrast(double value) override;
    int GetSharpness(double& value, int& flag) override;
    int SetSharpness(double value) override;
    int GetDenoise(double& value, int& flag) override;
    int SetDenoise(double value) override;
    int GetDigitalZoom(double& value, int& flag) override;
    int SetDigitalZoom(double value) override;
    int GetPan(double& value, int& flag) override;
    int SetPan(double value) override;
    int GetTilt(double& value, int& flag) override;
    int SetTilt(double value) override;
    int GetSpecialEffects(int& value, int& flag) override;
    int SetSpecialEffects(int value) override;
    int GetFlip(int& value, int& flag) override;
    int SetFlip(int value) override;
    int GetJPEGQuality(int& value, int& flag) override;
    int SetJPEGQuality(int value) override;
    int GetFlickMode(int& value, int& flag) override;
    int SetFlickMode(int value) override;

private:
    // Tunnel payload of one window access: device byte, register length 4, the window address
    // with the AP1302 register, and a data length of 2.
    void FillWindowPayload(uint8_t* payload, bool read, uint16_t reg) const;
};
