// The maker's MIPI CSI-2 boards of the QAPU and QAPE families: an MCU at the camera record's I2C
// address in front of an AP1302, whose host registers lie in the MCU's window. Most image
// properties are V4L2 controls of the sensor driver on the sensor sub-device; the current
// exposure, gain and throughput are MCU registers.
#pragma once

#include <cstdint>

#include "camera/KvKaveloMIPICamera.h"
#include "models/KvMcuBoardCamera.h"

class KvQAPUCamera : public KvMcuBoardCamera<KvKaveloMIPICamera> {
public:
    // Touches no device.
    explicit KvQAPUCamera(cameraInfo info);
    ~KvQAPUCamera() override;

    int GetBSLMode(uint8_t& mode) override;
    int SetBSLMode(uint8_t mode) override;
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
    int GetFlickMode(int& value, int& flag) override;
    int SetFlickMode(int value) override;

private:
    // One V4L2 control of the sensor sub-device: 0 with the value, or -1 (value untouched).
    int ReadControl(uint32_t id, int32_t& value);
    int WriteControl(uint32_t id, int32_t value);
    // The control's value with no flag: 0, or -1 (value and flag untouched).
    int ReadPlain(uint32_t id, int& value, int& flag);
    // The flag, 1 where flagged() holds for the exposure mode: 0, or -1 when the mode cannot be read.
    int FlagByExposureMode(int& flag, bool (*flagged)(int mode));
};
