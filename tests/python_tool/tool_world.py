"""A scripted camera world standing in for the library functions of the package `pykavelosdk`.

Every call is logged as (function name, arguments). Cameras are described by `Camera`; each
`KvInitialCameraDevice` makes a new `Handle` for one of them. Functions of the package that these
tests do not script stop the test when the tool calls them.
"""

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
        if kw:
            raise TypeError("unknown camera settings: %r" % sorted(kw))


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
        self.handles = []
        self.default_range = (0, -100, 100, 1, 0)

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

    def _logged(self, name, impl):
        def call(*args):
            self.log.append((name, args))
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

    # -------------------------------------------------------------- controls
    def KvGetISPImageProcessing(self, cam, prop):
        if type(prop) is not type(self.pk.KV_ISP_IMAGE_PROPERTIES.ISP_IMAGE_BRIGHTNESS):
            raise TypeError("incompatible function arguments")
        return cam.camera.isp.get(prop, (0, 0, 0))

    def KvGetISPImageProcessingRange(self, cam, prop):
        return cam.camera.ranges.get(prop, self.default_range)

    def KvSetISPImageProcessing(self, cam, prop, value):
        return cam.camera.set_status

    def KvGetThroughPut(self, cam):
        return cam.camera.throughput

    def KvSetThroughPut(self, cam, value):
        return cam.camera.set_status

    def KvGetMaxFPS(self, cam):
        return cam.camera.maxfps

    def KvSetMaxFPS(self, cam, value):
        return cam.camera.set_status

    # -------------------------------------------------------------- stream family
    def KvGetFormatList(self, cam):
        return (cam.camera.format_status, list(cam.camera.formats))

    def KvSetFormat(self, cam, fmt):
        return cam.camera.set_format_status

    def KvStartStreaming(self, cam):
        return 0

    def KvStopStreaming(self, cam):
        return 0

    def KvGetImage(self, cam, timeout, fmt):
        R = self.pk.KV_CAPTURE_RESULT
        frames = cam.camera.frames
        item = frames.pop(0) if frames else R.KV_TIMEOUT
        if isinstance(item, BaseException):
            raise item
        if isinstance(item, bytes):
            return (R.KV_SUCCESS, np.frombuffer(item, dtype=np.uint8).copy())
        return (item, np.zeros(0, dtype=np.uint8))
