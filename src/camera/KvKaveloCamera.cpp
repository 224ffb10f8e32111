/*
 * Gives each feature operation of the maker's camera base a body that answers -1 and leaves its
 * outputs alone, so a concrete camera takes on a feature by overriding that one operation. The
 * real work here is small. The progress writes call the plain writes virtually, so a subclass that
 * overrides only a plain write gets working progress for it. The three AP1302 calls hand off to
 * the sensor member that was built around this camera. HasISPProperty narrows the shared ISP range
 * table.
 */
#include "camera/KvKaveloCamera.h"

#include <utility>

// The sensor and profile members receive a pointer to a camera whose derived parts are not built
// yet, so a virtual call through it during their construction would reach these base bodies, not a
// subclass override. The initializers follow the header's member order.
KvKaveloCamera::KvKaveloCamera(cameraInfo info, uint8_t sensorFormatDeviceAddress, uint8_t bootDataDeviceAddress)
    : KvGenericCamera(std::move(info)),
      ap1302Sensor(this),
      profileConfig(this),
      sensorFormatDeviceAddress(sensorFormatDeviceAddress),
      bootDataDeviceAddress(bootDataDeviceAddress)
{
}

KvKaveloCamera::~KvKaveloCamera() = default;

// Base versions: a camera class supports a feature by overriding its operation.
int KvKaveloCamera::GetUSBFirmwareVersion(std::string&) { return -1; }
int KvKaveloCamera::GetQAPUFirmwareVersion(std::string&) { return -1; }
// The raw and generic transfers write nothing into the buffer here, so after -1 the buffer still
// holds whatever the caller put in it.
int KvKaveloCamera::RawI2CRead(uint8_t, uint16_t, uint8_t*) { return -1; }
int KvKaveloCamera::GenericI2CRead(uint8_t, uint8_t, uint32_t, uint16_t, uint8_t*) { return -1; }
int KvKaveloCamera::GenericI2CWrite(uint8_t, uint8_t, uint32_t, uint16_t, uint8_t*) { return -1; }
int KvKaveloCamera::GetHeaderVersion(uint8_t&) { return -1; }
// Unlike ReadBootDataHeader, these base versions never allocate: a null header passed in is still
// null after the -1.
int KvKaveloCamera::GetBootdataHeaderV2(std::unique_ptr<KvHeaderV2>&) { return -1; }
int KvKaveloCamera::GetBootdataHeaderV3(std::unique_ptr<KvHeaderV3>&) { return -1; }
// The progress callback is never called by the base version.
int KvKaveloCamera::UpgradeSensorFW(std::string, std::function<void(int)>) { return -1; }
int KvKaveloCamera::WriteIntrinsicsFromBinary(std::string) { return -1; }
int KvKaveloCamera::FlashProductInfo(std::string) { return -1; }
int KvKaveloCamera::FlashEraseAllUnsecure() { return -1; }
int KvKaveloCamera::WriteIntrinsics(KvIntrinsics) { return -1; }
// The in-memory variants ignore both the image and the progress callback.
int KvKaveloCamera::UpgradeSensorFWFromData(const std::vector<uint8_t>&, std::function<void(int)>) { return -1; }
int KvKaveloCamera::FlashProductInfoFromData(const std::vector<uint8_t>&, std::function<void(int)>) { return -1; }
int KvKaveloCamera::WriteIntrinsicsFromBinaryData(const std::vector<uint8_t>&, std::function<void(int)>) { return -1; }

namespace {

// Reports 100 only on exactly 0 and sends no intermediate values. For example, the base
// FlashProductInfo returns -1, so FlashProductInfoWithProgress returns -1 and the callback is
// never called. An empty std::function is skipped rather than invoked.
int ReportedWhole(int result, const std::function<void(int)>& progress)
{
    if (result == 0 && progress)
        progress(100);
    return result;
}

}  // namespace

// The plain operation is reached through the virtual call, so this wrapper reports completion for
// whichever override is active. A subclass that overrides the wrapper itself replaces this
// behaviour completely.
int KvKaveloCamera::WriteIntrinsicsFromBinaryWithProgress(std::string path, std::function<void(int)> progress)
{
    return ReportedWhole(WriteIntrinsicsFromBinary(std::move(path)), progress);
}

int KvKaveloCamera::FlashProductInfoWithProgress(std::string path, std::function<void(int)> progress)
{
    return ReportedWhole(FlashProductInfo(std::move(path)), progress);
}

int KvKaveloCamera::FlashEraseAllUnsecureWithProgress(std::function<void(int)> progress)
{
    return ReportedWhole(FlashEraseAllUnsecure(), progress);
}

int KvKaveloCamera::WriteIntrinsicsWithProgress(KvIntrinsics intrinsics, std::function<void(int)> progress)
{
    return ReportedWhole(WriteIntrinsics(intrinsics), progress);
}
int KvKaveloCamera::GetIntrinsics(KvIntrinsics&) { return -1; }
int KvKaveloCamera::CheckProduct(std::string&, std::string&) { return -1; }
int KvKaveloCamera::GetBSLMode(uint8_t&) { return -1; }
int KvKaveloCamera::SetBSLMode(uint8_t) { return -1; }
int KvKaveloCamera::AP1302I2CRead(uint16_t, uint16_t&) { return -1; }
int KvKaveloCamera::AP1302I2CWrite(uint16_t, uint16_t) { return -1; }

// The result and the uid come from the AP1302 sensor member unchanged; this class adds no checks
// of its own.
int KvKaveloCamera::GetSensorUniqueID(std::string& uid)
{
    return ap1302Sensor.GetSensorUniqueID(uid);
}

int KvKaveloCamera::AP1302SensorRegisterRead(uint16_t sensorId, uint16_t reg, uint16_t& value)
{
    return ap1302Sensor.AP1302SensorRegisterRead(sensorId, reg, value);
}

int KvKaveloCamera::AP1302SensorRegisterWrite(uint16_t sensorId, uint16_t reg, uint16_t value)
{
    return ap1302Sensor.AP1302SensorRegisterWrite(sensorId, reg, value);
}

int KvKaveloCamera::GetOSPProfileConfig(std::string&) { return -1; }
int KvKaveloCamera::GetOSPProfileFlag(KV_OSP_PROFILE_FLAG&) { return -1; }
int KvKaveloCamera::SetOSPProfileFlag(KV_OSP_PROFILE_FLAG) { return -1; }
int KvKaveloCamera::GetCurrentGain(uint8_t&) { return -1; }
int KvKaveloCamera::GetCurrentExposure(uint32_t&) { return -1; }
int KvKaveloCamera::GetMaxFPS(uint8_t&) { return -1; }
int KvKaveloCamera::SetMaxFPS(uint8_t) { return -1; }
int KvKaveloCamera::GetThroughPut(uint16_t&) { return -1; }
int KvKaveloCamera::SetThroughPut(uint16_t) { return -1; }

// On the base -1, a getter leaves both value and flag as the caller passed them.
int KvKaveloCamera::GetExposureMode(int&, int&) { return -1; }
int KvKaveloCamera::SetExposureMode(int) { return -1; }
int KvKaveloCamera::GetExposure(int&, int&) { return -1; }
int KvKaveloCamera::SetExposure(int) { return -1; }
int KvKaveloCamera::GetExposureMinimum(int&, int&) { return -1; }
int KvKaveloCamera::SetExposureMinimum(int) { return -1; }
int KvKaveloCamera::GetExposureMaximum(int&, int&) { return -1; }
int KvKaveloCamera::SetExposureMaximum(int) { return -1; }
int KvKaveloCamera::GetGain(int&, int&) { return -1; }
int KvKaveloCamera::SetGain(int) { return -1; }
int KvKaveloCamera::GetBacklightCompensation(double&, int&) { return -1; }
int KvKaveloCamera::SetBacklightCompensation(double) { return -1; }
int KvKaveloCamera::GetWhiteBalanceMode(int&, int&) { return -1; }
int KvKaveloCamera::SetWhiteBalanceMode(int) { return -1; }
int KvKaveloCamera::GetWhiteBalanceTemperature(int&, int&) { return -1; }
int KvKaveloCamera::SetWhiteBalanceTemperature(int) { return -1; }
int KvKaveloCamera::GetBrightness(double&, int&) { return -1; }
int KvKaveloCamera::SetBrightness(double) { return -1; }
int KvKaveloCamera::GetGamma(double&, int&) { return -1; }
int KvKaveloCamera::SetGamma(double) { return -1; }
int KvKaveloCamera::GetSaturation(double&, int&) { return -1; }
int KvKaveloCamera::SetSaturation(double) { return -1; }
int KvKaveloCamera::GetContrast(double&, int&) { return -1; }
int KvKaveloCamera::SetContrast(double) { return -1; }
int KvKaveloCamera::GetSharpness(double&, int&) { return -1; }
int KvKaveloCamera::SetSharpness(double) { return -1; }
int KvKaveloCamera::GetDenoise(double&, int&) { return -1; }
int KvKaveloCamera::SetDenoise(double) { return -1; }
int KvKaveloCamera::GetDigitalZoom(double&, int&) { return -1; }
int KvKaveloCamera::SetDigitalZoom(double) { return -1; }
int KvKaveloCamera::GetPan(double&, int&) { return -1; }
int KvKaveloCamera::SetPan(double) { return -1; }
int KvKaveloCamera::GetTilt(double&, int&) { return -1; }
int KvKaveloCamera::SetTilt(double) { return -1; }
int KvKaveloCamera::GetSpecialEffects(int&, int&) { return -1; }
int KvKaveloCamera::SetSpecialEffects(int) { return -1; }
int KvKaveloCamera::GetFlip(int&, int&) { return -1; }
int KvKaveloCamera::SetFlip(int) { return -1; }
int KvKaveloCamera::GetJPEGQuality(int&, int&) { return -1; }
int KvKaveloCamera::SetJPEGQuality(int) { return -1; }
int KvKaveloCamera::GetFlickMode(int&, int&) { return -1; }
int KvKaveloCamera::SetFlickMode(int) { return -1; }

int KvKaveloCamera::GetTimestamp(float&) { return -1; }
int KvKaveloCamera::ResetTimestamp() { return -1; }
int KvKaveloCamera::GetFrameCount(uint8_t&) { return -1; }
int KvKaveloCamera::ResetFrameCount() { return -1; }

int KvKaveloCamera::GetTriggerMode(int&, int&) { return -1; }
int KvKaveloCamera::SetTriggerMode(int) { return -1; }
int KvKaveloCamera::GetFlashMode(int&, int&) { return -1; }
int KvKaveloCamera::SetFlashMode(int) { return -1; }
int KvKaveloCamera::GeteHDRMode(int&, int&) { return -1; }
int KvKaveloCamera::SeteHDRMode(int) { return -1; }
int KvKaveloCamera::GeteHDRMinimum(int&, int&) { return -1; }
int KvKaveloCamera::SeteHDRMinimum(int) { return -1; }
int KvKaveloCamera::GeteHDRMaximum(int&, int&) { return -1; }
int KvKaveloCamera::SeteHDRMaximum(int) { return -1; }
int KvKaveloCamera::GeteHDRRatioMin(int&, int&) { return -1; }
int KvKaveloCamera::SeteHDRRatioMin(int) { return -1; }
int KvKaveloCamera::GeteHDRRatioMax(int&, int&) { return -1; }
int KvKaveloCamera::SeteHDRRatioMax(int) { return -1; }
int KvKaveloCamera::GeteHDRAtmWeight(double&, int&) { return -1; }
int KvKaveloCamera::SeteHDRAtmWeight(double) { return -1; }
int KvKaveloCamera::GeteHDRAtmMax(double&, int&) { return -1; }
int KvKaveloCamera::SeteHDRAtmMax(double) { return -1; }

int KvKaveloCamera::ExportSensorConfig(std::string) { return -1; }
int KvKaveloCamera::GetMCUType(KV_MCU_TYPE&) { return -1; }
int KvKaveloCamera::GetSensorWorkMode(KV_SENSOR_MODE&) { return -1; }
int KvKaveloCamera::EnableIMUMode(KV_IMU_MODE) { return -1; }
int KvKaveloCamera::RebootIMUMode(KV_IMU_MODE) { return -1; }
int KvKaveloCamera::GetIMUAccData(std::vector<float>&, KV_IMU_SELF_TEST_MODE) { return -1; }
int KvKaveloCamera::GetIMUGyrData(std::vector<float>&, KV_IMU_SELF_TEST_MODE) { return -1; }
int KvKaveloCamera::GetISPUData(KvImuIspu&) { return -1; }
int KvKaveloCamera::GetIMUTemperature(float&) { return -1; }
int KvKaveloCamera::GetIMUSensorTime(float&) { return -1; }
int KvKaveloCamera::EnableIMUSelfTestMode(KV_IMU_SELF_TEST_MODE) { return -1; }
int KvKaveloCamera::GetIMUSelfTestData(IMUSelfTest&) { return -1; }

// Both conditions must hold: the property must have a row in the shared range table, and it must
// lie outside the board-specific span.
bool KvKaveloCamera::HasISPProperty(KV_ISP_IMAGE_PROPERTIES property) const
{
    if (ISPRangesMap.find(property) == ISPRangesMap.end())
        return false;
    // Uses enum order: any property numbered from ISP_IMAGE_TRIGGER_MODE through ISP_EHDR_ATM_MAX
    // inclusive answers false here. A board that has those properties must override this, and
    // adding a property inside that span of the enum hides it from every camera that does not
    // override.
    return property < ISP_IMAGE_TRIGGER_MODE || property > ISP_EHDR_ATM_MAX;
}

// The minimum and maximum are left untouched on -1, so callers must check the result before using
// them.
int KvKaveloCamera::GetThroughPutRange(uint16_t&, uint16_t&) const { return -1; }
int KvKaveloCamera::GetMaxFPSRange(uint8_t&, uint8_t&) const { return -1; }
