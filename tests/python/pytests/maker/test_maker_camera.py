"""The maker's USB camera (bridge extension unit, MCU and AP1302 behind its I2C tunnel) through
the module: its identity, generic I2C reads and writes with their length guards, and the
normalised ISP reads. The MCU holds the bytes 0x12 0x34 at register 0x5000."""

import pytest

MCU = 0x48


def test_found_as_a_maker_camera(kv, camera):
    assert list(kv.KvDiscoverCameraDevices()[1]) == ["DRO Cam-45678 (/dev/video0)"]
    assert kv.KvGetDeviceProductType(camera) == (0, kv.KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPU)
    assert kv.KvIsKaveloCamera(camera) == 0
    assert kv.KvGetHardwareID(camera) == (0, "vid_2b03&pid_1234")


@pytest.mark.parametrize("length,value", [(2, 0x1234), (1, 0x1200), (0, 0)])
def test_i2c_read_first_byte_is_the_high_byte(kv, camera, length, value):
    assert kv.KvGenericI2CRead(camera, MCU, 2, 0x5000, length) == (0, value)


@pytest.mark.parametrize("length", [3, 64, 65535])
def test_i2c_read_longer_than_its_two_bytes_is_refused(kv, camera, length):
    assert kv.KvGenericI2CRead(camera, MCU, 2, 0x5000, length) == (-1, 0)


@pytest.mark.parametrize("length,result,after", [(2, -1, 0x1234), (1000, -1, 0x1234), (1, 0, 0x5534)])
def test_i2c_write_sends_at_most_its_one_byte(kv, camera, length, result, after):
    assert kv.KvGenericI2CWrite(camera, MCU, 2, 0x5000, length, 0x55) == result
    assert kv.KvGenericI2CRead(camera, MCU, 2, 0x5000, 2) == (0, after)


@pytest.mark.parametrize("prop,expected", [
    ("ISP_IMAGE_BRIGHTNESS", (0, -10, 10, 1, 0)),
    ("ISP_IMAGE_WHITEBALANCE_TEMPERATURE", (0, 2300, 15000, 1, 5000)),
    ("ISP_IMAGE_IMU_MODE", (-1, 0, 0, 0, 0)),
    ("ISP_IMAGE_PROP_MAX", (-1, 0, 0, 0, 0)),
])
def test_isp_range_reads_answer_zero_or_minus_one(kv, camera, prop, expected):
    assert kv.KvGetISPImageProcessingRange(camera, getattr(kv.KV_ISP_IMAGE_PROPERTIES, prop)) == expected


def test_isp_value_reads_answer_zero_with_the_value_or_minus_one_and_zeros(kv, camera):
    status, value, flag = kv.KvGetISPImageProcessing(camera, kv.KV_ISP_IMAGE_PROPERTIES.ISP_IMAGE_BRIGHTNESS)
    assert status == 0 and -10 <= value <= 10
    assert kv.KvGetISPImageProcessing(camera, kv.KV_ISP_IMAGE_PROPERTIES.ISP_IMAGE_PROP_MAX) == (-1, 0, 0)


def test_uvc_property_read_of_a_node_without_controls(kv, camera):
    assert kv.KvGetUVCImageProcessing(camera, kv.KV_UVC_IMAGE_PROPERTIES.UVC_IMAGE_BRIGHTNESS) == (-1, 0, 0)


@pytest.mark.parametrize("function", ["KvGetIMUAccData", "KvGetIMUGyrData"])
def test_imu_reads_on_a_board_without_imu(kv, camera, function):
    status, samples = getattr(kv, function)(camera, kv.KV_IMU_SELF_TEST_MODE.NORMAL)
    assert status == -1 and samples.size == 0 and str(samples.dtype) == "float32"


def test_boot_data_header_of_the_camera(kv, camera):
    assert kv.KvGetHeaderVersion(camera) == 3
    status, header = kv.KvGetBootdataHeaderV3(camera)
    assert status == 0 and type(header) is kv.KvHeaderV3
    assert (header.headerVersion, header.productName, header.sensorType) == (3, "DRO-AR0234", 0x0100 | ord("C"))
    assert kv.KvGetSensorFirmwareVersion(camera) == (0, "00.00.00.00")


def test_firmware_versions(kv, camera):
    assert kv.KvGetUSBFirmwareVersion(camera) == (0, "24.07.01.00")
    assert kv.KvGetQAPUFirmwareVersion(camera) == (0, "24.07.01.00")
