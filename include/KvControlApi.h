// Control family: image properties, frame rate and throughput, profiles, timestamps and frame
// counters. Every function returns 0 on success and -1 (or the camera's negative result) on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "KvTypes.h"

class KvCamera;

// UVC processing-unit properties of USB cameras. For white balance and exposure the flag selects
// the automatic mode (1).
int KvGetUVCImageProcessingRange(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property,
                                 int64_t& minimum, int64_t& maximum, int64_t& step, int64_t& defaultValue);
int KvGetUVCImageProcessing(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property, int64_t& value,
                            int& flag);
int KvSetUVCImageProcessing(std::shared_ptr<KvCamera> camera, KV_UVC_IMAGE_PROPERTIES property, int64_t value,
                            int flag);

// ISP properties of the maker's cameras; fractional properties travel as scaled integers.
int KvGetISPImageProcessingRange(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int& minimum,
                                 int& maximum, int& step, int& defaultValue);
int KvGetISPImageProcessing(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int& value,
                            int& flag);
int KvSetISPImageProcessing(std::shared_ptr<KvCamera> camera, KV_ISP_IMAGE_PROPERTIES property, int value);
int KvSetISPImageProcessingDefault(std::shared_ptr<KvCamera> camera);

int KvGetCurrentGain(std::shared_ptr<KvCamera> camera, uint8_t& gain);
int KvGetCurrentExposure(std::shared_ptr<KvCamera> camera, uint32_t& exposure);
int KvGetMaxFPS(std::shared_ptr<KvCamera> camera, uint8_t& fps);
int KvSetMaxFPS(std::shared_ptr<KvCamera> camera, uint8_t fps);
int KvGetThroughPut(std::shared_ptr<KvCamera> camera, uint16_t& throughput);
int KvSetThroughPut(std::shared_ptr<KvCamera> camera, uint16_t throughput);

// Camera profiles (JSON text).
int KvLoadProfileConfig(std::shared_ptr<KvCamera> camera, std::string profile);
int KvActivateProfileStreaming(std::shared_ptr<KvCamera> camera);
int KvActivateProfileImageProcessing(std::shared_ptr<KvCamera> camera);

// On-sensor profile.
int KvGetOSPProfileConfig(std::shared_ptr<KvCamera> camera, std::string& profile);
int KvSetOSPProfileFlag(std::shared_ptr<KvCamera> camera, KV_OSP_PROFILE_FLAG flag);
int KvGetOSPProfileFlag(std::shared_ptr<KvCamera> camera, KV_OSP_PROFILE_FLAG& flag);
// Writes the ISP defaults, then enables and saves the on-sensor profile.
int KvResetOSPProfileConfig(std::shared_ptr<KvCamera> camera);

int KvGetTimestamp(std::shared_ptr<KvCamera> camera, float& timestamp);
int KvResetTimestamp(std::shared_ptr<KvCamera> camera);
int KvGetFrameCount(std::shared_ptr<KvCamera> camera, uint8_t& count);
int KvResetFrameCount(std::shared_ptr<KvCamera> camera);

// Resets the USB bridge of the maker's USB cameras.
int KvResetUVC(std::shared_ptr<KvCamera> camera);
