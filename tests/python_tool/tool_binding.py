"""Stand-ins for the binding module's enumerations and `KvStringList`, shaped as the real ones.

Used only while the compiled binding module cannot be imported; a contract test compares them with
the real module once it can.
"""


class _EnumBase(object):
    """An enumeration member: equal only to a member of the same type and value, hashed by value."""

    __members__ = {}

    def __init__(self, value):
        if not isinstance(value, int):
            raise TypeError("__init__(): incompatible constructor arguments")
        self._value = int(value)

    @property
    def value(self):
        return self._value

    @property
    def name(self):
        for name, member in type(self).__members__.items():
            if member._value == self._value:
                return name
        return "???"

    def __int__(self):
        return self._value

    def __index__(self):
        return self._value

    def __eq__(self, other):
        return type(other) is type(self) and other._value == self._value

    def __ne__(self, other):
        return not self.__eq__(other)

    def __hash__(self):
        return hash(self._value)

    def __str__(self):
        return "{}.{}".format(type(self).__name__, self.name)

    def __repr__(self):
        return "<{}.{}: {}>".format(type(self).__name__, self.name, self._value)


def _enum(typeName, members):
    cls = type(typeName, (_EnumBase,), {})
    table = {}
    for name, value in members:
        member = cls(value)
        table[name] = member
        setattr(cls, name, member)
    cls.__members__ = table
    return cls


ENUMERATIONS = {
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
    "KV_USB_DEVICE_SPEED": [("USB_DEVICE_SPEED_LOW", 0), ("USB_DEVICE_SPEED_FULL", 1),
                            ("USB_DEVICE_SPEED_HIGH", 2), ("USB_DEVICE_SPEED_SUPER", 3),
                            ("USB_DEVICE_SPEED_SUPER_PLUS", 4), ("USB_DEVICE_SPEED_UNKNOWN", 5)],
    "KV_IMAGE_FORMAT": [("KV_IMAGE_FORMAT_MJPG", 4), ("KV_IMAGE_FORMAT_UYVY", 2), ("KV_IMAGE_FORMAT_YUY2", 1),
                        ("KV_IMAGE_FORMAT_NV12", 3), ("KV_IMAGE_FORMAT_BGRA", 5), ("KV_IMAGE_FORMAT_BGRX", 6),
                        ("KV_IMAGE_FORMAT_BGR", 7), ("KV_IMAGE_FORMAT_RGB16", 8), ("KV_IMAGE_FORMAT_RGB", 9),
                        ("KV_IMAGE_FORMAT_NONE", 0)],
    "KV_UVC_IMAGE_PROPERTIES": [(name, value) for value, name in enumerate([
        "UVC_IMAGE_BRIGHTNESS", "UVC_IMAGE_CONTRAST", "UVC_IMAGE_HUE", "UVC_IMAGE_SATURATION",
        "UVC_IMAGE_SHARPNESS", "UVC_IMAGE_GAMMA", "UVC_IMAGE_COLORENABLE", "UVC_IMAGE_WHITEBALANCE",
        "UVC_IMAGE_BACKLIGHT_COMPENSATION", "UVC_IMAGE_GAIN", "UVC_IMAGE_PAN", "UVC_IMAGE_TILT",
        "UVC_IMAGE_ROLL", "UVC_IMAGE_ZOOM", "UVC_IMAGE_EXPOSURE", "UVC_IMAGE_IRIS", "UVC_IMAGE_FOCUS",
        "UVC_IMAGE_PROP_MAX"])],
    "KV_ISP_IMAGE_PROPERTIES": [(name, value) for value, name in enumerate([
        "ISP_IMAGE_BRIGHTNESS", "ISP_IMAGE_CONTRAST", "ISP_IMAGE_SATURATION", "ISP_IMAGE_WHITEBALANCE_MODE",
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
    "KV_FX3_FW_TARGET": [("FW_TARGET_NONE", 0), ("FW_TARGET_RAM", 1), ("FW_TARGET_I2C", 2),
                         ("FW_TARGET_SPI", 3)],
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
}


def _texts(items):
    items = list(items)
    for item in items:
        if not isinstance(item, str):
            raise TypeError("incompatible function arguments")
    return items


class KvStringList(list):
    """A list of texts; slicing gives a KvStringList, repr lists the texts without quotes."""

    def __init__(self, items=()):
        list.__init__(self, _texts(items))

    def __getitem__(self, index):
        result = list.__getitem__(self, index)
        if isinstance(index, slice):
            return KvStringList(result)
        return result

    def __setitem__(self, index, value):
        if isinstance(index, slice):
            list.__setitem__(self, index, _texts(value))
        else:
            list.__setitem__(self, index, _texts([value])[0])

    def __eq__(self, other):
        return isinstance(other, KvStringList) and list.__eq__(self, other)

    def __ne__(self, other):
        return not self.__eq__(other)

    __hash__ = None

    def append(self, item):
        list.append(self, _texts([item])[0])

    def insert(self, index, item):
        list.insert(self, index, _texts([item])[0])

    def extend(self, items):
        list.extend(self, _texts(items))

    def __repr__(self):
        return "KvStringList[" + ", ".join(self) + "]"


def populate(module):
    """Puts the enumerations, their exported members and KvStringList on `module`."""
    for typeName, members in ENUMERATIONS.items():
        cls = _enum(typeName, members)
        setattr(module, typeName, cls)
        for name in cls.__members__:
            # A name two enumerations share ends with the one registered later.
            setattr(module, name, cls.__members__[name])
    module.KvStringList = KvStringList
    return module
