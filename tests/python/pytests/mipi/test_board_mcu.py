"""The MIPI board's MCU through the module, on the camera and over I2C without discovery: its state
and kind in their places, the version read over the bus, and the cameras listed with locations.
The board's MCU answers version 00.00.00.00: firmware cut short."""

import pathlib

import pytest

SUBDEV = "/dev/v4l-subdev0"  # the sensor's sub-device, named "qapu 1-0048"


@pytest.mark.parametrize("call,expected", [
    ("KvGetMCUState(cam)", (0, "NoFirmware", "KV_MCU_TI")),
    ("KvGetMCUType(cam)", (0, "KV_MCU_TI")),
    # The address from the sub-device's name, or given.
    ("KvGetMCUStateByI2C(1, SUBDEV, -1)", (0, "NoFirmware", "KV_MCU_TI")),
    ("KvGetMCUStateByI2C(1, pathlib.Path(SUBDEV), 0x48)", (0, "NoFirmware", "KV_MCU_TI")),
    ("KvGetQAPUFirmwareVersionByI2C(1, SUBDEV.encode(), 0x48)", (0, "00.00.00.00")),
    # A bus the sub-device's name does not give.
    ("KvGetMCUStateByI2C(2, SUBDEV, -1)", (-1, "Unknown", "KV_MCU_UNKNOWN")),
    # The USB camera beside the board has no board MCU.
    ("KvGetMCUState(usb)", (-1, "Unknown", "KV_MCU_UNKNOWN")),
    ("KvGetMCUType(usb)", (-1, "KV_MCU_UNKNOWN")),
    ("KvGetQAPUFirmwareVersionByI2C(2, SUBDEV, -1)", (-1, "")),
    # No GMSL serializer behind this board.
    ("KvGMSLMarginAlgo(cam, 1, None)[0]", -1),
])
def test_board_calls(kv, camera, call, expected):
    usb = kv.KvInitialCameraDevice(1)
    assert kv.KvGetDeviceName(usb) == (0, "USB Camera") and kv.KvOpen(usb) == 0
    try:
        result = eval(call, dict(vars(kv), cam=camera, usb=usb, SUBDEV=SUBDEV, pathlib=pathlib))
    finally:
        kv.KvClose(usb)
    if isinstance(result, tuple):
        result = tuple(getattr(v, "name", v) for v in result)
    assert result == expected


def test_cameras_with_their_locations(kv):
    assert kv.KvDiscoverCameraDevicesWithLocation() == (2, [
        ("QAPE-AR0144-M (/dev/video0)", ""),
        ("USB Camera (/dev/video2)", "/sys/devices/platform/kvtest-capture/video4linux/video2/")])
