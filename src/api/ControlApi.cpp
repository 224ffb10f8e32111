// The control family. Each function checks the camera (for the UVC properties a USB camera, or a
// generic camera on another interface, which serves its video node's user controls; the maker's
// cameras for everything else) and passes the camera's result through unchanged; an
// operation that the camera's class does not provide answers -1 without touching the device.
#include "KvControlApi.h"

#include <utility>

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "camera/KvKaveloUVCCamera.h"

int KvGetUVCImageProcessingRange(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property,
                                 int64_t& minimum, int64_t& maximum, int64_t& step, int64_t& defaultValue)
{
    auto generic = RequireUVCPropertyCamera(camera, "KvGetUVCImageProcessingRange");
    if (!generic)
        return -1;
    return generic->GetUVCImageProcessingRange(property, minimum, maximum, step, defaultValue);
}

int KvGetUVCImageProcessing(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property, int64_t& value,
                            int& flag)
{
    auto generic = RequireUVCPropertyCamera(camera, "KvGetUVCImageProcessing");
    if (!generic)
        return -1;
    return generic->GetUVCImageProcessing(property, value, flag);
}

int KvSetUVCImageProcessing(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property, int64_t value,
                            int flag)
{
    auto generic = RequireUVCPropertyCamera(camera, "KvSetUVCImageProcessing");
    if (!generic)
        return -1;
    return generic->SetUVCImageProcessing(property, value, flag);
}

int KvGetISPImageProcessingRange(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int& minimum,
                                 int& maximum, int& step, int& defaultValue)
{
    auto maker = RequireMakerCamera(camera, "KvGetISPImageProcessingRange");
    if (!maker)
        return -1;
    return maker->GetISPImageProcessingRange(property, minimum, maximum, step, defaultValue);
}

int KvGetISPImageProcessing(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int& value,
                            int& flag)
{
    auto maker = RequireMakerCamera(camera, "KvGetISPImageProcessing");
    if (!maker)
        return -1;
    return maker->GetISPImageProcessing(property, value, flag);
}

int KvSetISPImageProcessing(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int value)
{
    auto maker = RequireMakerCamera(camera, "KvSetISPImageProcessing");
    if (!maker)
        return -1;
    return maker->SetISPImageProcessing(property, value);
}

int KvSetISPImageProcessingDefault(std::shared_ptr<KvCamera> camera)
{
    auto maker = RequireMakerCamera(camera, "KvSetISPImageProcessingDefault");
    if (!maker)
        return -1;
    return maker->SetISPImageProcessingDefault();
}

int KvIsISPImageProcessingSupported(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property,
                                    bool& supported)
{
    auto maker = RequireMakerCamera(camera, "KvIsISPImageProcessingSupported");
    if (!maker)
        return -1;
    // The range table has a row for every property up to the last eHDR one.
    if (static_cast<uint32_t>(property) > static_cast<uint32_t>(ISP_EHDR_ATM_MAX)) {
        KvLogger::error("[{}][{}] KvIsISPImageProcessingSupported failed: PropID: {}",
                        "KvIsISPImageProcessingSupported", __LINE__, static_cast<int>(property));
        return -1;
    }
    supported = maker->HasISPProperty(property);
    return 0;
}

int KvGetISPImageProcessingReadOnly(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property,
                                    bool& readOnly, KV_ISP_IMAGE_PROPERTIES& modeProperty)
{
    auto maker = RequireMakerCamera(camera, "KvGetISPImageProcessingReadOnly");
    if (!maker)
        return -1;
    return maker->GetISPImageProcessingReadOnly(property, readOnly, modeProperty);
}

int KvGetCurrentGain(std::shared_ptr<KvCamera> camera, uint8_t& gain)
{
    auto maker = RequireMakerCamera(camera, "KvGetCurrentGain");
    return maker ? maker->GetCurrentGain(gain) : -1;
}

int KvGetCurrentExposure(std::shared_ptr<KvCamera> camera, uint32_t& exposure)
{
    auto maker = RequireMakerCamera(camera, "KvGetCurrentExposure");
    return maker ? maker->GetCurrentExposure(exposure) : -1;
}

int KvGetMaxFPS(std::shared_ptr<KvCamera> camera, uint8_t& fps)
{
    auto maker = RequireMakerCamera(camera, "KvGetMaxFPS");
    return maker ? maker->GetMaxFPS(fps) : -1;
}

int KvSetMaxFPS(std::shared_ptr<KvCamera> camera, uint8_t fps)
{
    auto maker = RequireMakerCamera(camera, "KvSetMaxFPS");
    return maker ? maker->SetMaxFPS(fps) : -1;
}

int KvGetThroughPut(std::shared_ptr<KvCamera> camera, uint16_t& throughput)
{
    auto maker = RequireMakerCamera(camera, "KvGetThroughPut");
    return maker ? maker->GetThroughPut(throughput) : -1;
}

int KvSetThroughPut(std::shared_ptr<KvCamera> camera, uint16_t throughput)
{
    auto maker = RequireMakerCamera(camera, "KvSetThroughPut");
    return maker ? maker->SetThroughPut(throughput) : -1;
}

int KvGetThroughPutRange(std::shared_ptr<KvCamera> camera, uint16_t& minimum, uint16_t& maximum)
{
    auto maker = RequireMakerCamera(camera, "KvGetThroughPutRange");
    return maker ? maker->GetThroughPutRange(minimum, maximum) : -1;
}

int KvGetMaxFPSRange(std::shared_ptr<KvCamera> camera, uint8_t& minimum, uint8_t& maximum)
{
    auto maker = RequireMakerCamera(camera, "KvGetMaxFPSRange");
    return maker ? maker->GetMaxFPSRange(minimum, maximum) : -1;
}

// Camera profiles: after the camera check, the camera's profile holder.
int KvLoadProfileConfig(std::shared_ptr<KvCamera> camera, std::string profile)
{
    auto maker = RequireMakerCamera(camera, "KvLoadProfileConfig");
    return maker ? maker->GetProfileConfig().LoadProfileConfig(std::move(profile)) : -1;
}

int KvActivateProfileStreaming(std::shared_ptr<KvCamera> camera)
{
    auto maker = RequireMakerCamera(camera, "KvActivateProfileStreaming");
    return maker ? maker->GetProfileConfig().ActivateProfileStreaming() : -1;
}

int KvActivateProfileImageProcessing(std::shared_ptr<KvCamera> camera)
{
    auto maker = RequireMakerCamera(camera, "KvActivateProfileImageProcessing");
    return maker ? maker->GetProfileConfig().ActivateProfileImageProcessing() : -1;
}

int KvGetOSPProfileConfig(std::shared_ptr<KvCamera> camera, std::string& profile)
{
    auto maker = RequireMakerCamera(camera, "KvGetOSPProfileConfig");
    return maker ? maker->GetOSPProfileConfig(profile) : -1;
}

int KvSetOSPProfileFlag(std::shared_ptr<KvCamera> camera, KV_OSP_PROFILE_FLAG flag)
{
    auto maker = RequireMakerCamera(camera, "KvSetOSPProfileFlag");
    return maker ? maker->SetOSPProfileFlag(flag) : -1;
}

int KvGetOSPProfileFlag(std::shared_ptr<KvCamera> camera, KV_OSP_PROFILE_FLAG& flag)
{
    auto maker = RequireMakerCamera(camera, "KvGetOSPProfileFlag");
    return maker ? maker->GetOSPProfileFlag(flag) : -1;
}

int KvResetOSPProfileConfig(std::shared_ptr<KvCamera> camera)
{
    if (!camera)
        return LogInvalidCamera("KvResetOSPProfileConfig");
    const int result = KvSetISPImageProcessingDefault(camera);
    if (result < 0)
        return result;
    return KvSetOSPProfileFlag(camera, ENABLED_AND_SAVE);
}

int KvGetTimestamp(std::shared_ptr<KvCamera> camera, float& timestamp)
{
    auto maker = RequireMakerCamera(camera, "KvGetTimestamp");
    return maker ? maker->GetTimestamp(timestamp) : -1;
}

int KvResetTimestamp(std::shared_ptr<KvCamera> camera)
{
    auto maker = RequireMakerCamera(camera, "KvResetTimestamp");
    return maker ? maker->ResetTimestamp() : -1;
}

int KvGetFrameCount(std::shared_ptr<KvCamera> camera, uint8_t& count)
{
    auto maker = RequireMakerCamera(camera, "KvGetFrameCount");
    return maker ? maker->GetFrameCount(count) : -1;
}

int KvResetFrameCount(std::shared_ptr<KvCamera> camera)
{
    auto maker = RequireMakerCamera(camera, "KvResetFrameCount");
    return maker ? maker->ResetFrameCount() : -1;
}

int KvResetUVC(std::shared_ptr<KvCamera> camera)
{
    auto usbMaker = RequireCameraAs<KvKaveloUVCCamera>(camera, "KvResetUVC");
    return usbMaker ? usbMaker->ResetUVC() : -1;
}
