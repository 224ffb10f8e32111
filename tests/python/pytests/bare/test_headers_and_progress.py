"""Firmware family: boot-data headers read from fixture files written byte by byte, and progress
callables."""

import struct

import pytest


def header_v3(name=b"QAPE-AR0234-C", ztfw=(24, 7)):
    data = bytearray(125)
    data[0] = 3
    struct.pack_into("<HH", data, 1, 0x1234, 0xA55A)
    data[5:21] = bytes(range(0xF0, 0x100))
    data[21:21 + len(name)] = name
    data[85:101] = bytes(range(1, 17))
    struct.pack_into("<H", data, 101, 0xBEEF)
    data[103], data[104] = ztfw
    struct.pack_into("<HH", data, 105, 0x0102, 0x0304)
    data[109:115] = bytes([26, 12, 31, 23, 59, 58])
    struct.pack_into("<HIHH", data, 115, 1500, 0x12345678, 0x4321, 0xFFFE)
    return bytes(data)


def test_v3_header_from_file_gives_every_field(kv, tmp_path):
    read = kv.KvGetBootdataHeaderV3FromFile
    path = tmp_path / "header.bin"
    path.write_bytes(header_v3())
    status, same_path, h = read(str(path))
    assert (status, same_path) == (0, str(path))
    assert (h.headerVersion, h.contentOffset, h.sensorType) == (3, 0x1234, 0xA55A)
    assert h.sensorFuseId == bytes(range(0xF0, 0x100)) and h.lensId == bytes(range(1, 17))
    assert h.productName == "QAPE-AR0234-C"
    assert (h.fixChecksum, h.ztFwVersion, h.vendorFwVersion, h.customNumber) == (0xBEEF, "2407", 0x0102, 0x0304)
    assert (h.recordYear, h.recordMonth, h.recordDay, h.recordHour, h.recordMinute, h.recordSecond) == \
        (26, 12, 31, 23, 59, 58)
    assert (h.mipiDatarate, h.contentLen, h.contentChecksum, h.totalChecksum) == (1500, 0x12345678, 0x4321, 0xFFFE)


@pytest.mark.parametrize("ztfw,text", [((0, 0), "0000"), ((1, 5), "0105"), ((100, 7), "10007")])
def test_v3_firmware_version_digits(kv, tmp_path, ztfw, text):
    read = kv.KvGetBootdataHeaderV3FromFile
    path = tmp_path / "header.bin"
    path.write_bytes(header_v3(ztfw=ztfw))
    assert read(str(path))[2].ztFwVersion == text


def test_a_name_field_without_zero_byte_gives_its_64_bytes(kv, tmp_path):
    read = kv.KvGetBootdataHeaderV3FromFile
    path = tmp_path / "header.bin"
    path.write_bytes(header_v3(name=b"N" * 64))
    assert read(str(path))[2].productName == "N" * 64


def test_v2_header_from_file(kv, tmp_path):
    read = kv.KvGetBootdataHeaderV2FromFile
    data = bytearray(144)
    data[0] = 2
    struct.pack_into("<H", data, 1, 0x0203)
    data[3:3 + 8] = b"DRA-0821"
    data[67] = 9
    path = tmp_path / "v2.bin"
    path.write_bytes(bytes(data))
    status, _, h = read(str(path))
    assert status == 0
    assert (h.headerVersion, h.contentOffset, h.productName, h.productVersion) == (2, 0x0203, "DRA-0821", 9)


def test_unreadable_header_file_gives_a_zero_record(kv, tmp_path):
    read = kv.KvGetBootdataHeaderV2FromFile
    missing = str(tmp_path / "missing.bin")
    status, path, h = read(missing)
    assert (status, path) == (-1, missing)
    assert (h.headerVersion, h.contentOffset, h.productName, h.productVersion) == (0, 0, "", 0)


def test_progress_none_is_accepted_and_a_non_callable_refused(kv, tmp_path):
    upgrade = kv.KvUpgradeFX3FW
    image = tmp_path / "fw.img"
    image.write_bytes(b"\0" * 16)
    assert isinstance(upgrade(kv.KV_FX3_FW_TARGET.FW_TARGET_RAM, str(image), None), int)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        upgrade(kv.KV_FX3_FW_TARGET.FW_TARGET_RAM, str(image), 5)


def test_sensor_upgrade_result_is_a_member_and_progress_none_is_accepted(kv, tmp_path):
    upgrade = kv.KvUpgradeSensorFW
    image = tmp_path / "fw.bin"
    image.write_bytes(b"\0" * 16)
    seen = []
    result = upgrade(None, str(image), seen.append)
    assert result == kv.KV_UPGRADE_RESULT.KV_UPGRADE_OTHER_ERROR and result != -1 and seen == []
    assert upgrade(None, str(image), None) == kv.KV_UPGRADE_RESULT.KV_UPGRADE_OTHER_ERROR
    with pytest.raises(TypeError, match="incompatible function arguments"):
        upgrade(None, str(image), "not callable")
