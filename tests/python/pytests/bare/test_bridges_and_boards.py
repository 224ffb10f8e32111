"""The bridge listings, the Cypress device names, the board and MCU functions and the deprecated
names on a machine without cameras or bridges: empty lists, the library's failures as results, and
the arguments reaching the library in their places."""

import warnings

import pytest


@pytest.mark.parametrize("function", ["KvDiscoverCameraDevicesWithLocation", "KvDiscoverFX3Devices",
                                      "KvEnumerateCypressDevices"])
def test_listings_are_empty(kv, function):
    assert getattr(kv, function)() == (0, [])


@pytest.mark.parametrize("product_id,product,manufacturer,expected", [
    (0x00E1, "", "", (True, "FX20Programmer")),
    (0x1234, "FX3 Bootloader", "", (True, "FX3BootLoader")),
    (0x1234, "", "fx3 programmer", (True, "FX3Programmer")),
    (0x1234, b"SD3 Boot", "", (True, "SD3Boot")),
    (0x1234, "Webcam", "Acme", (False, "None_")),
])
def test_classify_a_cypress_device(kv, product_id, product, manufacturer, expected):
    known, kind = kv.KvClassifyCypressDevice(product_id, product, manufacturer)
    assert type(kind) is kv.KvCypressDeviceType
    assert (known, kind.name) == expected


def test_names_of_the_cypress_device_kinds(kv):
    kinds = list(kv.KvCypressDeviceType.__members__.values())
    names = [kv.KvGetCypressDeviceTypeName(kind) for kind in kinds]
    assert all(type(name) is str and name for name in names[1:])
    assert len(set(names)) == len(names)


@pytest.mark.parametrize("product,manufacturer,expected", [
    ("Boot Device", "Cypress", "Boot Device"),
    ("", "Cypress", "Cypress"),
    ("", "", None),  # the kind's name
])
def test_display_name_of_a_cypress_device(kv, product, manufacturer, expected):
    kind = kv.KvCypressDeviceType.FX3BootLoader
    name = kv.KvSelectCypressDeviceName(product, manufacturer, kind)
    assert name == (expected if expected is not None else kv.KvGetCypressDeviceTypeName(kind))


def test_enumerations_of_the_mcu(kv):
    assert [(n, int(m)) for n, m in kv.KV_MCU_TYPE.__members__.items()] == [
        ("KV_MCU_TI", 0), ("KV_MCU_NXP", 1), ("KV_MCU_OTHER", 2), ("KV_MCU_UNKNOWN", 3)]
    assert kv.KV_MCU_NXP is kv.KV_MCU_TYPE.KV_MCU_NXP
    assert [(n, int(m)) for n, m in kv.KvMcuState.__members__.items()] == [
        ("Running", 0), ("TIBootLoader", 1), ("NXPBootLoader", 2), ("NoFirmware", 3), ("NoAnswer", 4),
        ("Unknown", 5)]


# A null camera (None) and a board nobody answers for: the library's failure, the MCU's state and
# kind unknown (never what a running TI MCU reads as), the other holders at zero.
@pytest.mark.parametrize("call,expected", [
    ("KvGetMCUType(None)", (-1, "KV_MCU_UNKNOWN")),
    ("KvGetMCUState(None)", (-1, "Unknown", "KV_MCU_UNKNOWN")),
    ("KvGetMCUStateByI2C(1, '/dev/v4l-subdev0', 0x48)", (-1, "Unknown", "KV_MCU_UNKNOWN")),
    ("KvGetQAPUFirmwareVersionByI2C(1, b'/dev/v4l-subdev0', 0x48)", (-1, "")),
])
def test_board_queries_without_a_board(kv, call, expected):
    result = eval(call, vars(kv))
    assert tuple(getattr(v, "name", v) for v in result) == expected


def test_records_of_a_failed_query_are_zero(kv):
    status, selftest = kv.KvGetIMUSelfTestData(None)
    assert status == -1 and type(selftest) is kv.IMUSelfTest
    assert (selftest.accX, selftest.accY, selftest.accZ, selftest.gyrX, selftest.gyrY, selftest.gyrZ) == (0,) * 6
    status, margins = kv.KvGMSLMarginAlgo(None, 1, None)
    assert status == -1 and (margins.forwardMargin, margins.reverseMargin) == (0, 0)


@pytest.mark.parametrize("write", [
    lambda kv, path, progress: kv.KvUpgradeSensorFWByI2C(1, "/dev/v4l-subdev0", path, progress, "", -1),
    lambda kv, path, progress: kv.KvUpgradeSensorFWByI2CFromData(1, "/dev/v4l-subdev0", b"not an image", progress,
                                                                  "", -1),
], ids=["file", "bytes"])
def test_board_writes_without_a_board_answer_an_upgrade_result(kv, tmp_path, write):
    path = tmp_path / "mcu.bin"
    path.write_bytes(b"not an image")
    result = write(kv, path, lambda percent: None)
    assert type(result) is kv.KV_UPGRADE_RESULT and result != kv.KV_UPGRADE_RESULT.KV_UPGRADE_SUCCESS


DEPRECATED = {
    "KvGotoFX3ProgramMode": (lambda kv, path: kv.KvGotoFX3ProgramMode(None), "KvGotoUSBProgramMode"),
    "KvUpgradeFX3FWByIndex": (lambda kv, path: kv.KvUpgradeFX3FWByIndex(3, kv.FW_TARGET_RAM, path, None),
                              "KvUpgradeFX3FW"),
}


@pytest.mark.parametrize("name", list(DEPRECATED))
def test_deprecated_functions_warn_and_still_answer(kv, tmp_path, name):
    call, instead = DEPRECATED[name]
    assert getattr(kv, name).__doc__.split("\n")[2].startswith("Deprecated: use " + instead)
    with pytest.warns(DeprecationWarning, match=instead) as caught:
        assert call(kv, tmp_path / "missing.img") < 0
    assert len(caught) == 1 and caught[0].filename == __file__


@pytest.mark.parametrize("name", list(DEPRECATED))
def test_deprecated_functions_raise_when_warnings_are_errors(kv, tmp_path, name):
    call, _ = DEPRECATED[name]
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning):
            call(kv, tmp_path / "missing.img")
