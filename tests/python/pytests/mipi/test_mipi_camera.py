"""The maker's MIPI CSI-2 camera of an i.MX 8M Plus board (its MCU at 0x48 on i2c-dev bus 1, the
version-3 boot-data header at register 0x4000) through the module."""

import numpy as np
import pytest

MCU = 0x48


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
    ("KvGetUSBDeviceSpeed(cam)[0]", -1),
    ("KvGetUSBFirmwareVersion(cam)", (-1, "")),
    # The header's version byte 3 over a combined i2c-dev transfer; longer reads are refused.
    ("KvGenericI2CRead(cam, MCU, 2, 0x4000, 1)", (0, 0x0300)),
    ("KvGenericI2CRead(cam, MCU, 2, 0x4000, 3)", (-1, 0)),
    ("KvGetISPImageProcessingRange(cam, ISP_IMAGE_SHARPNESS)", (0, -20, 20, 1, 0)),
    ("KvGetISPImageProcessingRange(cam, ISP_IMAGE_IMU_MODE)", (-1, 0, 0, 0, 0)),
])
def test_calls(kv, camera, call, expected):
    assert eval(call, dict(vars(kv), cam=camera, MCU=MCU)) == expected


def test_imu_reads_refuse_the_mode_not_allowed(kv, camera):
    status, samples = kv.KvGetIMUAccData(camera, kv.KV_IMU_SELF_TEST_MODE.NOT_ALLOWED)
    assert status == -1 and samples.dtype == np.float32 and samples.size == 0


@pytest.mark.parametrize("function", ["KvGetIMUAccData", "KvGetIMUGyrData"])
def test_imu_samples_are_float32_arrays_of_three_axes(kv, camera, function):
    # The board's axis words are 256, -256 and 0 on both sensors.
    status, samples = getattr(kv, function)(camera, kv.KV_IMU_SELF_TEST_MODE.NORMAL)
    assert status == 0
    assert type(samples) is np.ndarray and samples.dtype == np.float32 and samples.shape == (3,)
    assert samples.flags.owndata
    assert samples[0] > 0 and samples[1] == -samples[0] and samples[2] == 0


def test_imu_readings_of_the_board(kv, camera):
    # The board's MCU holds an ISPU record, a temperature word of 640 and 100000 time ticks.
    assert kv.KvEnableIMUMode(camera, kv.KV_IMU_MODE.ISPU) == 0
    status, ispu = kv.KvGetISPUData(camera)
    assert status == 0
    assert (ispu.x, ispu.y, ispu.z, ispu.w) == (0.5, -1.25, 2.0, 0.75)
    assert (ispu.yaw, ispu.pitch, ispu.roll) == (-0.5, 10.0, 3.125)
    assert kv.KvGetIMUTemperature(camera) == (0, 27.5)
    assert kv.KvGetIMUSensorTime(camera) == (0, 2.5)
