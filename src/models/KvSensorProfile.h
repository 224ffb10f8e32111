// The on-sensor profile image: the 80 bytes a camera keeps of its start-up image settings, byte for
// byte as stored (little-endian, unaligned). Byte 0 is the profile flag; the reserved bytes are
// carried unchanged and count in the checksum, the sum of bytes 0 to 77 kept at byte 78.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct KvSensorProfile {
    uint8_t flag;
    uint8_t reserved1[2];
    uint16_t width;
    uint16_t height;
    uint8_t pixelFormat;  // 0x50 UYVY or YUY2, 0x01 MJPG
    uint8_t reserved8;
    uint16_t throughput;
    uint8_t framerate;
    uint32_t exposureMinTime;
    uint32_t exposureMaxTime;
    uint8_t reserved20[2];
    uint8_t exposureMode;
    uint32_t exposureTime;
    uint8_t exposureGain;
    uint16_t backlightCompensation;  // s7.8
    uint8_t whiteBalanceMode;
    uint16_t whiteBalanceTemperature;
    uint16_t brightness;  // s3.12, like the five below
    uint16_t contrast;
    uint16_t saturation;
    uint16_t gamma;
    uint16_t denoise;
    uint16_t sharpness;
    uint8_t flipMode;       // bits 0-1
    uint8_t specialEffect;  // bits 0-3
    uint8_t reserved47[2];
    uint16_t zoom;  // s7.8, like pan and tilt
    uint16_t pan;
    uint16_t tilt;
    uint16_t triggerMode;
    uint16_t flickMode;
    uint8_t jpegQuality;
    uint16_t ehdrMode;
    uint16_t ehdrExposureNumbers;  // minimum in bits 0-2, maximum in bits 3-5
    uint16_t ehdrRatioMin;         // s7.8
    uint16_t ehdrRatioMax;         // s7.8
    uint16_t ehdrAtmWeight;        // s3.12
    uint16_t ehdrAtmMax;           // s3.12
    uint8_t reserved72[6];
    uint16_t checksum;
};
#pragma pack(pop)

static_assert(sizeof(KvSensorProfile) == 80, "KvSensorProfile is 80 bytes");
static_assert(offsetof(KvSensorProfile, width) == 3, "width at 3");
static_assert(offsetof(KvSensorProfile, pixelFormat) == 7, "pixel format at 7");
static_assert(offsetof(KvSensorProfile, throughput) == 9, "throughput at 9");
static_assert(offsetof(KvSensorProfile, framerate) == 11, "frame rate at 11");
static_assert(offsetof(KvSensorProfile, exposureMinTime) == 12, "exposure minimum at 12");
static_assert(offsetof(KvSensorProfile, exposureMaxTime) == 16, "exposure maximum at 16");
static_assert(offsetof(KvSensorProfile, exposureMode) == 22, "exposure mode at 22");
static_assert(offsetof(KvSensorProfile, exposureTime) == 23, "exposure time at 23");
static_assert(offsetof(KvSensorProfile, exposureGain) == 27, "exposure gain at 27");
static_assert(offsetof(KvSensorProfile, backlightCompensation) == 28, "backlight at 28");
static_assert(offsetof(KvSensorProfile, whiteBalanceMode) == 30, "white-balance mode at 30");
static_assert(offsetof(KvSensorProfile, whiteBalanceTemperature) == 31, "white-balance temperature at 31");
static_assert(offsetof(KvSensorProfile, brightness) == 33, "brightness at 33");
static_assert(offsetof(KvSensorProfile, sharpness) == 43, "sharpness at 43");
static_assert(offsetof(KvSensorProfile, flipMode) == 45, "flip at 45");
static_assert(offsetof(KvSensorProfile, specialEffect) == 46, "special effect at 46");
static_assert(offsetof(KvSensorProfile, zoom) == 49, "zoom at 49");
static_assert(offsetof(KvSensorProfile, tilt) == 53, "tilt at 53");
static_assert(offsetof(KvSensorProfile, triggerMode) == 55, "trigger mode at 55");
static_assert(offsetof(KvSensorProfile, flickMode) == 57, "flicker mode at 57");
static_assert(offsetof(KvSensorProfile, jpegQuality) == 59, "JPEG quality at 59");
static_assert(offsetof(KvSensorProfile, ehdrMode) == 60, "eHDR mode at 60");
static_assert(offsetof(KvSensorProfile, ehdrExposureNumbers) == 62, "eHDR exposure numbers at 62");
static_assert(offsetof(KvSensorProfile, ehdrRatioMin) == 64, "eHDR ratio minimum at 64");
static_assert(offsetof(KvSensorProfile, ehdrAtmMax) == 70, "eHDR ATM maximum at 70");
static_assert(offsetof(KvSensorProfile, checksum) == 78, "checksum at 78");
