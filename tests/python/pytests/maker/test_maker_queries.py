"""The maker's USB camera through the functions added after the first 78: its serial number, the
ranges of frame rate and throughput, which ISP properties it has and which the present mode makes
read-only, and an image judged against it."""

import pytest


def test_serial_number_and_setter_ranges(kv, camera):
    assert kv.KvGetSerialNumber(camera) == (0, "AB12345678")
    assert kv.KvGetThroughPutRange(camera) == (0, 0, 65535)
    assert kv.KvGetMaxFPSRange(camera) == (0, 0, 255)


@pytest.mark.parametrize("prop,supported,read_only", [
    ("ISP_IMAGE_BRIGHTNESS", (0, True), (0, False, "ISP_IMAGE_PROP_MAX")),
    ("ISP_IMAGE_EXPOSURE_TIME", (0, True), (0, True, "ISP_IMAGE_EXPOSURE_MODE")),
    ("ISP_IMAGE_WHITEBALANCE_TEMPERATURE", (0, True), (0, True, "ISP_IMAGE_WHITEBALANCE_MODE")),
    ("ISP_IMAGE_EHDR_MODE", (0, False), (-1, False, "ISP_IMAGE_PROP_MAX")),
    ("ISP_IMAGE_PROP_MAX", (-1, False), (-1, False, "ISP_IMAGE_PROP_MAX")),
])
def test_isp_property_support_and_read_only_in_the_present_mode(kv, camera, prop, supported, read_only):
    member = getattr(kv.KV_ISP_IMAGE_PROPERTIES, prop)
    assert kv.KvIsISPImageProcessingSupported(camera, member) == supported
    status, flag, mode = kv.KvGetISPImageProcessingReadOnly(camera, member)
    assert (status, flag, mode.name) == read_only and type(mode) is kv.KV_ISP_IMAGE_PROPERTIES


def test_an_unknown_image_is_refused_for_the_camera_too(kv, camera, tmp_path):
    path = tmp_path / "text.img"
    path.write_bytes(b"no image here\n")
    status, info = kv.KvCheckFirmwareImageForCamera(camera, path)
    assert status == -1 and info.kind == kv.KvFirmwareImageKind.Unknown and info.problem


def test_the_open_camera_takes_its_own_write_lock(kv, camera):
    with kv.KvLockCameraForWrite(camera) as lock:
        assert lock and lock.refusal.holder == ""


def test_no_other_process_writes_the_camera(kv, camera):
    assert kv.KvGetCameraWriter(camera) == (0, "")


def test_the_mcu_runs_its_application(kv, camera):
    status, state, mcu = kv.KvGetMCUState(camera)
    assert (status, state, mcu) == (0, kv.KvMcuState.Running, kv.KV_MCU_TYPE.KV_MCU_TI)
    assert type(state) is kv.KvMcuState and type(mcu) is kv.KV_MCU_TYPE


def test_the_camera_with_its_usb_location(kv):
    assert kv.KvDiscoverCameraDevicesWithLocation() == (
        1, [("DRO Cam-45678 (/dev/video0)", "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1")])
