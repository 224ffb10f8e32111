"""What the module must offer: its functions with their docstrings in registration order, its
enumerations with their members in registration order, and the types registered among them."""

FUNCTIONS = [
    ("HelloKaveloSDK", "A function that prints Hello KaveloSDK and version"),
    ("KvSetLogFile", "Set log file path"),
    ("KvSetLogLevel", "Set log level"),
    ("KvDiscoverCameraDevices", "Discover available camera devices"),
    ("KvInitialCameraDevice", "Initialize camera device by index"),
    ("KvOpen", "Open camera device"),
    ("KvClose", "Close camera device"),
    ("KvIsKaveloCamera", "Check if camera is Kavelo camera"),
    ("KvGetDeviceName", "Get camera device name"),
    ("KvGetDevicePath", "Get camera device path"),
    ("KvGetDeviceInterfaceType", "Get camera device interface type"),
    ("KvGetDeviceProductType", "Get camera device product type"),
    ("KvGetHardwareID", "Get camera hardware ID"),
    ("KvGetUSBDeviceSpeed", "Get USB device speed"),
    ("KvGetFormatList", "Get supported format list"),
    ("KvSetFormat", "Set camera format"),
    ("KvStartStreaming", "Start camera streaming"),
    ("KvStopStreaming", "Stop camera streaming"),
    ("KvGetImage", "Get camera image"),
    ("KvResetUVC", "UVC reset"),
    ("KvGetUSBFirmwareVersion", "Get USB firmware version"),
    ("KvGetQAPUFirmwareVersion", "Get QAPU firmware version"),
    ("KvGetSensorFirmwareVersion", "Get Sensor firmware version"),
    ("KvGenericI2CRead", "Generic I2C read"),
    ("KvGenericI2CWrite", "Generic I2C write"),
    ("KvAP1302I2CRead", "AP1302 I2C read"),
    ("KvAP1302I2CWrite", "AP1302 I2C write"),
    ("KvAP1302SensorRegisterRead", "AP1302 sensor register read"),
    ("KvAP1302SensorRegisterWrite", "AP1302 sensor register write"),
    ("KvGetSensorUniqueID", "Get sensor unique ID"),
    ("KvGetHeaderVersion", "Get header version"),
    ("KvGotoUSBProgramMode", "Go to USB program mode"),
    ("KvUpgradeFX3FW", "Upgrade FX3 firmware"),
    ("KvUpgradeSensorFW", "Upgrade sensor firmware"),
    ("KvGetBootdataHeaderV2", "Get bootdata header v2"),
    ("KvGetBootdataHeaderV3", "Get bootdata header v3"),
    ("KvGetBootdataHeaderV2FromFile", "Get bootdata header v2 from file"),
    ("KvGetBootdataHeaderV3FromFile", "Get bootdata header v3 from file"),
    ("KvSetUVCImageProcessing", "Set UVC image processing"),
    ("KvGetUVCImageProcessing", "Get UVC image processing"),
    ("KvGetUVCImageProcessingRange", "Get UVC image processing range"),
    ("KvSetISPImageProcessing", "Set ISP image processing"),
    ("KvSetISPImageProcessingDefault", "Set ISP image processing to default"),
    ("KvGetISPImageProcessing", "Get ISP image processing"),
    ("KvGetISPImageProcessingRange", "Get ISP image processing range"),
    ("KvGetCurrentGain", "Get current gain"),
    ("KvGetCurrentExposure", "Get current exposure"),
    ("KvGetMaxFPS", "Get maximum FPS"),
    ("KvSetMaxFPS", "Set maximum FPS"),
    ("KvGetThroughPut", "Get throughput"),
    ("KvSetThroughPut", "Set throughput"),
    ("KvGetOSPProfileFlag", "Get OSP profile flag"),
    ("KvSetOSPProfileFlag", "Set OSP profile flag"),
    ("KvGetOSPProfileConfig", "Get OSP profile config"),
    ("KvLoadProfileConfig", "Load profile config"),
    ("KvActivateProfileStreaming", "Activate profile streaming"),
    ("KvActivateProfileImageProcessing", "Activate profile image processing"),
    ("KvGetTimestamp", "Get Timestamp"),
    ("KvResetTimestamp", "Reset Timestamp"),
    ("KvGetFrameCount", "Get Frame Count"),
    ("KvResetFrameCount", "Reset Frame Count"),
    ("KvExportSensorConfig", "Save sensor config to binary file"),
    ("KvDecodeSensorConfig", "Decode sensor binary file to json format"),
    ("KvResetActiveRoutes", "Reset active routes from media entities"),
    ("KvLoadRouteYaml", "Load the routes from yaml file"),
    ("KvActivateYamlRoutes", "Activate the routes from yaml file"),
    ("KvGetSensorWorkMode", "Get sensor work mode"),
    ("KvEnableIMUMode", "Enable IMU mode"),
    ("KvRebootIMUMode", "Reboot IMU mode"),
    ("KvGetIMUAccData", "Get IMU Accelerometer data"),
    ("KvGetIMUGyrData", "Get IMU Gyroscope data"),
    ("KvGetISPUData", "Get IMU ISPU data"),
    ("KvGetIMUTemperature", "Get IMU Temperature data"),
    ("KvGetIMUSensorTime", "Get IMU Sensor timestamp"),
    ("KvFlashProductInfo", "Flash product info from image file"),
    ("KvWriteIntrinsics", "Write intrinsics calibration data to camera"),
    ("KvGetIntrinsics", "Get intrinsics calibration data from camera"),
    # Added after the 77: the tool reads the level to put it back.
    ("KvGetLogLevel", "Get log level"),
    # The public functions added to the library since, after their types (LATER_TYPES).
    ("KvGetSDKVersion", "Get SDK version"),
    ("KvGetSerialNumber", "Get camera serial number"),
    ("KvGetImageWithInfo", "Get camera image with its sequence number and capture time"),
    ("KvIsISPImageProcessingSupported", "Whether the camera has the ISP property"),
    ("KvGetISPImageProcessingReadOnly", "Whether the ISP property is read-only in the present mode"),
    ("KvGetThroughPutRange", "Get throughput range"),
    ("KvGetMaxFPSRange", "Get maximum FPS range"),
    ("KvOpenOutputFile", "Open an output file with the library's guards"),
    ("KvOpenAppendFile", "Open a record file for appending with the library's guards"),
    ("KvAppendRecord", "Append one whole record to a record file"),
    ("KvCheckFirmwareImage", "Check a firmware image file"),
    ("KvCheckFirmwareImageForCamera", "Check a firmware image file against a camera"),
    ("KvCheckFirmwareImageData", "Check a firmware image's bytes"),
    ("KvCheckFirmwareImageDataForCamera", "Check a firmware image's bytes against a camera"),
    ("KvReadFirmwareImageFile", "Read a firmware image file once, whole"),
    ("KvCheckFirmwareImageForI2CBoard", "Check a firmware image file against a board on an I2C bus"),
    ("KvCheckFirmwareImageDataForI2CBoard", "Check a firmware image's bytes against a board on an I2C bus"),
    ("KvLockCameraForWrite", "Take the camera's write lock"),
    ("KvLockBridgesForWrite", "Take the write lock of a USB bridge kind"),
    ("KvLockI2CBoardForWrite", "Take the write lock of a board on an I2C bus"),
    ("KvFlashProductInfoWithProgress", "Flash product info from image file, with progress"),
    ("KvFlashEraseAllUnsecureWithProgress", "Erase the whole MCU flash, with progress"),
    ("KvWriteIntrinsicsWithProgress", "Write intrinsics calibration data to camera, with progress"),
    ("KvWriteIntrinsicsFromBinaryWithProgress", "Write intrinsics from an image file, with progress"),
    ("KvWriteIntrinsicsFromBinaryDataWithProgress", "Write intrinsics from an image's bytes, with progress"),
    ("KvFlashProductInfoFromData", "Flash product info from an image's bytes"),
    ("KvUpgradeSensorFWFromData", "Upgrade sensor firmware from an image's bytes"),
    ("KvUpgradeFX3FWAtLocation", "Upgrade the FX3 boot device at a USB location"),
    ("KvUpgradeFX20FWAtLocation", "Upgrade the FX20 in program mode at a USB location"),
    ("KvUpgradeFX3FWAtLocationFromData", "Upgrade the FX3 boot device at a USB location from an image's bytes"),
    ("KvUpgradeFX20FWAtLocationFromData", "Upgrade the FX20 in program mode at a USB location from an image's bytes"),
    ("KvUpgradeUSBFirmwareWithProgramModeFromData",
     "Upgrade the camera's USB bridge through program mode from an image's bytes"),
    ("KvGetCameraWriter", "Get the process writing the camera"),
    ("KvGetSensorFormat", "Get sensor format"),
    ("KvWriteIntrinsicsFromBinary", "Write intrinsics calibration data from an image file"),
    ("KvResetOSPProfileConfig", "Reset OSP profile config to the ISP defaults"),
    ("KvEnableIMUSelfTestMode", "Enable IMU self-test mode"),
    ("KvCheckProduct", "Get the board's product name and colour kind"),
    ("KvFlashEraseAllUnsecure", "Erase the whole MCU flash"),
    ("KvUpgradeFX20FW", "Upgrade FX20 firmware"),
    ("KvUpgradeUSBFirmware", "Upgrade USB bridge firmware, the bridge told by the image"),
    ("KvUpgradeUSBFirmwareWithProgramMode", "Upgrade the camera's USB bridge through program mode"),
    ("KvLockBridgeForWrite", "Take the write lock of the USB bridge at a location"),
    ("KvLargestFirmwareImage", "The largest image any upgrade takes, in bytes"),
    # The frame intervals of a format's size.
    ("KvGetFrameIntervals", "Get the frame intervals of a format's size as fractions"),
    # Where the console log goes.
    ("KvSetConsoleLog", "Send the library's console log to standard output, standard error or nowhere "
                        "(KV_CONSOLE_LOG); the log file and the log callback stay"),
    ("KvGetConsoleLog", "Get where the library's console log goes"),
    # The formats as the driver gives them: intervals kept as fractions, fourccs passed through.
    ("KvGetFormatEntries", "Get the formats with their frame intervals as fractions"),
    ("KvSetFormatInterval", "Set camera format at exactly one of its frame intervals"),
    ("KvGetFormatDetails", "Get how the driver would deliver a format"),
    ("KvImageFormatFourcc", "Get the V4L2 fourcc of an image format"),
    ("KvImageFormatName", "Get the name of an image format"),
    # A pixel format's sizes as the driver gives them: a list or a range.
    ("KvGetFrameSizes", "Get the frame sizes of an image format as the driver gives them"),
    ("KvGetFormatAt", "Get one entry of the format list, the driver asked no further than it"),
]

# The first 78 functions, then those added since.
FIRST_FUNCTIONS = 78

# The types of the added functions, registered after the first 78 functions (the frame record's
# timestamp source before the record).
LATER_TYPES = ["KV_TIMESTAMP_SOURCE", "KvFrameInfo", "KvFirmwareImageKind", "KvFirmwareImageInfo", "KvBridgeKind", "KvWriteLockRefusal",
               "KvWriteLock"]
# The frame intervals' types, after those.
LATER_TYPES += ["KvFrameInterval", "KV_FRAME_INTERVAL_TYPE", "KvFrameIntervals"]
# The format entries' and details' records, after those.
LATER_TYPES += ["KvFormatEntry", "KvFormatDetails"]
# Where the console log goes, after those.
LATER_TYPES += ["KV_CONSOLE_LOG"]
# The frame sizes' types, after those.
LATER_TYPES += ["KvFrameSize", "KV_FRAME_SIZE_TYPE", "KvFrameSizes"]

# The board, bridge, MCU, log-callback and dma-buf functions, registered after their types.
BOARD_TYPES = ["KV_MCU_TYPE", "KvMcuState", "KvCypressDeviceType", "cameraInfo", "IMUSelfTest", "GMSLMarginResult",
               "KvImageFd", "KvLentFrame"]
BOARD_FUNCTIONS = [
    ("KvSetLogCallback", "Set the log callback: callback(level, line) for each record, in the order logged, on a "
                         "thread of the module; None clears it. Records logged while a call runs wait for it. An "
                         "exception of the callback goes to sys.unraisablehook and logging goes on."),
    ("KvClearLogCallback",
     "Clear the log callback: returns once the records logged before are delivered; none comes after. A "
     "KeyboardInterrupt (Ctrl-C) while it waits drops the records not yet delivered, clears the callback all "
     "the same and is raised"),
    ("KvGetImageFd", "Get the next frame's dma-buf descriptor as a KvImageFd (close it, or use it in a with block)"),
    ("KvReleaseImageFd", "Hand a KvImageFd back (as its close())"),
    ("KvDiscoverCameraDevicesWithLocation", "Discover camera devices with their location paths"),
    ("KvDiscoverFX3Devices", "Discover FX3 and SD3 bridges in their boot loaders with their location paths"),
    ("KvEnumerateCypressDevices", "List the Cypress bridges in boot loaders and program mode"),
    ("KvClassifyCypressDevice", "Tell the kind of a Cypress device from its USB IDs and strings"),
    ("KvGetCypressDeviceTypeName", "Get the name of a Cypress device kind"),
    ("KvSelectCypressDeviceName", "Choose a Cypress device's display name"),
    ("KvGetMCUType", "Get the kind of the board's MCU"),
    ("KvGetMCUState", "Get what the board's MCU runs, and its kind"),
    ("KvGetMCUStateByI2C", "Get what the MCU of a board on an I2C bus runs, and its kind"),
    ("KvGetQAPUFirmwareVersionByI2C", "Get the MCU firmware version of a board on an I2C bus"),
    ("KvUpgradeSensorFWByI2C", "Upgrade the firmware of a board on an I2C bus"),
    ("KvUpgradeSensorFWByI2CFromData", "Upgrade the firmware of a board on an I2C bus from an image's bytes"),
    ("KvGetIMUSelfTestData", "Get IMU self-test data"),
    ("KvGMSLMarginAlgo", "Measure the GMSL link margins"),
    ("KvGotoFX3ProgramMode", "Deprecated: use KvGotoUSBProgramMode"),
    ("KvUpgradeFX3FWByIndex", "Deprecated: use KvUpgradeFX3FW (the index is not used)"),
    ("KvReadSensorFuseId", "Read the fuse ID of the image sensor itself (not the boot-data header's)"),
    ("KvVerifySensorFWFromData",
     "Compare the board MCU's flash with an image's firmware sections, writing nothing: (result, same)"),
    ("KvVerifySensorFWByI2CFromData",
     "Compare the MCU flash of a board on an I2C bus with an image's firmware sections: (result, same)"),
    ("KvGetImageFdWithInfo", "Get the next frame's dma-buf descriptor as a KvImageFd with its KvFrameInfo (size, "
                             "sequence, both times, timestamp source, plane layout)"),
]

# The hot-plug family, registered last: its types with its first function, then the functions.
HOTPLUG_TYPES = ["KvDeviceKind", "KvDeviceEventKind", "KvDeviceRecord", "KvDeviceEvent"]
HOTPLUG_FUNCTIONS = [
    ("KvListDevices", "The cameras (in KvInitialCameraDevice's index order) and the bridges waiting in a boot "
                      "loader or program mode: (count, [KvDeviceRecord, ...]); count -1 on failure"),
    ("KvAddDeviceEventListener",
     "Call callback(KvDeviceEvent) for each camera or bridge that arrives or leaves from now on, in order, on a "
     "thread of the module (events that come while a call runs wait for it). The callback may list, open and "
     "close cameras. Returns the listener's id (>= 1), or -1 when the library cannot watch (logged). An "
     "exception of the callback goes to sys.unraisablehook and later events still come."),
    ("KvRemoveDeviceEventListener",
     "Unregister a listener: returns 0 once its callback is not running and will not be called again (from "
     "inside that callback: at once), -1 for an unknown id"),
]

# The lending fetch, registered after the hot-plug family (its type with the board's).
LENT_FUNCTIONS = [
    ("KvLendImage", "Get the next frame lent without a copy as a KvLentFrame (close it, or use it in a with block)"),
    ("KvReturnImage", "Hand a KvLentFrame back (as its close())"),
]

# Why the last call failed, registered last.
ERROR_FUNCTIONS = [
    ("KvGetLastError", "The result code and reason of the last call that failed on this thread: (code, reason); "
                       "(0, \"\") after a call that succeeded"),
]

# The library's scoped enumerations: their members stay inside their type.
SCOPED_ENUMS = {
    "KvFirmwareImageKind": [("Unknown", 0), ("FX3", 1), ("FX20", 2), ("McuFirmware", 3), ("QAPOBootData", 4),
                            ("ProductInfo", 5)],
    "KvBridgeKind": [("FX3", 0), ("FX20", 1)],
    "KvMcuState": [("Running", 0), ("TIBootLoader", 1), ("NXPBootLoader", 2), ("NoFirmware", 3), ("NoAnswer", 4),
                   ("Unknown", 5)],
    "KvCypressDeviceType": [("None_", 0), ("SD3Boot", 1), ("FX3BootLoader", 2), ("FX3Programmer", 3),
                            ("FX20Programmer", 4)],
    "KvDeviceKind": [("Camera", 0), ("Bridge", 1)],
    "KvDeviceEventKind": [("Added", 0), ("Removed", 1)],
}

ENUMS = {
    "KV_LOG_LEVEL": [("KV_LOG_LEVEL_TRACE", 0), ("KV_LOG_LEVEL_DEBUG", 1), ("KV_LOG_LEVEL_INFO", 2),
                     ("KV_LOG_LEVEL_WARN", 3), ("KV_LOG_LEVEL_ERROR", 4), ("KV_LOG_LEVEL_CRITICAL", 5),
                     ("KV_LOG_LEVEL_OFF", 6)],
    "KV_CAMERA_PRODUCT_TYPE": [("KVCAM_PRODUCT_TYPE_NONE_CAMERA", 0), ("KVCAM_PRODUCT_TYPE_GENERIC_CAMERA", 1),
                               ("KVCAM_PRODUCT_TYPE_QAPU", 2), ("KVCAM_PRODUCT_TYPE_QAPO", 3),
                               ("KVCAM_PRODUCT_TYPE_OV5640", 4), ("KVCAM_PRODUCT_TYPE_QAPE", 5),
                               ("KVCAM_PRODUCT_TYPE_RECOVERY", 6)],
    "KV_CAPTURE_RESULT": [("KV_SUCCESS", 0), ("KV_TIMEOUT", -1), ("KV_CAM_OCCUPIED", -2),
                          ("KV_BUFFER_CORRUPTED", -4), ("KV_OTHER_ERROR", -3), ("KV_STREAM_STOPPED", -5)],
    "KV_CAMERA_INTERFACE_TYPE": [("INTERFACE_USB", 0), ("INTERFACE_MIPI_CSI2", 1), ("INTERFACE_ETHERNET", 2)],
    "KV_USB_DEVICE_SPEED": [("USB_DEVICE_SPEED_LOW", 0), ("USB_DEVICE_SPEED_FULL", 1), ("USB_DEVICE_SPEED_HIGH", 2),
                            ("USB_DEVICE_SPEED_SUPER", 3), ("USB_DEVICE_SPEED_SUPER_PLUS", 4),
                            ("USB_DEVICE_SPEED_UNKNOWN", 5)],
    "KV_IMAGE_FORMAT": [("KV_IMAGE_FORMAT_MJPG", 4), ("KV_IMAGE_FORMAT_UYVY", 2), ("KV_IMAGE_FORMAT_YUY2", 1),
                        ("KV_IMAGE_FORMAT_NV12", 3), ("KV_IMAGE_FORMAT_BGRA", 5), ("KV_IMAGE_FORMAT_BGRX", 6),
                        ("KV_IMAGE_FORMAT_BGR", 7), ("KV_IMAGE_FORMAT_RGB16", 8), ("KV_IMAGE_FORMAT_RGB", 9),
                        ("KV_IMAGE_FORMAT_NONE", 0)],
    "KV_UVC_IMAGE_PROPERTIES": [(n, i) for i, n in enumerate(
        ["UVC_IMAGE_BRIGHTNESS", "UVC_IMAGE_CONTRAST", "UVC_IMAGE_HUE", "UVC_IMAGE_SATURATION",
         "UVC_IMAGE_SHARPNESS", "UVC_IMAGE_GAMMA", "UVC_IMAGE_COLORENABLE", "UVC_IMAGE_WHITEBALANCE",
         "UVC_IMAGE_BACKLIGHT_COMPENSATION", "UVC_IMAGE_GAIN", "UVC_IMAGE_PAN", "UVC_IMAGE_TILT",
         "UVC_IMAGE_ROLL", "UVC_IMAGE_ZOOM", "UVC_IMAGE_EXPOSURE", "UVC_IMAGE_IRIS", "UVC_IMAGE_FOCUS",
         "UVC_IMAGE_PROP_MAX"])],
    "KV_ISP_IMAGE_PROPERTIES": [(n, i) for i, n in enumerate(
        ["ISP_IMAGE_BRIGHTNESS", "ISP_IMAGE_CONTRAST", "ISP_IMAGE_SATURATION", "ISP_IMAGE_WHITEBALANCE_MODE",
         "ISP_IMAGE_WHITEBALANCE_TEMPERATURE", "ISP_IMAGE_EXPOSURE_MODE", "ISP_IMAGE_EXPOSURE_TIME",
         "ISP_IMAGE_EXPOSURE_MIN_TIME", "ISP_IMAGE_EXPOSURE_MAX_TIME", "ISP_IMAGE_EXPOSURE_GAIN",
         "ISP_IMAGE_GAMMA", "ISP_IMAGE_SHARPNESS", "ISP_IMAGE_BACKLIGHT_COMPENSATION",
         "ISP_IMAGE_SPECIAL_EFFECT_MODE", "ISP_IMAGE_DENOISE", "ISP_IMAGE_FLIP_MODE", "ISP_IMAGE_PAN",
         "ISP_IMAGE_TILT", "ISP_IMAGE_ZOOM", "ISP_IMAGE_FLICK_MODE", "ISP_IMAGE_JPEG_QUALITY",
         "ISP_IMAGE_TRIGGER_MODE", "ISP_IMAGE_FLASH_MODE", "ISP_IMAGE_EHDR_MODE", "ISP_EHDR_EXPOSURE_MIN_NUMBER",
         "ISP_EHDR_EXPOSURE_MAX_NUMBER", "ISP_EHDR_RATIO_MIN", "ISP_EHDR_RATIO_MAX", "ISP_EHDR_ATM_WEIGHT",
         "ISP_EHDR_ATM_MAX", "ISP_IMAGE_IMU_MODE", "ISP_IMAGE_PROP_MAX"])],
    "KV_FLASH_MODE": [("ENABLE", 0), ("DISABLE", 1)],
    "KV_OSP_PROFILE_FLAG": [("ENABLED", 1), ("ENABLED_AND_SAVE", 2), ("DISABLED", 0)],
    "KV_FX3_FW_TARGET": [("FW_TARGET_NONE", 0), ("FW_TARGET_RAM", 1), ("FW_TARGET_I2C", 2), ("FW_TARGET_SPI", 3)],
    "KV_SENSOR_MODE": [("STANDBY", 0), ("WORK", 1)],
    "KV_UPGRADE_RESULT": [("KV_UPGRADE_SUCCESS", 0), ("KV_UPGRADE_OTHER_ERROR", -1),
                          ("KV_UPGRADE_INVALID_FIRMWARE", -2), ("KV_UPGRADE_MCU_READ_FAIL", -3),
                          ("KV_UPGRADE_MCU_MISMATCH", -4), ("KV_UPGRADE_BSL_SWITCH_FAIL", -5),
                          ("KV_UPGRADE_INIT_FAIL", -6), ("KV_UPGRADE_ERASE_FAIL", -7),
                          ("KV_UPGRADE_PROGRAM_FAIL", -8), ("KV_UPGRADE_VERIFY_FAIL", -9),
                          ("KV_UPGRADE_RESET_FAIL", -10), ("KV_UPGRADE_START_APP_FAIL", -12),
                          ("KV_UPGRADE_WRITE_LOCKED", -13)],
    "KV_IMU_MODE": [("DISABLE", 0), ("ISPU", 1), ("SELF_TEST", 2)],
    "KV_IMU_SELF_TEST_MODE": [("NORMAL", 0), ("POSITIVE", 1), ("NEGATIVE", 2), ("NOT_ALLOWED", 3)],
    "KV_DISTORTION_MODEL": [("KV_DIST_NONE", 0), ("KV_DIST_MODEL_RADTAN", 1)],
    "KV_FRAME_INTERVAL_TYPE": [("KV_FRAME_INTERVAL_DISCRETE", 1), ("KV_FRAME_INTERVAL_CONTINUOUS", 2),
                               ("KV_FRAME_INTERVAL_STEPWISE", 3)],
    "KV_MCU_TYPE": [("KV_MCU_TI", 0), ("KV_MCU_NXP", 1), ("KV_MCU_OTHER", 2), ("KV_MCU_UNKNOWN", 3)],
    "KV_CONSOLE_LOG": [("KV_CONSOLE_STDOUT", 0), ("KV_CONSOLE_STDERR", 1), ("KV_CONSOLE_OFF", 2)],
    "KV_TIMESTAMP_SOURCE": [("KV_TIMESTAMP_SOURCE_UNKNOWN", 0), ("KV_TIMESTAMP_SOURCE_END_OF_FRAME", 1),
                            ("KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE", 2)],
    "KV_FRAME_SIZE_TYPE": [("KV_FRAME_SIZE_DISCRETE", 1), ("KV_FRAME_SIZE_CONTINUOUS", 2),
                           ("KV_FRAME_SIZE_STEPWISE", 3)],
}

ENUM_NAMES = list(ENUMS)


def registration_order():
    """Types and functions in the order the module registers them."""
    names = [name for name, _ in FUNCTIONS]
    return (["KvStringList"] + ENUM_NAMES[:5] + ["KvFormat", "KV_IMAGE_FORMAT", "KvHeaderV2", "KvHeaderV3"]
            + ENUM_NAMES[6:15] + ["KvImuIspu", "KV_DISTORTION_MODEL", "KvIntrinsics"]
            + names[:3] + ["KvCamera"] + names[3:63] + ["KvRoute"] + names[63:FIRST_FUNCTIONS]
            + LATER_TYPES + names[FIRST_FUNCTIONS:] + BOARD_TYPES + [name for name, _ in BOARD_FUNCTIONS]
            + HOTPLUG_TYPES + [name for name, _ in HOTPLUG_FUNCTIONS] + [name for name, _ in LENT_FUNCTIONS]
            + [name for name, _ in ERROR_FUNCTIONS])
