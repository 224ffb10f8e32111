// The maker's DRA USB cameras: a QAPO board (an AP1302 with a boot-data EEPROM, no MCU) behind the
// USB bridge. AP1302 host registers are reached through extension-unit selector 5 of the bridge,
// a few of them also directly over the bridge's I2C tunnel at 0x3D; the boot-data header lies at
// offset 0 of the EEPROM at 0x54. Image properties, exposure, frame rate, timestamps, frame
// counter and eHDR are AP1302 registers; firmware and product checks go to the boot-data
// upgrader, on-sensor profiles to the profile member behind a USB firmware gate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "camera/KvKaveloUVCCamera.h"
#include "firmware/KvQAPOFirmwareUpgrade.h"
#include "models/KvEhdrControls.h"
#include "models/KvProfileGate.h"
#include "models/QAPOOSPProfile.h"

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
    // On-sensor profiles need this USB firmware or newer.
    static constexpr const char* kProfileUsbFirmware = "24.07.03.00";

    // One integer image property: its register, setter range and label, and the word codec.
    struct IntProperty {
        uint16_t reg;
        int minimum;
        int maximum;
        const char* label;
        uint16_t (*encode)(int value);
        // false for a word that names no value (the value then stays as it was)
        bool (*decode)(uint16_t word, int& value);
    };
    // One fractional image property, in one of the fixed-point encodings.
    struct DoubleProperty {
        uint16_t reg;
        double minimum;
        double maximum;
        const char* label;
        int codec;  // index into the codec table of the source
    };

    // Touches no device.
    explicit KvDRACamera(cameraInfo info);
    ~KvDRACamera() override;

    int UpgradeSensorFW(std::string firmwarePath, std::function<void(int)> progress) override;
    int UpgradeSensorFWFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress) override;
    int CheckProduct(std::string& productName, std::string& colorCode) override;
    int AP1302I2CRead(uint16_t reg, uint16_t& value) override;
    int AP1302I2CWrite(uint16_t reg, uint16_t value) override;
    int GetOSPProfileConfig(std::string& profileJson) override;
    int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag) override;
    int SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag) override;
    int GetCurrentGain(uint8_t& gain) override;
    uint16_t GetWidthRegisterAddr() const override;
    uint16_t GetHeightRegisterAddr() const override;
    uint16_t GetFormatRegisterAddr() const override;
    int GetCurrentExposure(uint32_t& exposure) override;
    int GetMaxFPS(uint8_t& fps) override;
    int SetMaxFPS(uint8_t fps) override;
    int GetThroughPut(uint16_t& throughput) override;
    int SetThroughPut(uint16_t throughput) override;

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

    int GetTimestamp(float& timestamp) override;
    int ResetTimestamp() override;
    int GetFrameCount(uint8_t& count) override;
    int ResetFrameCount() override;

    int GeteHDRMode(int& value, int& flag) override;
    int SeteHDRMode(int value) override;
    int GeteHDRMinimum(int& value, int& flag) override;
    int SeteHDRMinimum(int value) override;
    int GeteHDRMaximum(int& value, int& flag) override;
    int SeteHDRMaximum(int value) override;
    int GeteHDRRatioMin(int& value, int& flag) override;
    int SeteHDRRatioMin(int value) override;
    int GeteHDRRatioMax(int& value, int& flag) override;
    int SeteHDRRatioMax(int value) override;
    int GeteHDRAtmWeight(double& value, int& flag) override;
    int SeteHDRAtmWeight(double value) override;
    int GeteHDRAtmMax(double& value, int& flag) override;
    int SeteHDRAtmMax(double value) override;
    bool HasISPProperty(KV_ISP_IMAGE_PROPERTIES property) const override;
    int GetThroughPutRange(uint16_t& minimum, uint16_t& maximum) const override;
    int GetMaxFPSRange(uint8_t& minimum, uint8_t& maximum) const override;

    int ExportSensorConfig(std::string path) override;
    int GetSensorWorkMode(KV_SENSOR_MODE& mode) override;

    // The on-sensor profile, reached behind the camera's USB firmware gate.
    QAPOOSPProfile& OSPProfileMember() { return ospProfile; }

private:
    bool IsOpen() const { return m_control != nullptr; }

    int GetIntProperty(const IntProperty& property, int& value, int& flag);
    int SetIntProperty(const IntProperty& property, const char* operation, int value);
    int GetDoubleProperty(const DoubleProperty& property, double& value, int& flag);
    int SetDoubleProperty(const DoubleProperty& property, const char* operation, double value);
    // A 32-bit value in two 16-bit registers (high first) over selector 5, or over I2C at 0x3D.
    int Read32(uint16_t high, uint16_t low, uint32_t& value);
    int Write32(uint16_t high, uint16_t low, uint32_t value);
    int ReadDirect32(uint16_t reg, uint32_t& value);
    int WriteDirect32(uint16_t reg, uint32_t value);
    int ReadExposureLimit(uint16_t reg, int& value, int& flag);
    int SetExposureLimit(uint16_t reg, const char* operation, int value);
    // The exposure mode as the interface reads it; -1 when the read fails or names no mode.
    int CurrentExposureMode(bool& readOk);
    // Exposure 1000000 / fps, the way auto-gain mode needs it.
    int WriteAutoGainExposure(uint8_t fps);
    int SetWorkModeBit(uint16_t bit, const char* operation, const char* standbyMessage);
    // The eHDR mode and exposure counts need an AR0821 or AR0822 board (USB product ID 0821 or
    // 0822); the ratio and ATM pairs need the camera's eHDR support. Every eHDR register is the
    // AP1302's.
    bool EhdrProductId() const;
    KvEhdrControls MakeEhdrControls();

    KvQAPOFirmwareUpgrade firmwareUpgrade{this, kBootDataEeprom};
    QAPOOSPProfile ospProfile{this};
    KvProfileGate ospGate{"USB", kProfileUsbFirmware,
                          [this](std::string& version) { return GetUSBFirmwareVersion(version); }};
    KvEhdrControls ehdr{MakeEhdrControls()};
};
