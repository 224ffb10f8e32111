"""The maker's USB camera (bridge extension unit, MCU and AP1302 behind its I2C tunnel) through
the module: its identity, the I2C length guards and the normalised ISP reads."""

import pytest


def test_found_as_a_maker_camera(kv, camera):
    assert list(kv.KvDiscoverCameraDevices()[1]) == ["DRO Cam-45678 (/dev/video0)"]
    assert kv.KvGetDeviceProductType(camera) == (0, kv.KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPU)
    assert kv.KvIsKaveloCamera(camera) == 0
    assert kv.KvGetHardwareID(camera) == (0, "vid_2b03&pid_1234")


@pytest.mark.parametrize("length", [3, 64, 65535])
def test_i2c_read_longer_than_its_two_bytes_is_refused(kv, camera, length):
    assert kv.KvGenericI2CRead(camera, 0x48, 2, 0x4000, length) == (-1, 0)


@pytest.mark.parametrize("length", [2, 1000])
def test_i2c_write_longer_than_its_one_byte_is_refused(kv, camera, length):
    assert kv.KvGenericI2CWrite(camera, 0x48, 2, 0x3000, length, 0x12) == -1


@pytest.mark.parametrize("prop", ["ISP_IMAGE_BRIGHTNESS", "ISP_IMAGE_FLIP_MODE", "ISP_IMAGE_PROP_MAX"])
def test_isp_reads_answer_minus_one_and_zeros_on_failure(kv, camera, prop):
    prop = getattr(kv.KV_ISP_IMAGE_PROPERTIES, prop)
    assert kv.KvGetISPImageProcessing(camera, prop) == (-1, 0, 0)
    assert kv.KvGetISPImageProcessingRange(camera, prop) == (-1, 0, 0, 0, 0)
