// Abstract base of the maker's cameras: one virtual operation per camera feature, each with a base
// version that answers -1 (not supported), the members every maker camera shares, and the ISP
// property layer that maps the public ISP properties onto the feature operations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/KvAP1302Sensor.h"
#include "camera/KvGenericCamera.h"
#include "foundation/KvSharedTables.h"
#include "camera/ProfileConfig.h"

namespace YAML {
class Node;
}

// True exactly when the product ID text is one of the eHDR-capable USB product IDs.
bool IsProductIDSupportsEHDR(const std::string& productId);

class KvKaveloCamera : public KvGenericCamera {
public:
    KvKaveloCamera(cameraInfo info, uint8_t sensorFormatDeviceAddress, uint8_t bootDataDeviceAddress);
    ~KvKaveloCamera() override;

    // Firmware and raw device access.
    virtual int GetUSBFirmwareVersion(std::string& version);
    virtual int GetQAPUFirmwareVersion(std::string& version);
    virtual int RawI2CRead(uint8_t device, uint16_t length, uint8_t* buffer);
    virtual int GenericI2CRead(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                               uint8_t* buffer);
    virtual int GenericI2CWrite(uint8_t device, uint8_t registerLength, uint32_t reg, uint16_t length,
                                uint8_t* buffer);
    virtual int GetHeaderVersion(uint8_t& version);
    virtual int GetBootdataHeaderV2(std::unique_ptr<KvHeaderV2>& header);
    virtual int GetBootdataHeaderV3(std::unique_ptr<KvHeaderV3>& header);
    virtual int UpgradeSensorFW(std::string firmwarePath, std::function<void(int)> progress);
    virtual int WriteIntrinsicsFromBinary(std::string path);
    virtual int FlashProductInfo(std::string path);
    virtual int FlashEraseAllUnsecure();
    virtual int WriteIntrinsics(KvIntrinsics intrinsics);
    // The same writes with progress in percent up to 100 (`progress` may be empty). The base
    // versions run the plain operation and report 100 when it succeeds.
    virtual int WriteIntrinsicsFromBinaryWithProgress(std::string path, std::function<void(int)> progress);
    virtual int FlashProductInfoWithProgress(std::string path, std::function<void(int)> progress);
    virtual int FlashEraseAllUnsecureWithProgress(std::function<void(int)> progress);
    virtual int WriteIntrinsicsWithProgress(KvIntrinsics intrinsics, std::function<void(int)> progress);
    virtual int GetIntrinsics(KvIntrinsics& intrinsics);
    // The firmware, product-information and calibration writes from an image already in memory:
    // the bytes given are the bytes judged and written (`progress` may be empty). -1 here.
    virtual int UpgradeSensorFWFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress);
    virtual int FlashProductInfoFromData(const std::vector<uint8_t>& image, std::function<void(int)> progress);
    virtual int WriteIntrinsicsFromBinaryData(const std::vector<uint8_t>& image, std::function<void(int)> progress);
    virtual int CheckProduct(std::string& productName, std::string& colorCode);
    virtual int GetBSLMode(uint8_t& mode);
    virtual int SetBSLMode(uint8_t mode);
    virtual int AP1302I2CRead(uint16_t reg, uint16_t& value);
    virtual int AP1302I2CWrite(uint16_t reg, uint16_t value);
    // These three go to the AP1302 sensor-access member unless a class overrides them.
    virtual int GetSensorUniqueID(std::string& uid);
    virtual int AP1302SensorRegisterRead(uint16_t sensorId, uint16_t reg, uint16_t& value);
    virtual int AP1302SensorRegisterWrite(uint16_t sensorId, uint16_t reg, uint16_t value);
    virtual int GetOSPProfileConfig(std::string& profileJson);
    virtual int GetOSPProfileFlag(KV_OSP_PROFILE_FLAG& flag);
    virtual int SetOSPProfileFlag(KV_OSP_PROFILE_FLAG flag);
    virtual int GetCurrentGain(uint8_t& gain);
    // Where the current sensor format can be read; every concrete class says.
    virtual uint8_t GetSensorFormatDeviceAddr() = 0;
    virtual uint16_t GetWidthRegisterAddr() const = 0;
    virtual uint16_t GetHeightRegisterAddr() const = 0;
    virtual uint16_t GetFormatRegisterAddr() const = 0;
    virtual int GetCurrentExposure(uint32_t& exposure);
    virtual int GetMaxFPS(uint8_t& fps);
    virtual int SetMaxFPS(uint8_t fps);
    virtual int GetThroughPut(uint16_t& throughput);
    virtual int SetThroughPut(uint16_t throughput);

    // Image properties: getters return the value and a flag defined by the camera family.
    virtual int GetExposureMode(int& value, int& flag);
    virtual int SetExposureMode(int value);
    virtual int GetExposure(int& value, int& flag);
    virtual int SetExposure(int value);
    virtual int GetExposureMinimum(int& value, int& flag);
    virtual int SetExposureMinimum(int value);
    virtual int GetExposureMaximum(int& value, int& flag);
    virtual int SetExposureMaximum(int value);
    virtual int GetGain(int& value, int& flag);
    virtual int SetGain(int value);
    virtual int GetBacklightCompensation(double& value, int& flag);
    virtual int SetBacklightCompensation(double value);
    virtual int GetWhiteBalanceMode(int& value, int& flag);
    virtual int SetWhiteBalanceMode(int value);
    virtual int GetWhiteBalanceTemperature(int& value, int& flag);
    virtual int SetWhiteBalanceTemperature(int value);
    virtual int GetBrightness(double& value, int& flag);
    virtual int SetBrightness(double value);
    virtual int GetGamma(double& value, int& flag);
    virtual int SetGamma(double value);
    virtual int GetSaturation(double& value, int& flag);
    virtual int SetSaturation(double value);
    virtual int GetContrast(double& value, int& flag);
    virtual int SetContrast(double value);
    virtual int GetSharpness(double& value, int& flag);
    virtual int SetSharpness(double value);
    virtual int GetDenoise(double& value, int& flag);
    virtual int SetDenoise(double value);
    virtual int GetDigitalZoom(double& value, int& flag);
    virtual int SetDigitalZoom(double value);
    virtual int GetPan(double& value, int& flag);
    virtual int SetPan(double value);
    virtual int GetTilt(double& value, int& flag);
    virtual int SetTilt(double value);
    virtual int GetSpecialEffects(int& value, int& flag);
    virtual int SetSpecialEffects(int value);
    virtual int GetFlip(int& value, int& flag);
    virtual int SetFlip(int value);
    virtual int GetJPEGQuality(int& value, int& flag);
    virtual int SetJPEGQuality(int value);
    virtual int GetFlickMode(int& value, int& flag);
    virtual int SetFlickMode(int value);

    virtual int GetTimestamp(float& timestamp);
    virtual int ResetTimestamp();
    virtual int GetFrameCount(uint8_t& count);
    virtual int ResetFrameCount();

    virtual int GetTriggerMode(int& value, int& flag);
    virtual int SetTriggerMode(int value);
    virtual int GetFlashMode(int& value, int& flag);
    virtual int SetFlashMode(int value);
    virtual int GeteHDRMode(int& value, int& flag);
    virtual int SeteHDRMode(int value);
    virtual int GeteHDRMinimum(int& value, int& flag);
    virtual int SeteHDRMinimum(int value);
    virtual int GeteHDRMaximum(int& value, int& flag);
    virtual int SeteHDRMaximum(int value);
    virtual int GeteHDRRatioMin(int& value, int& flag);
    virtual int SeteHDRRatioMin(int value);
    virtual int GeteHDRRatioMax(int& value, int& flag);
    virtual int SeteHDRRatioMax(int value);
    virtual int GeteHDRAtmWeight(double& value, int& flag);
    virtual int SeteHDRAtmWeight(double value);
    virtual int GeteHDRAtmMax(double& value, int& flag);
    virtual int SeteHDRAtmMax(double value);

    virtual int ExportSensorConfig(std::string path);
    virtual int GetMCUType(KV_MCU_TYPE& type);
    virtual int GetSensorWorkMode(KV_SENSOR_MODE& mode);
    virtual int EnableIMUMode(KV_IMU_MODE mode);
    virtual int RebootIMUMode(KV_IMU_MODE mode);
    virtual int GetIMUAccData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode);
    virtual int GetIMUGyrData(std::vector<float>& data, KV_IMU_SELF_TEST_MODE mode);
    virtual int GetISPUData(KvImuIspu& data);
    virtual int GetIMUTemperature(float& temperature);
    virtual int GetIMUSensorTime(float& time);
    virtual int EnableIMUSelfTestMode(KV_IMU_SELF_TEST_MODE mode);
    virtual int GetIMUSelfTestData(IMUSelfTest& data);
    // Whether this camera has the ISP property at all: the eHDR set, the trigger and the flash
    // belong to some boards only; every other property of the range table every maker camera has.
    virtual bool HasISPProperty(KV_ISP_IMAGE_PROPERTIES property) const;
    // The values SetThroughPut and SetMaxFPS take on this camera; -1 where it has neither.
    virtual int GetThroughPutRange(uint16_t& minimum, uint16_t& maximum) const;
    virtual int GetMaxFPSRange(uint8_t& minimum, uint8_t& maximum) const;

    // ISP property layer: the public ISP properties as ints, scaled for fractional properties.
    int SetISPImageProcessing(KV_ISP_IMAGE_PROPERTIES property, int value);
    int GetISPImageProcessing(KV_ISP_IMAGE_PROPERTIES property, int& value, int& flag);
    // -1 also when the exposure limits' default cannot be read from a broken "KvExposure.yaml"
    // (the outputs then hold the table's values).
    int GetISPImageProcessingRange(KV_ISP_IMAGE_PROPERTIES property, int& minimum, int& maximum, int& step,
                                   int& defaultValue);
    // Writes every default that applies to this camera and logs failed writes; 0, or -1 when a
    // broken "KvExposure.yaml" left the exposure limits at the table's defaults.
    int SetISPImageProcessingDefault();
    int SetISPImageProcessingPrivate(KV_ISP_IMAGE_PROPERTIES property, ISPPropertyRange row, int value);
    int GetISPImageProcessingPrivate(KV_ISP_IMAGE_PROPERTIES property, ISPPropertyRange row, int& value,
                                     int& flag);
    bool IsEHDRSupported() const;
    // Whether the property's value is set by the camera itself in the present mode (exposure time
    // and gain under automatic exposure, the exposure limits outside it, the white-balance
    // temperature under automatic white balance), and the property whose value sets that mode
    // (ISP_IMAGE_PROP_MAX for a property no mode governs). The getter's result, as
    // GetISPImageProcessing gives it; the outputs are set only when it is 0 or more.
    int GetISPImageProcessingReadOnly(KV_ISP_IMAGE_PROPERTIES property, bool& readOnly,
                                      KV_ISP_IMAGE_PROPERTIES& modeProperty);
    // The property whose value decides whether `property` is read-only now; ISP_IMAGE_PROP_MAX for none.
    static KV_ISP_IMAGE_PROPERTIES ModePropertyOf(KV_ISP_IMAGE_PROPERTIES property);
    // Width, height and pixel format the sensor streams now; outputs untouched on failure.
    int GetCurrentSensorFormat(int& width, int& height, std::string& format);
    // Exposure limits of the current sensor format from "KvExposure.yaml" (maximum first): 0; -1
    // when the file has no entry for them; kExposureFileBroken (logged) when it cannot be parsed,
    // holds a value of the wrong kind or passes a bound of its reading (size, keys, value length).
    int GetISPExposureRange(std::string productName, int& maximum, int& minimum);
    static constexpr int kExposureFileBroken = -2;
    // The keys of a map node in document order; empty for anything else. Throws a YAML::Exception
    // when they hold more text than an exposure-range file may (aliases repeat a key's text).
    std::vector<std::string> GetYamlRootName(const YAML::Node& node);

    uint8_t GetBootDataDeviceAddress() const { return bootDataDeviceAddress; }
    int GetDefaultFlip() const { return defaultFlip; }
    ProfileConfig& GetProfileConfig() { return profileConfig; }
    KvAP1302Sensor& GetAP1302Sensor() { return ap1302Sensor; }

    // Registers of the board controller holding the sensor's current width, height and format,
    // on the USB and the MIPI boards alike.
    static constexpr uint16_t kSensorWidthRegister = 0x3100;
    static constexpr uint16_t kSensorHeightRegister = 0x3102;
    static constexpr uint16_t kSensorFormatRegister = 0x3104;

protected:
    // The maker's cameras off USB offer their ISP's image controls, not the video node's.
    bool ServesNodeControls() const override { return false; }
    // GetISPExposureRange on the file at `path`; the YAML reader's errors pass through.
    int ReadISPExposureRange(const std::string& path, const std::string& productName, int& maximum, int& minimum);
    // Reads a whole boot-data header (made when the caller passes none) from the 16-bit register
    // `reg` of `device` with one GenericI2CRead.
    template <class Header>
    int ReadBootDataHeader(uint8_t device, uint16_t reg, std::unique_ptr<Header>& header)
    {
        if (!header)
            header = std::make_unique<Header>();
        return GenericI2CRead(device, 2, reg, sizeof(Header), reinterpret_cast<uint8_t*>(header.get()));
    }

    KvAP1302Sensor ap1302Sensor;
    ProfileConfig profileConfig;
    uint8_t sensorFormatDeviceAddress;
    uint8_t bootDataDeviceAddress;
    int32_t defaultFlip = 0;
};
