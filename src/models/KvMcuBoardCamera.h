// What the two camera classes of the QAPU boards share over their different bases (the USB base
// for DRO cameras, the MIPI CSI-2 base for QAPU boards): the MCU register access, the board
// features of the MCU firmware (work mode, eHDR, flash, trigger, timestamp, frame counter), the
// IMU of QAPE boards, the on-sensor profile behind its firmware gate, the current gain and
// exposure, the throughput, and the operations the MCU upgrader answers. Every operation here
// fails with -1, without a request, while the camera is not open.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/KvQAPUFirmwareUpgrade.h"
#include "kavelo-base/KvBaseCameraFamily.h"
#include "models/KvMcuBoardFeatures.h"
#include "models/KvMcuRegisters.h"
#include "models/KvProfileGate.h"
#include "models/KvQapeImu.h"
#include "models/QAPUOSPProfile.h"

template <class Base>
class KvMcuBoardCamera : public Base {
public:
    template <class... BaseArgs>
    KvMcuBoardCamera(KvMcuBoardTraits boardTraits, KvImuTraits imuTraits, BaseArgs&&... baseArgs)
        : Base(std::forward<BaseArgs>(baseArgs)...),
          features(*this, mcuRegisters, boardTraits),
          imu(*this, mcuRegisters, imuTraits),
          firmwareUpgrade(this, mcuRegisters.DeviceAddress())
    {
    }

    // On-sensor profiles need this MCU firmware or newer.
    static constexpr const char* kProfileMcuFirmware = "24.07.01.00";
    // The MCU registers of the sensor's current exposure (upper and lower half) and gain, and of
    // the throughput.
    static constexpr uint16_t kCurrentExposureUpper = 0x312A;
    static constexpr uint16_t kCurrentExposureLower = 0x312C;
    static constexpr uint16_t kCurrentGainRegister = 0x312E;
    static constexpr uint16_t kThroughputRegister = 0x3108;

    KvMcuRegisters& McuRegisters() { return mcuRegisters; }
    // The on-sensor profile, reached behind the MCU firmware gate.
    QAPUOSPProfile& OSPProfileMember() { return ospProfile; }

    // On-sensor profile, from MCU firmware 24.07.01.00 on.
    int GetOSPProfileConfig(std::string& profileJson) override
    {
        return IsOpen() ? ospGate.GetOSPProfileConfig(ospProfile, profileJson) : -1;
    }
    int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag) override
    {
        return IsOpen() ? ospGate.GetOSPProfileFlag(ospProfile, flag) : -1;
    }
    int SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag) override
    {
        return IsOpen() ? ospGate.SetOSPProfileFlag(ospProfile, flag) : -1;
    }

    // The gain in force: the low byte of its register, 0 read as 1.
    int GetCurrentGain(uint8_t& gain) override
    {
        uint16_t word = 0;
        if (!IsOpen() || mcuRegisters.ReadWord(kCurrentGainRegister, word) != 0)
            return -1;
        const auto second = static_cast<uint8_t>(word & 0xFF);
        gain = second == 0 ? 1 : second;
        return 0;
    }
    int GetCurrentExposure(uint32_t& exposure) override
    {
        return IsOpen() ? mcuRegisters.ReadWordPair(kCurrentExposureUpper, kCurrentExposureLower, exposure) : -1;
    }
    int GetThroughPut(uint16_t& throughput) override
    {
        return IsOpen() ? mcuRegisters.ReadWord(kThroughputRegister, throughput) : -1;
    }
    int SetThroughPut(uint16_t throughput) override
    {
        return IsOpen() ? mcuRegisters.WriteWord(kThroughputRegister, throughput) : -1;
    }

    // MCU upgrader: firmware version, MCU type, product check, firmware and calibration. A closed
    // camera has no channel to the board: refused before the upgrader is asked.
    int GetQAPUFirmwareVersion(std::string& version) override
    {
        return IsOpen() ? firmwareUpgrade.GetQAPUFirmwareVersion(version) : -1;
    }
    int GetMCUType(KV_MCU_TYPE& type) override { return IsOpen() ? firmwareUpgrade.GetMCUType(type) : -1; }
    int CheckProduct(std::string& productName, std::string& colorType) override
    {
        return IsOpen() ? firmwareUpgrade.CheckProduct(productName, colorType) : -1;
    }
    int UpgradeSensorFW(std::string path, std::function<void(int)> progress) override
    {
        return IsOpen() ? firmwareUpgrade.UpgradeSensorFW(std::move(path), std::move(progress)) : -1;
    }
    int UpgradeSensorFWFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress) override
    {
        return IsOpen() ? firmwareUpgrade.UpgradeSensorFWFromData(image, std::move(progress)) : -1;
    }
    int FlashProductInfoFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress) override
    {
        return IsOpen() ? firmwareUpgrade.FlashProductInfoFromData(image, std::move(progress)) : -1;
    }
    int WriteIntrinsicsFromBinaryData(const std::vector<uint8_t>& image, std::function<void(int)> progress) override
    {
        return IsOpen() ? firmwareUpgrade.WriteIntrinsicsFromBinaryData(image, std::move(progress)) : -1;
    }
    int WriteIntrinsicsFromBinary(std::string path) override
    {
        return IsOpen() ? firmwareUpgrade.WriteIntrinsicsFromBinary(std::move(path)) : -1;
    }
    int FlashProductInfo(std::string path) override
    {
        return IsOpen() ? firmwareUpgrade.FlashProductInfo(std::move(path)) : -1;
    }
    int FlashEraseAllUnsecure() override { return IsOpen() ? firmwareUpgrade.FlashEraseAllUnsecure() : -1; }
    int WriteIntrinsics(KvIntrinsics intrinsics) override
    {
        return IsOpen() ? firmwareUpgrade.WriteIntrinsics(intrinsics) : -1;
    }
    int WriteIntrinsicsFromBinaryWithProgress(std::string path, std::function<void(int)> progress) override
    {
        return IsOpen() ? firmwareUpgrade.WriteIntrinsicsFromBinary(std::move(path), std::move(progress)) : -1;
    }
    int FlashProductInfoWithProgress(std::string path, std::function<void(int)> progress) override
    {
        return IsOpen() ? firmwareUpgrade.FlashProductInfo(std::move(path), std::move(progress)) : -1;
    }
    int FlashEraseAllUnsecureWithProgress(std::function<void(int)> progress) override
    {
        return IsOpen() ? firmwareUpgrade.FlashEraseAllUnsecure(std::move(progress)) : -1;
    }
    int WriteIntrinsicsWithProgress(KvIntrinsics intrinsics, std::function<void(int)> progress) override
    {
        return IsOpen() ? firmwareUpgrade.WriteIntrinsics(intrinsics, std::move(progress)) : -1;
    }
    int GetIntrinsics(KvIntrinsics& intrinsics) override
    {
        return IsOpen() ? firmwareUpgrade.GetIntrinsics(intrinsics) : -1;
    }

    // Board features of the MCU firmware.
    int GetSensorWorkMode(KV_SENSOR_MODE& mode) override { return features.GetSensorWorkMode(mode); }
    int GetTimestamp(float& timestamp) override { return features.GetTimestamp(timestamp); }
    int ResetTimestamp() override { return features.ResetTimestamp(); }
    int GetFrameCount(uint8_t& count) override { return features.GetFrameCount(count); }
    int ResetFrameCount() override { return features.ResetFrameCount(); }
    int GetTriggerMode(int& value, int& flag) override { return features.GetTriggerMode(value, flag); }
    int SetTriggerMode(int value) override { return features.SetTriggerMode(value); }
    int GetFlashMode(int& value, int& flag) override { return features.GetFlashMode(value, flag); }
    int SetFlashMode(int value) override { return features.SetFlashMode(value); }
    int GeteHDRMode(int& value, int& flag) override { return features.Ehdr().GeteHDRMode(value, flag); }
    int SeteHDRMode(int value) override { return features.Ehdr().SeteHDRMode(value); }
    int GeteHDRMinimum(int& value, int& flag) override { return features.Ehdr().GeteHDRMinimum(value, flag); }
    int SeteHDRMinimum(int value) override { return features.Ehdr().SeteHDRMinimum(value); }
    int GeteHDRMaximum(int& value, int& flag) override { return features.Ehdr().GeteHDRMaximum(value, flag); }
    int SeteHDRMaximum(int value) override { return features.Ehdr().SeteHDRMaximum(value); }
    int GeteHDRRatioMin(int& value, int& flag) override { return features.Ehdr().GeteHDRRatioMin(value, flag); }
    int SeteHDRRatioMin(int value) override { return features.Ehdr().SeteHDRRatioMin(value); }
    int GeteHDRRatioMax(int& value, int& flag) override { return features.Ehdr().GeteHDRRatioMax(value, flag); }
    int SeteHDRRatioMax(int value) override { return features.Ehdr().SeteHDRRatioMax(value); }
    int GeteHDRAtmWeight(double& value, int& flag) override { return features.Ehdr().GeteHDRAtmWeight(value, flag); }
    int SeteHDRAtmWeight(double value) override { return features.Ehdr().SeteHDRAtmWeight(value); }
    int GeteHDRAtmMax(double& value, int& flag) override { return features.Ehdr().GeteHDRAtmMax(value, flag); }
    int SeteHDRAtmMax(double value) override { return features.Ehdr().SeteHDRAtmMax(value); }

    bool SystemStatusWork() { return features.SystemStatusWork(); }
    bool GeteHDRFromMCU() { return features.GeteHDRFromMCU(); }
    int ReadeHDRRegister(uint16_t ap1302Reg, uint16_t mcuReg, uint16_t& value)
    {
        return Base::GetControl() ? features.ReadeHDRRegister(ap1302Reg, mcuReg, value) : -1;
    }
    int WriteeHDRRegister(uint16_t ap1302Reg, uint16_t mcuReg, uint16_t value)
    {
        return Base::GetControl() ? features.WriteeHDRRegister(ap1302Reg, mcuReg, value) : -1;
    }

    // IMU of QAPE boards.
    int EnableIMUMode(KV_IMU_MODE mode) override { return imu.EnableIMUMode(mode); }
    int RebootIMUMode(KV_IMU_MODE mode) override { return imu.RebootIMUMode(mode); }
    int GetIMUAccData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode) override
    {
        return imu.GetIMUAccData(data, mode);
    }
    int GetIMUGyrData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode) override
    {
        return imu.GetIMUGyrData(data, mode);
    }
    int GetISPUData(KvImuIspu& data) override { return imu.GetISPUData(data); }
    int GetIMUTemperature(float& temperature) override { return imu.GetIMUTemperature(temperature); }
    int GetIMUSensorTime(float& time) override { return imu.GetIMUSensorTime(time); }
    int EnableIMUSelfTestMode(KV_IMU_SELF_TEST_MODE mode) override { return imu.EnableIMUSelfTestMode(mode); }
    int GetIMUSelfTestData(IMUSelfTest& data) override { return imu.GetIMUSelfTestData(data); }

    // The eHDR set where the board's sensor has it, the trigger on every board, the flash on the
    // QAPU and QAPE boards.
    bool HasISPProperty(KV_ISP_IMAGE_PROPERTIES property) const override
    {
        if (property >= ISP_IMAGE_EHDR_MODE && property <= ISP_EHDR_ATM_MAX)
            return this->IsEHDRSupported();
        if (property == ISP_IMAGE_TRIGGER_MODE)
            return true;
        if (property == ISP_IMAGE_FLASH_MODE)
            return kvbase::CameraFamily::HasMcuFirmware(this->GetCameraInfo().productType);
        return Base::HasISPProperty(property);
    }
    // Both are MCU registers that take any value of their width.
    int GetThroughPutRange(uint16_t& minimum, uint16_t& maximum) const override
    {
        minimum = 0;
        maximum = UINT16_MAX;
        return 0;
    }
    int GetMaxFPSRange(uint8_t& minimum, uint8_t& maximum) const override
    {
        minimum = 0;
        maximum = UINT8_MAX;
        return 0;
    }

    static int32_t FixSign(uint32_t value, uint8_t bits) { return KvQapeImu::FixSign(value, bits); }
    static float Lsb2Mg(int32_t reading, int32_t scale) { return KvQapeImu::Lsb2Mg(reading, scale); }

protected:
    bool IsOpen() const { return Base::GetControl() != nullptr; }

    KvMcuRegisters mcuRegisters{this};

    QAPUOSPProfile ospProfile{this};
    KvProfileGate ospGate{"QAPU", kProfileMcuFirmware,
                          [this](std::string& version) { return this->GetQAPUFirmwareVersion(version); }};

private:
    KvMcuBoardFeatures features;
    KvQapeImu imu;
    KvQAPUFirmwareUpgrade firmwareUpgrade;
};
