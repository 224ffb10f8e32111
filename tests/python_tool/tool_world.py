"""A scripted camera world standing in for the library functions of the package `pykavelosdk`.

Every call is logged as (function name, arguments). Cameras are described by `Camera`; each
`KvInitialCameraDevice` makes a new `Handle` for one of them. Functions of the package that these
tests do not script stop the test when the tool calls them.
"""

import os

import numpy as np

from tool_prompt import ScriptError

TOOL_FUNCTIONS = [
    "KvActivateYamlRoutes", "KvClose", "KvDecodeSensorConfig", "KvDiscoverCameraDevices", "KvEnableIMUMode",
    "KvExportSensorConfig", "KvGetDeviceInterfaceType", "KvGetDeviceName", "KvGetDeviceProductType",
    "KvGetFormatList", "KvGetFrameCount", "KvGetHardwareID", "KvGetIMUAccData", "KvGetIMUGyrData",
    "KvGetIMUSensorTime", "KvGetIMUTemperature", "KvGetISPImageProcessing", "KvGetISPImageProcessingRange",
    "KvGetISPUData", "KvGetImage", "KvGetMaxFPS", "KvGetOSPProfileFlag", "KvGetSensorFirmwareVersion",
    "KvGetQAPUFirmwareVersion", "KvGetThroughPut", "KvGetTimestamp", "KvGetUSBFirmwareVersion",
    "KvInitialCameraDevice", "KvIsKaveloCamera", "KvLoadRouteYaml", "KvOpen", "KvRebootIMUMode",
    "KvResetActiveRoutes", "KvResetFrameCount", "KvResetTimestamp", "KvSetFormat", "KvSetISPImageProcessing",
    "KvSetMaxFPS", "KvSetOSPProfileFlag", "KvSetThroughPut", "KvStartStreaming", "KvStopStreaming",
]


class Fmt(object):
    """A capture format record as the binding hands it out."""

    def __init__(self, width, height, fmt, framerate):
        self.width = width
        self.height = height
        self.format = fmt
        self.framerate = framerate

    def __repr__(self):
        return "<Fmt {}x{} {} {}>".format(self.width, self.height, self.format, self.framerate)


class Camera(object):
    def __init__(self, pk, name="UVC Camera", interface=None, product=None, **kw):
        self.name = name
        self.interface = interface if interface is not None else pk.KV_CAMERA_INTERFACE_TYPE.INTERFACE_USB
        self.product = product if product is not None else \
            pk.KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_GENERIC_CAMERA
        self.interface_status = kw.pop("interface_status", 0)
        self.product_status = kw.pop("product_status", 0)
        self.name_status = kw.pop("name_status", 0)
        self.open_status = kw.pop("open_status", 0)
        self.create_fails = kw.pop("create_fails", False)
        self.kavelo = kw.pop("kavelo", None)
        self.formats = kw.pop("formats", [])
        self.format_status = kw.pop("format_status", 0)
        self.set_format_status = kw.pop("set_format_status", 0)
        # property member -> (status, value, flag); missing properties read as (0, 0, 0)
        self.isp = kw.pop("isp", {})
        # property member -> (status, min, max, step, default); missing ones read as (0, -100, 100, 1, 0)
        self.ranges = kw.pop("ranges", {})
        self.set_status = kw.pop("set_status", 0)
        self.throughput = kw.pop("throughput", (0, 200))
        self.maxfps = kw.pop("maxfps", (0, 30))
        self.usb_version = kw.pop("usb_version", (0, "24.07.01.00"))
        self.hardware_id = kw.pop("hardware_id", (0, "HW-0815"))
        self.sensor_version = kw.pop("sensor_version", (0, "01.02.03"))
        self.qapu_version = kw.pop("qapu_version", (0, "24.05.02.01"))
        # each fetch takes the next item: bytes (a frame), a KV_CAPTURE_RESULT member, or an exception
        self.frames = list(kw.pop("frames", []))
        # (status, stored flag byte); the binding hands the byte back as a new KV_OSP_PROFILE_FLAG
        self.osp = kw.pop("osp", (0, 0))
        self.set_osp_status = kw.pop("set_osp_status", 0)
        # (status, value): single-precision values, handed out widened to Python floats
        self.timestamp = kw.pop("timestamp", (0, 0.5))
        self.framecount = kw.pop("framecount", (0, 7))
        self.reset_timestamp_status = kw.pop("reset_timestamp_status", 0)
        self.reset_framecount_status = kw.pop("reset_framecount_status", 0)
        self.export_status = kw.pop("export_status", 0)
        self.imu_enable_status = kw.pop("imu_enable_status", 0)
        self.imu_reboot_status = kw.pop("imu_reboot_status", 0)
        # (status, (x, y, z)); a failed read hands out an empty array
        self.acc = kw.pop("acc", (0, (0.0, 0.0, 0.0)))
        self.gyr = kw.pop("gyr", (0, (0.0, 0.0, 0.0)))
        # (status, (x, y, z, w, yaw, pitch, roll))
        self.ispu = kw.pop("ispu", (0, (0.0,) * 7))
        self.temperature = kw.pop("temperature", (0, 25.0))
        self.sensor_time = kw.pop("sensor_time", (0, 1.0))
        if kw:
            raise TypeError("unknown camera settings: %r" % sorted(kw))


def single(value):
    """A value as the library's 32-bit float holds it, widened as the binding hands it out."""
    return float(np.float32(value))


class Ispu(object):
    """The IMU's ISPU record: read-only floats, copied out of the library's single-precision record."""

    __slots__ = ("_values",)
    FIELDS = ("x", "y", "z", "w", "yaw", "pitch", "roll")

    def __init__(self, values):
        object.__setattr__(self, "_values", tuple(single(v) for v in values))

    def __getattr__(self, name):
        if name in Ispu.FIELDS:
            return self._values[Ispu.FIELDS.index(name)]
        raise AttributeError(name)

    def __setattr__(self, name, value):
        raise AttributeError("can't set attribute")


class Route(object):
    """A loaded media-route handle: no methods, true in a truth test."""

    def __init__(self, path):
        self.path = path

    def __repr__(self):
        return "<route %s>" % self.path


class Handle(object):
    def __init__(self, camera, serial):
        self.camera = camera
        self.serial = serial

    def __repr__(self):
        return "<cam %d %s>" % (self.serial, self.camera.name)


class World(object):
    def __init__(self, pk, cameras=()):
        self.pk = pk
        self.cameras = list(cameras)
        self.log = []
        # The library's log level: as it starts, every level the tool set, and the level in force
        # at each logged call (KvSetLogLevel itself is not logged).
        self.level = pk.KV_LOG_LEVEL.KV_LOG_LEVEL_INFO
        self.levels = []
        self.level_at_call = []
        self.handles = []
        self.default_range = (0, -100, 100, 1, 0)
        # route family: each an int, a Route or None (load), or an exception the call raises
        self.route_reset = 0
        self.route_load = "loaded"
        self.route_activate = 0
        self.decode_status = 0

    # -------------------------------------------------------------- log views
    def calls(self, name=None):
        return [c for c in self.log if name is None or c[0] == name]

    def names(self):
        return [c[0] for c in self.log]

    def count(self, name):
        return len(self.calls(name))

    def install(self, monkeypatch):
        for name in TOOL_FUNCTIONS:
            impl = getattr(self, name, None)
            if impl is None:
                impl = self._unexpected(name)
            monkeypatch.setattr(self.pk, name, self._logged(name, impl), raising=False)
        monkeypatch.setattr(self.pk, "KvSetLogLevel", self._set_level, raising=False)
        monkeypatch.setattr(self.pk, "KvGetLogLevel", lambda: self.level, raising=False)

    def _set_level(self, level):
        if not isinstance(level, self.pk.KV_LOG_LEVEL):
            raise TypeError("KvSetLogLevel takes a KV_LOG_LEVEL member")
        self.level = level
        self.levels.append(level)

    def _logged(self, name, impl):
        def call(*args):
            self.log.append((name, args))
            self.level_at_call.append(self.level)
            return impl(*args)
        return call

    @staticmethod
    def _unexpected(name):
        def call(*args):
            raise ScriptError("unexpected library call " + name)
        return call

    # -------------------------------------------------------------- device family
    def KvDiscoverCameraDevices(self):
        return (len(self.cameras), self.pk.KvStringList([c.name for c in self.cameras]))

    def KvInitialCameraDevice(self, index):
        if index < 0 or index >= len(self.cameras) or self.cameras[index].create_fails:
            return None
        handle = Handle(self.cameras[index], len(self.handles))
        self.handles.append(handle)
        return handle

    def KvOpen(self, cam):
        return -1 if cam is None else cam.camera.open_status

    def KvClose(self, cam):
        return -1 if cam is None else 0

    def KvIsKaveloCamera(self, cam):
        if cam is None:
            return -1
        c = cam.camera
        if c.kavelo is not None:
            return 0 if c.kavelo else -1
        T = self.pk.KV_CAMERA_PRODUCT_TYPE
        generic = (T.KVCAM_PRODUCT_TYPE_NONE_CAMERA, T.KVCAM_PRODUCT_TYPE_GENERIC_CAMERA)
        return -1 if c.product in generic else 0

    def KvGetDeviceName(self, cam):
        return (cam.camera.name_status, cam.camera.name)

    def KvGetDeviceInterfaceType(self, cam):
        return (cam.camera.interface_status, cam.camera.interface)

    def KvGetDeviceProductType(self, cam):
        return (cam.camera.product_status, cam.camera.product)

    def KvGetHardwareID(self, cam):
        return cam.camera.hardware_id

    def KvGetUSBFirmwareVersion(self, cam):
        return cam.camera.usb_version

    def KvGetSensorFirmwareVersion(self, cam):
        return cam.camera.sensor_version

    def KvGetQAPUFirmwareVersion(self, cam):
        return cam.camera.qapu_version

    # -------------------------------------------------------------- argument checks of the binding
    @staticmethod
    def _fits(value, low, high):
        """An integer argument of the binding: an int (never a float) within its declared width."""
        if type(value) is not int or not low <= value <= high:
            raise TypeError("incompatible function arguments")

    @staticmethod
    def _record(value):
        if not isinstance(value, Fmt):
            raise TypeError("incompatible function arguments")

    # -------------------------------------------------------------- controls
    def KvGetISPImageProcessing(self, cam, prop):
        self._member(prop, "KV_ISP_IMAGE_PROPERTIES")
        return cam.camera.isp.get(prop, (0, 0, 0))

    def KvGetISPImageProcessingRange(self, cam, prop):
        self._member(prop, "KV_ISP_IMAGE_PROPERTIES")
        return cam.camera.ranges.get(prop, self.default_range)

    def KvSetISPImageProcessing(self, cam, prop, value):
        self._member(prop, "KV_ISP_IMAGE_PROPERTIES")
        self._fits(value, -2**31, 2**31 - 1)
        return cam.camera.set_status

    def KvGetThroughPut(self, cam):
        return cam.camera.throughput

    def KvSetThroughPut(self, cam, value):
        self._fits(value, 0, 65535)
        return cam.camera.set_status

    def KvGetMaxFPS(self, cam):
        return cam.camera.maxfps

    def KvSetMaxFPS(self, cam, value):
        self._fits(value, 0, 255)
        return cam.camera.set_status

    # -------------------------------------------------------------- stream family
    def KvGetFormatList(self, cam):
        return (cam.camera.format_status, list(cam.camera.formats))

    def KvSetFormat(self, cam, fmt):
        self._record(fmt)
        return cam.camera.set_format_status

    def KvStartStreaming(self, cam):
        return 0

    def KvStopStreaming(self, cam):
        return 0

    def KvGetImage(self, cam, timeout, fmt):
        self._fits(timeout, 0, 65535)
        self._record(fmt)
        R = self.pk.KV_CAPTURE_RESULT
        frames = cam.camera.frames
        item = frames.pop(0) if frames else R.KV_TIMEOUT
        if isinstance(item, BaseException):
            raise item
        if isinstance(item, bytes):
            return (R.KV_SUCCESS, np.frombuffer(item, dtype=np.uint8).copy())
        return (item, np.zeros(0, dtype=np.uint8))

    # -------------------------------------------------------------- on-sensor profile, timestamp, counter
    def _member(self, value, enumeration):
        if type(value) is not type(getattr(self.pk, enumeration)(0)):
            raise TypeError("incompatible function arguments")

    def KvGetOSPProfileFlag(self, cam):
        status, byte = cam.camera.osp
        # A new instance each time, never the member the package exports.
        return (status, self.pk.KV_OSP_PROFILE_FLAG(byte))

    def KvSetOSPProfileFlag(self, cam, flag):
        self._member(flag, "KV_OSP_PROFILE_FLAG")
        status = cam.camera.set_osp_status
        if status == 0:
            cam.camera.osp = (0, int(flag))
        return status

    def KvGetTimestamp(self, cam):
        status, value = cam.camera.timestamp
        return (status, single(value))

    def KvGetFrameCount(self, cam):
        return cam.camera.framecount

    def KvResetTimestamp(self, cam):
        return cam.camera.reset_timestamp_status

    def KvResetFrameCount(self, cam):
        return cam.camera.reset_framecount_status

    # -------------------------------------------------------------- sensor configuration
    @staticmethod
    def _path(path):
        """A path argument as the module takes it: str (encoded as the file system encodes it),
        bytes or os.PathLike; one holding a zero byte is refused."""
        try:
            encoded = os.fsencode(path)
        except TypeError:
            raise TypeError("incompatible function arguments")
        if b"\0" in encoded:
            raise ValueError("embedded null byte")
        return path

    def KvExportSensorConfig(self, cam, path):
        self._path(path)
        return cam.camera.export_status

    def KvDecodeSensorConfig(self, binPath, jsonPath):
        self._path(binPath)
        self._path(jsonPath)
        return self.decode_status

    # -------------------------------------------------------------- route family
    @staticmethod
    def _played(item):
        if isinstance(item, BaseException):
            raise item
        return item

    def KvResetActiveRoutes(self):
        return self._played(self.route_reset)

    def KvLoadRouteYaml(self, path):
        self._path(path)
        item = self._played(self.route_load)
        return Route(path) if item == "loaded" else item

    def KvActivateYamlRoutes(self, route):
        if not isinstance(route, Route):
            raise TypeError("incompatible function arguments")
        return self._played(self.route_activate)

    # -------------------------------------------------------------- IMU
    def KvEnableIMUMode(self, cam, mode):
        self._member(mode, "KV_IMU_MODE")
        return cam.camera.imu_enable_status

    def KvRebootIMUMode(self, cam, mode):
        self._member(mode, "KV_IMU_MODE")
        return cam.camera.imu_reboot_status

    def _axes(self, reading, mode):
        self._member(mode, "KV_IMU_SELF_TEST_MODE")
        status, values = reading
        if status != 0:
            return (status, np.zeros(0, dtype=np.float32))
        return (0, np.array(values, dtype=np.float32))

    def KvGetIMUAccData(self, cam, mode):
        return self._axes(cam.camera.acc, mode)

    def KvGetIMUGyrData(self, cam, mode):
        return self._axes(cam.camera.gyr, mode)

    def KvGetISPUData(self, cam):
        status, values = cam.camera.ispu
        return (status, Ispu(values))

    def KvGetIMUTemperature(self, cam):
        status, value = cam.camera.temperature
        return (status, single(value))

    def KvGetIMUSensorTime(self, cam):
        status, value = cam.camera.sensor_time
        return (status, single(value))
