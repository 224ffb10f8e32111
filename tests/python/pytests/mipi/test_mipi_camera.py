"""The maker's MIPI CSI-2 camera of an i.MX 8M Plus board (its MCU on an i2c-dev bus) through the
module: found first, its interface, and the USB-only and maker-only functions refusing it."""

import numpy as np
import pytest


def test_mipi_cameras_come_first(kv):
    count, names = kv.KvDiscoverCameraDevices()
    assert count == 2 and list(names) == ["QAPE-AR0144-M (/dev/video0)", "USB Camera (/dev/video2)"]


def test_identity(kv, camera):
    assert kv.KvGetDeviceInterfaceType(camera) == (0, kv.KV_CAMERA_INTERFACE_TYPE.INTERFACE_MIPI_CSI2)
    assert kv.KvGetDeviceProductType(camera) == (0, kv.KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPE)
    assert kv.KvIsKaveloCamera(camera) == 0


@pytest.mark.parametrize("call,expected", [
    # USB-only functions: the library's -1 comes through unchanged.
    ("KvGetUVCImageProcessing(cam, UVC_IMAGE_BRIGHTNESS)", (-1, 0, 0)),
    ("KvGetUVCImageProcessingRange(cam, UVC_IMAGE_GAIN)", (-1, 0, 0, 0, 0)),
    ("KvGetHardwareID(cam)", (-1, "")),
    ("KvGetISPImageProcessing(cam, ISP_IMAGE_SHARPNESS)", (-1, 0, 0)),
    ("KvGetISPImageProcessingRange(cam, ISP_IMAGE_SHARPNESS)", (-1, 0, 0, 0, 0)),
    ("KvGenericI2CRead(cam, 0x48, 2, 0x4000, 4)", (-1, 0)),
    ("KvGenericI2CWrite(cam, 0x48, 2, 0x3000, 2, 1)", -1),
])
def test_refusals(kv, camera, call, expected):
    assert eval(call, dict(vars(kv), cam=camera)) == expected


def test_imu_reads_refused_without_the_camera_family(kv, camera):
    status, samples = kv.KvGetIMUAccData(camera, kv.KV_IMU_SELF_TEST_MODE.NOT_ALLOWED)
    assert status == -1 and samples.dtype == np.float32 and samples.size == 0
