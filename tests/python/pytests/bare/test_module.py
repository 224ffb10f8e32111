"""The module's contents: names, docstrings, registration order, enumerations, calling
conventions, failure tuples, records and KvStringList. Runs in a machine without cameras."""

import numpy as np
import pytest

from kvtable import (BOARD_FUNCTIONS, BOARD_TYPES, ENUMS, FUNCTIONS, HOTPLUG_FUNCTIONS, HOTPLUG_TYPES, LATER_TYPES,
                     LENT_FUNCTIONS, ERROR_FUNCTIONS, SCOPED_ENUMS, registration_order)


@pytest.fixture(scope="module")
def mod():
    from pykavelosdk import pyKaveloSDK

    return pyKaveloSDK


# ---- names, docstrings, order ----

ALL_FUNCTIONS = FUNCTIONS + BOARD_FUNCTIONS + HOTPLUG_FUNCTIONS + LENT_FUNCTIONS + ERROR_FUNCTIONS


@pytest.mark.parametrize("name,doc", ALL_FUNCTIONS, ids=[n for n, _ in ALL_FUNCTIONS])
def test_function_has_its_docstring_after_the_signature_line(mod, kv, name, doc):
    function = getattr(mod, name)
    assert getattr(kv, name) is function
    lines = function.__doc__.split("\n")
    assert lines[0].startswith(name + "(")
    assert lines[2] == doc


def test_functions_are_the_bound_ones_and_nothing_else(mod):
    table = {name for name, _ in FUNCTIONS}
    assert len(table) == 132
    board = {name for name, _ in BOARD_FUNCTIONS}
    assert len(board) == 24 and not board & table
    hotplug = {name for name, _ in HOTPLUG_FUNCTIONS}
    assert len(hotplug) == 3 and not hotplug & (table | board)
    lent = {name for name, _ in LENT_FUNCTIONS}
    assert len(lent) == 2 and not lent & (table | board | hotplug)
    error = {name for name, _ in ERROR_FUNCTIONS}
    assert len(error) == 1 and not error & (table | board | hotplug | lent)
    offered = {name for name in dir(mod) if callable(getattr(mod, name)) and name.startswith(("Kv", "Hello"))}
    offered -= {"KvStringList", "KvFormat", "KvHeaderV2", "KvHeaderV3", "KvImuIspu", "KvIntrinsics",
                "KvCamera", "KvRoute"} | set(LATER_TYPES) | set(BOARD_TYPES) | set(HOTPLUG_TYPES)
    assert offered == table | board | hotplug | lent | error


def test_types_and_functions_are_registered_in_order(mod):
    expected = registration_order()
    registered = [name for name in vars(mod) if name in set(expected)]
    assert registered == expected


def test_module_docstring_and_package_reexports(mod, kv):
    assert mod.__doc__ == "Python bindings for KaveloSDK"
    public = [name for name in dir(mod) if not name.startswith("_")]
    assert all(getattr(kv, name) is getattr(mod, name) for name in public)


def test_signature_names_the_registered_types(mod):
    assert "pyKaveloSDK.KvCamera" in mod.KvOpen.__doc__.split("\n")[0]
    assert "pyKaveloSDK.KvFormat" in mod.KvGetImage.__doc__.split("\n")[0]
    assert "KvOpen(camera: " in mod.KvOpen.__doc__.split("\n")[0]
    assert "arg0" not in mod.KvOpen.__doc__


# ---- enumerations ----

@pytest.mark.parametrize("enum_name", list(ENUMS))
def test_enumeration_members_in_order_with_values(mod, enum_name):
    enum = getattr(mod, enum_name)
    assert [(name, member.value) for name, member in enum.__members__.items()] == ENUMS[enum_name]
    for name, value in ENUMS[enum_name]:
        member = getattr(enum, name)
        assert int(member) == value and member.name == name
        assert str(member) == f"{enum_name}.{name}"
        assert repr(member) == f"<{enum_name}.{name}: {value}>"


@pytest.mark.parametrize("enum_name", list(SCOPED_ENUMS))
def test_scoped_enumeration_members_stay_inside_their_type(mod, enum_name):
    enum = getattr(mod, enum_name)
    assert [(name, int(member)) for name, member in enum.__members__.items()] == SCOPED_ENUMS[enum_name]
    assert not any(hasattr(mod, name) for name, _ in SCOPED_ENUMS[enum_name])
    first = next(iter(enum.__members__.values()))
    assert first != 0 and first == enum(0)


def test_exported_values_the_later_enumeration_wins(mod):
    assert mod.DISABLE is mod.KV_IMU_MODE.DISABLE and int(mod.DISABLE) == 0
    assert mod.ENABLE is mod.KV_FLASH_MODE.ENABLE
    assert mod.KV_SUCCESS is mod.KV_CAPTURE_RESULT.KV_SUCCESS


@pytest.mark.parametrize("left,right,equal", [
    ("KV_CAPTURE_RESULT.KV_SUCCESS", "0", False),
    ("KV_CAPTURE_RESULT.KV_TIMEOUT", "KV_CAPTURE_RESULT(-1)", True),
    ("KV_FLASH_MODE.DISABLE", "KV_IMU_MODE.DISABLE", False),
    ("KV_FLASH_MODE.DISABLE", "1", False),
    ("KV_LOG_LEVEL.KV_LOG_LEVEL_TRACE", "KV_IMU_SELF_TEST_MODE.NORMAL", False),
    ("KV_LOG_LEVEL.KV_LOG_LEVEL_TRACE", "None", False),
    ("KV_OSP_PROFILE_FLAG.ENABLED", "KV_OSP_PROFILE_FLAG(1)", True),
])
def test_members_equal_only_members_of_their_own_type(mod, left, right, equal):
    a, b = eval(left, vars(mod)), eval(right, vars(mod))
    assert (a == b) is equal and (a != b) is not equal
    assert (b == a) is equal


def test_members_hash_by_value_and_serve_as_integers(mod):
    table = {mod.KV_OSP_PROFILE_FLAG.DISABLED: "off", mod.KV_OSP_PROFILE_FLAG.ENABLED: "on"}
    assert table[mod.KV_OSP_PROFILE_FLAG(1)] == "on"
    assert hash(mod.KV_SENSOR_MODE.WORK) == hash(1)
    assert [10, 20, 30][mod.KV_SENSOR_MODE.WORK] == 20


def test_members_have_no_order(mod):
    with pytest.raises(TypeError):
        mod.KV_LOG_LEVEL.KV_LOG_LEVEL_TRACE < mod.KV_LOG_LEVEL.KV_LOG_LEVEL_INFO


def test_a_value_without_member_is_named_unknown(mod):
    assert mod.KV_UPGRADE_RESULT(-11).name == "???"


@pytest.mark.parametrize("enum_name,doc", [
    ("KV_OSP_PROFILE_FLAG", "KV_OSP_PROFILE_FLAG enum for OSP profile flag"),
    ("KV_SENSOR_MODE", "KV_SENSOR_MODE enum for sensor mode"),
    ("KV_LOG_LEVEL", "Members:"),
])
def test_enumeration_docstrings(mod, enum_name, doc):
    text = getattr(mod, enum_name).__doc__
    assert text.startswith(doc)
    assert [line.split()[0] for line in text.split("Members:")[1].split("\n") if line.strip()] == \
        [name for name, _ in ENUMS[enum_name]]


# ---- calling conventions ----

@pytest.mark.parametrize("call", [
    "KvOpen(cam=None)",
    "KvSetMaxFPS(None, 256)",
    "KvSetMaxFPS(None, -1)",
    "KvSetMaxFPS(None, 30.0)",
    "KvSetThroughPut(None, 65536)",
    "KvInitialCameraDevice(2**31)",
    "KvSetUVCImageProcessing(None, UVC_IMAGE_GAIN, 2**63, 0)",
    "KvSetLogLevel(2)",
    "KvSetLogLevel(None)",
    "KvGetISPImageProcessing(None, 3)",
    "KvGetISPImageProcessing(None, UVC_IMAGE_GAIN)",
    "KvSetFormat(None, None)",
    "KvGenericI2CRead(None, 0x50, 2, 65536, 2)",
    "KvGenericI2CWrite(None, 0x50, 2, 0, 1, 256)",
    "KvGetIMUAccData(None, 0)",
    "KvEnableIMUMode(None, 1)",
    "KvOpen('camera')",
    "KvSetLogFile(3)",
])
def test_arguments_that_do_not_fit_raise_type_error(mod, call):
    with pytest.raises(TypeError, match="incompatible function arguments"):
        eval(call, vars(mod))


@pytest.mark.parametrize("call,result", [
    ("KvOpen(None)", -1),
    ("KvClose(None)", -1),
    ("KvIsKaveloCamera(None)", -1),
    ("KvSetMaxFPS(None, 255)", -1),
    ("KvSetLogLevel(KV_LOG_LEVEL_INFO)", None),
    ("KvGenericI2CWrite(None, 0x50, 2, 0, 1, 0x12)", -1),
    ("KvEnableIMUMode(None, KV_IMU_MODE.ISPU)", -1),
    ("KvInitialCameraDevice(0)", None),
    ("KvLoadRouteYaml('/nonexistent/routes.yaml')", None),
    ("KvActivateYamlRoutes(None)", -1),
])
def test_direct_bindings_return_the_library_result(mod, call, result):
    assert eval(call, vars(mod)) == result


def test_the_log_level_reads_back_as_the_member_last_set(mod):
    L = mod.KV_LOG_LEVEL
    try:
        for level in (L.KV_LOG_LEVEL_WARN, L.KV_LOG_LEVEL_OFF, L.KV_LOG_LEVEL_TRACE):
            mod.KvSetLogLevel(level)
            assert mod.KvGetLogLevel() == level
    finally:
        mod.KvSetLogLevel(L.KV_LOG_LEVEL_INFO)


# ---- failure tuples: every holder starts at zero ----

FAILURES = [
    ("KvDiscoverCameraDevices()", (0, [])),
    ("KvGetDeviceName(None)", (-1, "")),
    ("KvGetDevicePath(None)", (-1, "")),
    ("KvGetDeviceInterfaceType(None)", (-1, "KV_CAMERA_INTERFACE_TYPE.INTERFACE_USB")),
    ("KvGetDeviceProductType(None)", (-1, "KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_NONE_CAMERA")),
    ("KvGetHardwareID(None)", (-1, "")),
    ("KvGetUSBDeviceSpeed(None)", (-1, "KV_USB_DEVICE_SPEED.USB_DEVICE_SPEED_LOW")),
    ("KvGetFormatList(None)", (-1, [])),
    ("KvGenericI2CRead(None, 0x50, 2, 0, 2)", (-1, 0)),
    ("KvAP1302I2CRead(None, 0x1000)", (-1, 0)),
    ("KvAP1302SensorRegisterRead(None, 1, 0x3000)", (-1, 0)),
    ("KvGetUVCImageProcessing(None, UVC_IMAGE_GAIN)", (-1, 0, 0)),
    ("KvGetUVCImageProcessingRange(None, UVC_IMAGE_GAIN)", (-1, 0, 0, 0, 0)),
    ("KvGetISPImageProcessing(None, ISP_IMAGE_GAMMA)", (-1, 0, 0)),
    ("KvGetISPImageProcessingRange(None, ISP_IMAGE_GAMMA)", (-1, 0, 0, 0, 0)),
    ("KvGetCurrentGain(None)", (-1, 0)),
    ("KvGetCurrentExposure(None)", (-1, 0)),
    ("KvGetMaxFPS(None)", (-1, 0)),
    ("KvGetThroughPut(None)", (-1, 0)),
    ("KvGetOSPProfileFlag(None)", (-1, "KV_OSP_PROFILE_FLAG.DISABLED")),
    ("KvGetOSPProfileConfig(None)", (-1, "")),
    ("KvGetTimestamp(None)", (-1, 0.0)),
    ("KvGetFrameCount(None)", (-1, 0)),
    ("KvGetIMUTemperature(None)", (-1, 0.0)),
    ("KvGetIMUSensorTime(None)", (-1, 0.0)),
]


@pytest.mark.parametrize("call,expected", FAILURES, ids=[c for c, _ in FAILURES])
def test_failed_calls_answer_zeroed_results(mod, call, expected):
    result = eval(call, vars(mod))
    assert isinstance(result, tuple) and len(result) == len(expected)
    assert result[0] == expected[0] and type(result[0]) is int
    for got, want in zip(result[1:], expected[1:]):
        if isinstance(want, str) and want.startswith("KV_"):
            assert got == eval(want, vars(mod))
        elif isinstance(want, list):
            assert list(got) == want
        else:
            assert got == want and type(got) is type(want)


def test_discovery_without_cameras_gives_an_empty_string_list(mod):
    count, names = mod.KvDiscoverCameraDevices()
    assert count == 0 and isinstance(names, mod.KvStringList) and not names


def test_failed_ispu_read_gives_a_zero_filled_record(mod):
    status, ispu = mod.KvGetISPUData(None)
    assert status == -1
    assert [getattr(ispu, f) for f in ("x", "y", "z", "w", "yaw", "pitch", "roll")] == [0.0] * 7


@pytest.mark.parametrize("function", ["KvGetIMUAccData", "KvGetIMUGyrData"])
def test_failed_imu_reads_give_empty_float32_arrays(mod, function):
    status, samples = getattr(mod, function)(None, mod.KV_IMU_SELF_TEST_MODE.NORMAL)
    assert status == -1 and samples.dtype == np.float32 and samples.shape == (0,)


# ---- records ----

RECORD_PROPERTIES = {
    "KvFormat": ["width", "height", "framerate", "format"],
    "KvHeaderV2": ["headerVersion", "contentOffset", "productName", "productVersion"],
    # productName third, although its field lies behind sensorFuseId.
    "KvHeaderV3": ["headerVersion", "contentOffset", "productName", "sensorType", "sensorFuseId", "lensId",
                   "fixChecksum", "ztFwVersion", "vendorFwVersion", "customNumber", "recordYear", "recordMonth",
                   "recordDay", "recordHour", "recordMinute", "recordSecond", "mipiDatarate", "contentLen",
                   "contentChecksum", "totalChecksum"],
    "KvImuIspu": ["x", "y", "z", "w", "yaw", "pitch", "roll"],
    "KvIntrinsics": ["w", "h", "fx", "fy", "cx", "cy", "model", "coeffs"],
    "cameraInfo": ["index", "interfaceType", "productType", "cardName", "videoNode", "locationPath", "productName",
                   "serialNumber", "vendorId", "productId", "mediaDevicePath", "mediaDeviceType", "i2cBus", "i2cNode",
                   "i2cAddress", "subdevNode", "activePathCount", "activeRouteIndex"],
    "IMUSelfTest": ["accX", "accY", "accZ", "gyrX", "gyrY", "gyrZ"],
    "GMSLMarginResult": ["forwardMargin", "reverseMargin"],
    "KvImageFd": ["closed"],
}


@pytest.mark.parametrize("cls", sorted(RECORD_PROPERTIES))
def test_record_properties_in_registration_order(mod, cls):
    properties = [name for name, value in vars(getattr(mod, cls)).items() if isinstance(value, property)]
    assert properties == RECORD_PROPERTIES[cls]

@pytest.mark.parametrize("cls", ["KvFormat", "KvHeaderV2", "KvHeaderV3", "KvImuIspu", "KvCamera", "KvRoute",
                                 "cameraInfo", "IMUSelfTest", "GMSLMarginResult", "KvImageFd"])
def test_classes_without_constructor(mod, cls):
    with pytest.raises(TypeError, match=f"{cls}: No constructor defined!"):
        getattr(mod, cls)()


def test_new_intrinsics_are_all_zero(mod):
    record = mod.KvIntrinsics()
    assert (record.w, record.h, record.fx, record.fy, record.cx, record.cy) == (0, 0, 0.0, 0.0, 0.0, 0.0)
    assert record.model == mod.KV_DISTORTION_MODEL.KV_DIST_NONE
    assert record.coeffs.dtype == np.float32 and list(record.coeffs) == [0.0] * 5


@pytest.mark.parametrize("value", [[1, 2, 3, 4, 5], (1.0, 2, 3, 4, 5), np.arange(1, 6, dtype=np.float64),
                                   [[1, 2, 3, 4, 5]], np.arange(1, 6, dtype=np.int8).reshape(5, 1)])
def test_coeffs_take_five_numbers_of_any_shape(mod, value):
    record = mod.KvIntrinsics()
    record.coeffs = value
    assert list(record.coeffs) == [1.0, 2.0, 3.0, 4.0, 5.0] and record.coeffs.dtype == np.float32


@pytest.mark.parametrize("value,error", [
    ([1, 2, 3], RuntimeError), ([[1, 2, 3], [4, 5, 6]], RuntimeError), ([], RuntimeError),
    ("abcde", TypeError), ([1, 2, "x", 4, 5], TypeError),
])
def test_coeffs_refuse_other_values_and_keep_theirs(mod, value, error):
    record = mod.KvIntrinsics()
    record.coeffs = [9, 8, 7, 6, 5]
    with pytest.raises(error, match="coeffs must" if error is RuntimeError else None):
        record.coeffs = value
    assert list(record.coeffs) == [9.0, 8.0, 7.0, 6.0, 5.0]


def test_coeffs_read_is_a_copy(mod):
    record = mod.KvIntrinsics()
    first = record.coeffs
    first[0] = 42.0
    assert record.coeffs[0] == 0.0 and record.coeffs is not first


@pytest.mark.parametrize("field,value,error", [
    ("w", 2**31, TypeError), ("h", -2**31 - 1, TypeError), ("w", 1.5, TypeError),
    ("model", 1, TypeError), ("fx", "1", TypeError),
])
def test_intrinsics_fields_refuse_what_does_not_fit(mod, field, value, error):
    record = mod.KvIntrinsics()
    with pytest.raises(error):
        setattr(record, field, value)
    assert getattr(record, field) == getattr(mod.KvIntrinsics(), field)


def test_intrinsics_fields_store_their_widths(mod):
    record = mod.KvIntrinsics()
    record.w, record.h, record.fx, record.cy = 2**31 - 1, -5, 1, 0.1
    record.model = mod.KV_DISTORTION_MODEL.KV_DIST_MODEL_RADTAN
    assert (record.w, record.h, record.fx) == (2**31 - 1, -5, 1.0) and type(record.fx) is float
    assert record.cy == pytest.approx(0.1) and record.cy != 0.1  # stored as a 32-bit float
    assert record.model == mod.KV_DIST_MODEL_RADTAN


# ---- KvStringList ----

def test_string_list_behaves_as_a_list_of_texts(mod):
    names = mod.KvStringList(["a", "b"])
    assert repr(names) == "KvStringList[a, b]"
    assert not mod.KvStringList() and names and len(names) == 2
    assert names[-1] == "b" and "a" in names and list(names) == ["a", "b"]
    names.append("c")
    names.extend(x for x in ["d"])
    names.insert(0, "z")
    assert list(names) == ["z", "a", "b", "c", "d"]
    assert isinstance(names[1:3], mod.KvStringList) and list(names[1:3]) == ["a", "b"]
    names[0] = "y"
    del names[1]
    assert names.pop() == "d" and names.pop(0) == "y"
    assert names == mod.KvStringList(["b", "c"]) and names.count("b") == 1
    names.remove("b")
    names.clear()
    assert len(names) == 0


@pytest.mark.parametrize("action,error", [
    (lambda l: l.pop(), IndexError),
    (lambda l: l[3], IndexError),
    (lambda l: l.remove("x"), ValueError),
    (lambda l: l.append(1), TypeError),
])
def test_string_list_errors(mod, action, error):
    with pytest.raises(error):
        action(mod.KvStringList())


def test_string_list_elements_that_are_no_utf8_read_with_replacement_characters(mod):
    names = mod.KvStringList([b"Cam\xe9ra", "ok"])
    assert names[0] == "Cam\ufffdra" and list(names) == ["Cam\ufffdra", "ok"]
    assert repr(names) == "KvStringList[Cam\ufffdra, ok]"
    assert b"Cam\xe9ra" in names and "Cam\ufffdra" not in names
    assert names.pop(0) == "Cam\ufffdra"


@pytest.mark.parametrize("function,fields", [
    ("KvGetBootdataHeaderV2", ("headerVersion", "contentOffset", "productName", "productVersion")),
    ("KvGetBootdataHeaderV3", ("headerVersion", "contentOffset", "productName", "sensorType", "contentLen")),
])
def test_failed_header_reads_give_zero_filled_records_never_none(mod, function, fields):
    status, header = getattr(mod, function)(None)
    assert status == -1 and header is not None
    assert all(not getattr(header, field) for field in fields)
