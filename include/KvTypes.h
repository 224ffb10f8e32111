// Public enumerations and value records of the Kavelo camera SDK.
#pragma once

#include <cstdint>
#include <string>

enum KV_CAMERA_PRODUCT_TYPE : int32_t {
    KVCAM_PRODUCT_TYPE_NONE_CAMERA = 0,
    KVCAM_PRODUCT_TYPE_GENERIC_CAMERA = 1,
    KVCAM_PRODUCT_TYPE_QAPU = 2,
    KVCAM_PRODUCT_TYPE_QAPO = 3,
    KVCAM_PRODUCT_TYPE_OV5640 = 4,
    KVCAM_PRODUCT_TYPE_QAPE = 5,
    KVCAM_PRODUCT_TYPE_RECOVERY = 6,
};

enum KV_CAMERA_INTERFACE_TYPE : int32_t {
    INTERFACE_USB = 0,
    INTERFACE_MIPI_CSI2 = 1,
    INTERFACE_ETHERNET = 2,
};

// The pixel format of a capture format. The library names the formats below; a pixel format it
// has no name for is carried as the driver's V4L2 fourcc (a value of at least 0x20202020, with
// the big-endian flag 1u << 31 when the driver sets it) cast to KV_IMAGE_FORMAT, so that every
// format the driver offers can be listed, set and streamed. KvImageFormatName and
// KvImageFormatFourcc (KvStreamApi.h) name both kinds.
enum KV_IMAGE_FORMAT : int32_t {
    KV_IMAGE_FORMAT_NONE = 0,
    KV_IMAGE_FORMAT_YUY2 = 1,
    KV_IMAGE_FORMAT_UYVY = 2,
    KV_IMAGE_FORMAT_NV12 = 3,
    KV_IMAGE_FORMAT_MJPG = 4,
    KV_IMAGE_FORMAT_BGRA = 5,
    KV_IMAGE_FORMAT_BGRX = 6,
    KV_IMAGE_FORMAT_BGR = 7,
    KV_IMAGE_FORMAT_RGB16 = 8,
    KV_IMAGE_FORMAT_RGB = 9,
};

enum KV_CAPTURE_RESULT : int32_t {
    KV_SUCCESS = 0,
    KV_TIMEOUT = -1,
    KV_CAM_OCCUPIED = -2,
    KV_OTHER_ERROR = -3,
    KV_BUFFER_CORRUPTED = -4,
    // The fetch was waiting when its stream ended under it: the stream was stopped, its format
    // set again or its camera closed or opened again (from another thread).
    KV_STREAM_STOPPED = -5,
};

enum KV_UPGRADE_RESULT : int32_t {
    KV_UPGRADE_SUCCESS = 0,
    KV_UPGRADE_OTHER_ERROR = -1,
    KV_UPGRADE_INVALID_FIRMWARE = -2,
    KV_UPGRADE_MCU_READ_FAIL = -3,
    KV_UPGRADE_MCU_MISMATCH = -4,
    KV_UPGRADE_BSL_SWITCH_FAIL = -5,
    KV_UPGRADE_INIT_FAIL = -6,
    KV_UPGRADE_ERASE_FAIL = -7,
    KV_UPGRADE_PROGRAM_FAIL = -8,
    KV_UPGRADE_VERIFY_FAIL = -9,
    KV_UPGRADE_RESET_FAIL = -10,
    KV_UPGRADE_START_APP_FAIL = -12,
    KV_UPGRADE_WRITE_LOCKED = -13,  // another process is writing the camera
};

enum KV_LOG_LEVEL : int32_t {
    KV_LOG_LEVEL_TRACE = 0,
    KV_LOG_LEVEL_DEBUG = 1,
    KV_LOG_LEVEL_INFO = 2,
    KV_LOG_LEVEL_WARN = 3,
    KV_LOG_LEVEL_ERROR = 4,
    KV_LOG_LEVEL_CRITICAL = 5,
    KV_LOG_LEVEL_OFF = 6,
};

// Where the library's console log goes. The log file and the log callback are not affected.
enum KV_CONSOLE_LOG : int32_t {
    KV_CONSOLE_STDOUT = 0,  // standard output (the default)
    KV_CONSOLE_STDERR = 1,  // standard error, so that standard output carries only a program's data
    KV_CONSOLE_OFF = 2,     // no console log
};

enum KV_USB_DEVICE_SPEED : int32_t {
    USB_DEVICE_SPEED_LOW = 0,
    USB_DEVICE_SPEED_FULL = 1,
    USB_DEVICE_SPEED_HIGH = 2,
    USB_DEVICE_SPEED_SUPER = 3,
    USB_DEVICE_SPEED_SUPER_PLUS = 4,
    USB_DEVICE_SPEED_UNKNOWN = 5,
};

enum KV_UVC_IMAGE_PROPERTIES : int32_t {
    UVC_IMAGE_BRIGHTNESS = 0,
    UVC_IMAGE_CONTRAST,
    UVC_IMAGE_HUE,
    UVC_IMAGE_SATURATION,
    UVC_IMAGE_SHARPNESS,
    UVC_IMAGE_GAMMA,
    UVC_IMAGE_COLORENABLE,
    UVC_IMAGE_WHITEBALANCE,
    UVC_IMAGE_BACKLIGHT_COMPENSATION,
    UVC_IMAGE_GAIN,
    UVC_IMAGE_PAN,
    UVC_IMAGE_TILT,
    UVC_IMAGE_ROLL,
    UVC_IMAGE_ZOOM,
    UVC_IMAGE_EXPOSURE,
    UVC_IMAGE_IRIS,
    UVC_IMAGE_FOCUS,
    UVC_IMAGE_PROP_MAX = 17,
};

enum KV_ISP_IMAGE_PROPERTIES : int32_t {
    ISP_IMAGE_BRIGHTNESS = 0,
    ISP_IMAGE_CONTRAST = 1,
    ISP_IMAGE_SATURATION = 2,
    ISP_IMAGE_WHITEBALANCE_MODE = 3,
    ISP_IMAGE_WHITEBALANCE_TEMPERATURE = 4,
    ISP_IMAGE_EXPOSURE_MODE = 5,
    ISP_IMAGE_EXPOSURE_TIME = 6,
    ISP_IMAGE_EXPOSURE_MIN_TIME = 7,
    ISP_IMAGE_EXPOSURE_MAX_TIME = 8,
    ISP_IMAGE_EXPOSURE_GAIN = 9,
    ISP_IMAGE_GAMMA = 10,
    ISP_IMAGE_SHARPNESS = 11,
    ISP_IMAGE_BACKLIGHT_COMPENSATION = 12,
    ISP_IMAGE_SPECIAL_EFFECT_MODE = 13,
    ISP_IMAGE_DENOISE = 14,
    ISP_IMAGE_FLIP_MODE = 15,
    ISP_IMAGE_PAN = 16,
    ISP_IMAGE_TILT = 17,
    ISP_IMAGE_ZOOM = 18,
    ISP_IMAGE_FLICK_MODE = 19,
    ISP_IMAGE_JPEG_QUALITY = 20,
    ISP_IMAGE_TRIGGER_MODE = 21,
    ISP_IMAGE_FLASH_MODE = 22,
    ISP_IMAGE_EHDR_MODE = 23,
    ISP_EHDR_EXPOSURE_MIN_NUMBER = 24,
    ISP_EHDR_EXPOSURE_MAX_NUMBER = 25,
    ISP_EHDR_RATIO_MIN = 26,
    ISP_EHDR_RATIO_MAX = 27,
    ISP_EHDR_ATM_WEIGHT = 28,
    ISP_EHDR_ATM_MAX = 29,
    ISP_IMAGE_IMU_MODE = 30,
    ISP_IMAGE_PROP_MAX = 31,
};

enum KV_FLASH_MODE : int32_t { ENABLE = 0, DISABLE = 1 };
enum KV_OSP_PROFILE_FLAG : int32_t { DISABLED = 0, ENABLED = 1, ENABLED_AND_SAVE = 2 };
enum KV_FX3_FW_TARGET : int32_t { FW_TARGET_NONE = 0, FW_TARGET_RAM = 1, FW_TARGET_I2C = 2, FW_TARGET_SPI = 3 };
enum KV_SENSOR_MODE : int32_t { STANDBY = 0, WORK = 1 };
// The IMU modes share the spelling of the flash mode's DISABLE; a scoped spelling keeps both usable.
enum class KV_IMU_MODE : int32_t { DISABLE = 0, ISPU = 1, SELF_TEST = 2 };
enum KV_IMU_SELF_TEST_MODE : int32_t { NORMAL = 0, POSITIVE = 1, NEGATIVE = 2, NOT_ALLOWED = 3 };
enum KV_DISTORTION_MODEL : int32_t { KV_DIST_NONE = 0, KV_DIST_MODEL_RADTAN = 1 };
// KV_MCU_UNKNOWN: what a failed MCU query leaves (no board MCU, a null or closed camera); the
// numbers of the others are as they were.
enum KV_MCU_TYPE : int32_t { KV_MCU_TI = 0, KV_MCU_NXP = 1, KV_MCU_OTHER = 2, KV_MCU_UNKNOWN = 3 };

// One found camera. A new record has empty texts and every number 0; USB records leave the
// MIPI-only fields (from mediaDevicePath on) at those defaults.
struct cameraInfo {
    int32_t index = 0;
    KV_CAMERA_INTERFACE_TYPE interfaceType = INTERFACE_USB;
    KV_CAMERA_PRODUCT_TYPE productType = KVCAM_PRODUCT_TYPE_NONE_CAMERA;
    std::string cardName;
    std::string videoNode;
    std::string locationPath;
    std::string productName;
    std::string serialNumber;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
    std::string mediaDevicePath;
    int32_t mediaDeviceType = 0;
    int32_t i2cBus = 0;
    std::string i2cNode;
    uint8_t i2cAddress = 0;
    std::string subdevNode;
    uint8_t activePathCount = 0;
    uint8_t activeRouteIndex = 0;
};

// One capture format. `format` is a named KV_IMAGE_FORMAT or a passed-through V4L2 fourcc;
// `framerate` is the rate in whole frames per second, rounded down (KvGetFormatEntries gives the
// exact interval).
struct KvFormat {
    uint8_t reserved = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t framerate = 0;
    KV_IMAGE_FORMAT format = KV_IMAGE_FORMAT_NONE;
};

#pragma pack(push, 1)
// Version-3 boot-data header: 125 bytes, little-endian.
struct KvHeaderV3 {
    uint8_t headerVersion;
    uint16_t contentOffset;
    uint16_t sensorType;
    uint8_t sensorFuseId[16];
    char productName[64];
    uint8_t lensId[16];
    uint16_t fixChecksum;
    uint8_t ztFwVersion[2];
    uint16_t vendorFwVersion;
    uint16_t customNumber;
    uint8_t recordYear;
    uint8_t recordMonth;
    uint8_t recordDay;
    uint8_t recordHour;
    uint8_t recordMinute;
    uint8_t recordSecond;
    uint16_t mipiDatarate;
    uint32_t contentLen;
    uint16_t contentChecksum;
    uint16_t totalChecksum;
};

// Version-2 boot-data header: 144 bytes.
struct KvHeaderV2 {
    uint8_t headerVersion;
    uint16_t contentOffset;
    char productName[64];
    uint8_t productVersion;
    uint8_t reserved1[64];
    uint8_t versionMinor;
    uint8_t versionPatch;
    uint8_t reserved2[10];
};
#pragma pack(pop)

static_assert(sizeof(KvHeaderV3) == 125, "KvHeaderV3 is 125 bytes");
static_assert(sizeof(KvHeaderV2) == 144, "KvHeaderV2 is 144 bytes");

// Lens calibration.
struct KvIntrinsics {
    int32_t w = 0;
    int32_t h = 0;
    float fx = 0, fy = 0, cx = 0, cy = 0;
    KV_DISTORTION_MODEL model = KV_DIST_NONE;
    float coeffs[5] = {0, 0, 0, 0, 0};
};

// ISPU result of the IMU of QAPE boards.
struct KvImuIspu {
    float x = 0, y = 0, z = 0, w = 0, yaw = 0, pitch = 0, roll = 0;
};

// IMU self-test result of QAPE boards.
struct IMUSelfTest {
    float accX = 0, accY = 0, accZ = 0, gyrX = 0, gyrY = 0, gyrZ = 0;
};

// Forward and reverse GMSL link margins in millivolts.
struct GMSLMarginResult {
    int32_t forwardMargin = 0;
    int32_t reverseMargin = 0;
};

// User log callback: called once per record with the fully formatted line, without its line end.
typedef void (*KvLogCallback)(KV_LOG_LEVEL level, const char* text, void* userData);
