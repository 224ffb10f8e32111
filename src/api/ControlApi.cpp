// The control family. Each function checks the camera (for the UVC properties a USB camera, or a
// generic camera on another interface, which serves its video node's user controls; the maker's
// cameras for everything else) and passes the camera's result through unchanged; an
// operation that the camera's class does not provide answers -1 without touching the device.
#include "KvControlApi.h"

#include <utility>

#include "api/KvCameraChecks.h"
#include "camera/KvKaveloCamera.h"
#include "camera/KvKaveloUVCCamera.h"
#include "foundation/KvPublicCall.h"

// The outputs are written only by the camera's own method; when the check fails they keep whatever
// the caller put in them.
int KvGetUVCImageProcessingRange(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property,
                                 int64_t& minimum, int64_t& maximum, int64_t& step, int64_t& defaultValue)
{
    KvPublicCall call;
    auto generic = RequireUVCPropertyCamera(camera, "KvGetUVCImageProcessingRange");
    if (!generic)
        return call.Result(-1);
    return call.Result(generic->GetUVCImageProcessingRange(property, minimum, maximum, step, defaultValue));
}

// Reads the current value and its flag from the camera that serves UVC properties; a rejected
// camera leaves both untouched.
int KvGetUVCImageProcessing(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property, int64_t& value,
                            int& flag)
{
    KvPublicCall call;
    auto generic = RequireUVCPropertyCamera(camera, "KvGetUVCImageProcessing");
    if (!generic)
        return call.Result(-1);
    return call.Result(generic->GetUVCImageProcessing(property, value, flag));
}

// Passes value and flag together to the camera; what the flag selects is left to the camera's
// method.
int KvSetUVCImageProcessing(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property, int64_t value,
                            int flag)
{
    KvPublicCall call;
    auto generic = RequireUVCPropertyCamera(camera, "KvSetUVCImageProcessing");
    if (!generic)
        return call.Result(-1);
    return call.Result(generic->SetUVCImageProcessing(property, value, flag));
}

// Same shape as the UVC range query, but only for the maker's cameras and with int outputs rather
// than int64_t.
int KvGetISPImageProcessingRange(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int& minimum,
                                 int& maximum, int& step, int& defaultValue)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetISPImageProcessingRange");
    if (!maker)
        return call.Result(-1);
    return call.Result(maker->GetISPImageProcessingRange(property, minimum, maximum, step, defaultValue));
}

// Value and flag are filled only by the maker camera's method; -1 from the check leaves them as
// given.
int KvGetISPImageProcessing(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int& value,
                            int& flag)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetISPImageProcessing");
    if (!maker)
        return call.Result(-1);
    return call.Result(maker->GetISPImageProcessing(property, value, flag));
}

// Unlike the UVC setter this takes no flag, only the property and its value.
int KvSetISPImageProcessing(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int value)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvSetISPImageProcessing");
    if (!maker)
        return call.Result(-1);
    return call.Result(maker->SetISPImageProcessing(property, value));
}

// Resets through the maker camera's own method; KvResetOSPProfileConfig calls this as its first
// step.
int KvSetISPImageProcessingDefault(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvSetISPImageProcessingDefault");
    if (!maker)
        return call.Result(-1);
    return call.Result(maker->SetISPImageProcessingDefault());
}

int KvIsISPImageProcessingSupported(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property,
                                    bool& supported)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvIsISPImageProcessingSupported");
    if (!maker)
        return call.Result(-1);
    // The range table has a row for every property up to the last eHDR one.
    if (static_cast<uint32_t>(property) > static_cast<uint32_t>(ISP_EHDR_ATM_MAX)) {
        // The camera check runs first. Any property past ISP_EHDR_ATM_MAX, including a negative
        // one made large by the cast to uint32_t, is logged and answered -1 with supported
        // untouched.
        KvLogger::error("[{}][{}] KvIsISPImageProcessingSupported failed: PropID: {}",
                        "KvIsISPImageProcessingSupported", __LINE__, static_cast<int>(property));
        return call.Result(-1);
    }
    // Only here is supported written; the answer is 0 whether the camera has the property or not,
    // so callers must read supported rather than the return value.
    supported = maker->HasISPProperty(property);
    return call.Result(0);
}

// Both outputs come straight from the maker camera's method and stay as given when the check
// fails.
int KvGetISPImageProcessingReadOnly(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property,
                                    bool& readOnly, KV_ISP_IMAGE_PROPERTIES& modeProperty)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetISPImageProcessingReadOnly");
    if (!maker)
        return call.Result(-1);
    return call.Result(maker->GetISPImageProcessingReadOnly(property, readOnly, modeProperty));
}

int KvGetCurrentGain(std::shared_ptr<KvCamera> camera, uint8_t& gain)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetCurrentGain");
    // The ternary form behaves as the longer functions above: a failed check answers -1 and
    // GetCurrentGain is never called.
    return call.Result(maker ? maker->GetCurrentGain(gain) : -1);
}

int KvGetCurrentExposure(std::shared_ptr<KvCamera> camera, uint32_t& exposure)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetCurrentExposure");
    // Exposure comes back as a 32-bit count, gain above as 8 bits; both stay untouched on -1.
    return call.Result(maker ? maker->GetCurrentExposure(exposure) : -1);
}

int KvGetMaxFPS(std::shared_ptr<KvCamera> camera, uint8_t& fps)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetMaxFPS");
    return call.Result(maker ? maker->GetMaxFPS(fps) : -1);
}

int KvSetMaxFPS(std::shared_ptr<KvCamera> camera, uint8_t fps)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvSetMaxFPS");
    // fps is 8 bits, so the setter can only ask for 0 to 255; any narrower range is the camera's
    // to enforce.
    return call.Result(maker ? maker->SetMaxFPS(fps) : -1);
}

int KvGetThroughPut(std::shared_ptr<KvCamera> camera, uint16_t& throughput)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetThroughPut");
    return call.Result(maker ? maker->GetThroughPut(throughput) : -1);
}

int KvSetThroughPut(std::shared_ptr<KvCamera> camera, uint16_t throughput)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvSetThroughPut");
    // KvGetThroughPutRange below reports the camera's minimum and maximum for this 16-bit value.
    return call.Result(maker ? maker->SetThroughPut(throughput) : -1);
}

int KvGetThroughPutRange(std::shared_ptr<KvCamera> camera, uint16_t& minimum, uint16_t& maximum)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetThroughPutRange");
    return call.Result(maker ? maker->GetThroughPutRange(minimum, maximum) : -1);
}

int KvGetMaxFPSRange(std::shared_ptr<KvCamera> camera, uint8_t& minimum, uint8_t& maximum)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetMaxFPSRange");
    return call.Result(maker ? maker->GetMaxFPSRange(minimum, maximum) : -1);
}

// Camera profiles: after the camera check, the camera's profile holder.
int KvLoadProfileConfig(std::shared_ptr<KvCamera> camera, std::string profile)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvLoadProfileConfig");
    // The profile string is moved into the holder's loader, so the function's own by-value copy is
    // the one consumed.
    return call.Result(maker ? maker->GetProfileConfig().LoadProfileConfig(std::move(profile)) : -1);
}

int KvActivateProfileStreaming(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvActivateProfileStreaming");
    // Activation is the holder's own step, separate from loading; these functions do not check
    // that a profile was loaded first.
    return call.Result(maker ? maker->GetProfileConfig().ActivateProfileStreaming() : -1);
}

int KvActivateProfileImageProcessing(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvActivateProfileImageProcessing");
    return call.Result(maker ? maker->GetProfileConfig().ActivateProfileImageProcessing() : -1);
}

int KvGetOSPProfileConfig(std::shared_ptr<KvCamera> camera, std::string& profile)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetOSPProfileConfig");
    // Reads the profile text through the maker camera itself, not through its profile holder.
    return call.Result(maker ? maker->GetOSPProfileConfig(profile) : -1);
}

int KvSetOSPProfileFlag(std::shared_ptr<KvCamera> camera, KV_OSP_PROFILE_FLAG flag)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvSetOSPProfileFlag");
    return call.Result(maker ? maker->SetOSPProfileFlag(flag) : -1);
}

int KvGetOSPProfileFlag(std::shared_ptr<KvCamera> camera, KV_OSP_PROFILE_FLAG& flag)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetOSPProfileFlag");
    return call.Result(maker ? maker->GetOSPProfileFlag(flag) : -1);
}

int KvResetOSPProfileConfig(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    // A null camera is logged here; any other camera is checked again inside each of the two calls
    // below, each with its own KvPublicCall.
    if (!camera)
        return call.Result(LogInvalidCamera("KvResetOSPProfileConfig"));
    const int result = KvSetISPImageProcessingDefault(camera);
    // Only a negative result stops the sequence, so the flag is never set when the defaults could
    // not be restored; a non-maker camera fails at this first call.
    if (result < 0)
        return call.Result(result);
    // On success the answer is that of setting the flag to ENABLED_AND_SAVE.
    return call.Result(KvSetOSPProfileFlag(camera, ENABLED_AND_SAVE));
}

int KvGetTimestamp(std::shared_ptr<KvCamera> camera, float& timestamp)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetTimestamp");
    // The timestamp comes back as a float; KvResetTimestamp below resets it through a separate
    // camera method.
    return call.Result(maker ? maker->GetTimestamp(timestamp) : -1);
}

int KvResetTimestamp(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvResetTimestamp");
    return call.Result(maker ? maker->ResetTimestamp() : -1);
}

int KvGetFrameCount(std::shared_ptr<KvCamera> camera, uint8_t& count)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvGetFrameCount");
    // The frame count is only 8 bits wide.
    return call.Result(maker ? maker->GetFrameCount(count) : -1);
}

int KvResetFrameCount(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    auto maker = RequireMakerCamera(camera, "KvResetFrameCount");
    return call.Result(maker ? maker->ResetFrameCount() : -1);
}

int KvResetUVC(std::shared_ptr<KvCamera> camera)
{
    KvPublicCall call;
    // A narrower check than the other functions here: only a KvKaveloUVCCamera is accepted, and a
    // camera of any other class answers -1.
    auto usbMaker = RequireCameraAs<KvKaveloUVCCamera>(camera, "KvResetUVC");
    return call.Result(usbMaker ? usbMaker->ResetUVC() : -1);
}
