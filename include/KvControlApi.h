// Control family: image properties, frame rate and throughput, profiles, timestamps and frame
// counters. Every function returns 0 on success and -1 (or the camera's negative result) on failure.
#pragma once

#include "KvExport.h"

#include <cstdint>
#include <memory>
#include <string>

#include "KvTypes.h"

class KvCamera;

// UVC processing-unit properties of USB cameras, and the same properties as the standard V4L2 user
// controls of a generic camera's own video node on another interface (those v4l2-ctl lists for it;
// a control the node lacks or has disabled is refused as one a USB camera lacks). The maker's
// cameras off USB have none of them. For white balance and exposure the flag selects the automatic
// mode (1). Off USB, the getter's flag is 1 too for another control the driver marks inactive: the
// camera sets it itself now (gain while the node's own automatic gain is on), and a value written
// does not hold.
KAVELO_API int KvGetUVCImageProcessingRange(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property,
                                 int64_t& minimum, int64_t& maximum, int64_t& step, int64_t& defaultValue);
KAVELO_API int KvGetUVCImageProcessing(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property, int64_t& value,
                            int& flag);
KAVELO_API int KvSetUVCImageProcessing(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property, int64_t value,
                            int flag);

// ISP properties of the maker's cameras; fractional properties travel as scaled integers.
KAVELO_API int KvGetISPImageProcessingRange(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int& minimum,
                                 int& maximum, int& step, int& defaultValue);
KAVELO_API int KvGetISPImageProcessing(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int& value,
                            int& flag);
KAVELO_API int KvSetISPImageProcessing(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int value);
KAVELO_API int KvSetISPImageProcessingDefault(std::shared_ptr<KvCamera> camera);
// Whether the camera has the property at all (the eHDR properties, the trigger and the flash
// belong to some boards only): 0 with `supported` set, -1 for a property outside the table.
KAVELO_API int KvIsISPImageProcessingSupported(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property,
                                               bool& supported);
// Whether the camera sets the property's value itself in the present mode, so that a value written
// now would not hold: the exposure time under automatic exposure, the gain under automatic
// exposure or automatic gain, the exposure limits unless the exposure is automatic, the
// white-balance temperature under automatic white balance. `modeProperty` is the property whose
// value sets that mode (ISP_IMAGE_EXPOSURE_MODE, ISP_IMAGE_WHITEBALANCE_MODE), ISP_IMAGE_PROP_MAX
// for a property no mode governs (never read-only). Reads the property: the result of
// KvGetISPImageProcessing, the outputs set only when it is 0 or more.
KAVELO_API int KvGetISPImageProcessingReadOnly(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property,
                                               bool& readOnly, KV_ISP_IMAGE_PROPERTIES& modeProperty);

KAVELO_API int KvGetCurrentGain(std::shared_ptr<KvCamera> camera, uint8_t& gain);
KAVELO_API int KvGetCurrentExposure(std::shared_ptr<KvCamera> camera, uint32_t& exposure);
KAVELO_API int KvGetMaxFPS(std::shared_ptr<KvCamera> camera, uint8_t& fps);
KAVELO_API int KvSetMaxFPS(std::shared_ptr<KvCamera> camera, uint8_t fps);
KAVELO_API int KvGetThroughPut(std::shared_ptr<KvCamera> camera, uint16_t& throughput);
KAVELO_API int KvSetThroughPut(std::shared_ptr<KvCamera> camera, uint16_t throughput);
// The values KvSetThroughPut and KvSetMaxFPS take on the camera, both ends included; the camera is
// not asked.
KAVELO_API int KvGetThroughPutRange(std::shared_ptr<KvCamera> camera, uint16_t& minimum, uint16_t& maximum);
KAVELO_API int KvGetMaxFPSRange(std::shared_ptr<KvCamera> camera, uint8_t& minimum, uint8_t& maximum);

// Camera profiles (JSON text).
KAVELO_API int KvLoadProfileConfig(std::shared_ptr<KvCamera> camera, std::string profile);
KAVELO_API int KvActivateProfileStreaming(std::shared_ptr<KvCamera> camera);
KAVELO_API int KvActivateProfileImageProcessing(std::shared_ptr<KvCamera> camera);

// On-sensor profile.
KAVELO_API int KvGetOSPProfileConfig(std::shared_ptr<KvCamera> camera, std::string& profile);
KAVELO_API int KvSetOSPProfileFlag(std::shared_ptr<KvCamera> camera, KV_OSP_PROFILE_FLAG flag);
KAVELO_API int KvGetOSPProfileFlag(std::shared_ptr<KvCamera> camera, KV_OSP_PROFILE_FLAG& flag);
// Writes the ISP defaults, then enables and saves the on-sensor profile.
KAVELO_API int KvResetOSPProfileConfig(std::shared_ptr<KvCamera> camera);

KAVELO_API int KvGetTimestamp(std::shared_ptr<KvCamera> camera, float& timestamp);
KAVELO_API int KvResetTimestamp(std::shared_ptr<KvCamera> camera);
KAVELO_API int KvGetFrameCount(std::shared_ptr<KvCamera> camera, uint8_t& count);
KAVELO_API int KvResetFrameCount(std::shared_ptr<KvCamera> camera);

// Resets the USB bridge of the maker's USB cameras.
KAVELO_API int KvResetUVC(std::shared_ptr<KvCamera> camera);
