"""What the tool's module binds, its controller class, and its contract with the binding module."""

import ctypes
import importlib
import importlib.machinery
import importlib.metadata
import inspect
import os

import numpy as np
import pytest

import conftest
import tool_binding
from tool_world import TOOL_FUNCTIONS, Ispu

tool = conftest.tool

METHODS = {
    "__init__": ["mainCallback"], "clearConsole": [], "DisableEcho": [], "EnableEcho": ["old"],
    "OptionTerminal": ["options"], "GetDeviceList": [], "InitialDev": ["devIndex"], "CtlList": ["cam"],
    "GetAllControl": ["cam", "controls"], "GetValidIndex": ["prompt", "maxIdx"],
    "ValidProperty": ["propName", "minVal", "maxVal"], "FormattoStr": ["format"], "GetFormatList": ["cam"],
    "SetFormat": ["cam", "formatList", "formats"], "ImageOperation": ["cam"], "SaveImage": ["cam"],
    "CheckFileExist": ["binPath"], "GetFWVersion": ["cam", "interface", "camtype"], "DeviceInfo": ["cam"],
    "CameraControl": ["cam"], "GetControl": ["cam", "controls"], "GetSpecificControl": ["cam", "controls"],
    "SetControl": ["cam", "controls"], "FormatList": ["cam"], "ValidFilePath": ["filePath", "typeName"],
    "OSPProfile": ["cam"], "GetOSPFlag": ["cam", "flagType"], "SetOSPFlag": ["cam", "flagType"],
    "Timestamp": ["cam"], "GetTimestamp": ["cam"], "GetFrameCount": ["cam"], "ResetTimestamp": ["cam"],
    "ResetFrameCount": ["cam"], "SensorConfig": ["cam"], "ExportSensor": ["cam"], "DecodeSensor": ["cam"],
    "MediaRoute": [], "ResetRoute": [], "ActivateRoute": [], "IMUData": ["cam"], "EnableIMU": ["cam"],
    "RebootIMU": ["cam"], "IMUAcc": ["cam"], "IMUGyr": ["cam"], "IMUIspu": ["cam"],
}


def test_module_names_in_order():
    names = [n for n in vars(tool) if not n.startswith("_")]
    expected = ["pykavelosdk", "KV_CAMERA_INTERFACE_TYPE", "KV_CAMERA_PRODUCT_TYPE", "KV_IMAGE_FORMAT",
                "KV_ISP_IMAGE_PROPERTIES", "KV_OSP_PROFILE_FLAG", "KV_CAPTURE_RESULT", "KV_IMU_MODE",
                "KV_IMU_SELF_TEST_MODE", "inquirer", "BlueComposure", "os", "sys", "np", "termios", "pyKaveloCtl",
                "main"]
    assert [n for n in names if n in expected] == expected
    assert tool.pykavelosdk is conftest.pykavelosdk
    assert tool.KV_IMAGE_FORMAT is conftest.pykavelosdk.KV_IMAGE_FORMAT
    assert tool.BlueComposure is tool.inquirer.themes.BlueComposure
    assert tool.np is importlib.import_module("numpy")


def test_controller_class():
    cls = tool.pyKaveloCtl
    assert cls.__bases__ == (object,)
    own = {n: v for n, v in vars(cls).items() if not (n.startswith("__") and n.endswith("__")) or n == "__init__"}
    assert set(own) == set(METHODS)
    assert len(METHODS) == 45
    for name, params in METHODS.items():
        assert list(inspect.signature(getattr(cls, name)).parameters)[1:] == params, name
    ctl = cls(tool.main)
    assert vars(ctl) == {"mainCallback": tool.main}
    with pytest.raises(TypeError):
        ctl.CtlList()
    with pytest.raises(TypeError):
        ctl.InitialDev(0, 1)


def test_library_functions_are_looked_up_at_each_call(rig, monkeypatch):
    calls = []
    monkeypatch.setattr(rig.pk, "KvInitialCameraDevice", lambda index: calls.append(("first", index)) or None)
    assert rig.ctl().InitialDev(3) is None
    monkeypatch.setattr(rig.pk, "KvInitialCameraDevice", lambda index: calls.append(("second", index)) or None)
    assert rig.ctl().InitialDev(4) is None
    assert calls == [("first", 3), ("second", 4)]


def test_initial_dev_opens_the_new_camera(rig):
    rig.world.cameras = [rig.camera(name="A"), rig.camera(name="B")]
    cam = rig.ctl().InitialDev(1)
    assert cam.camera.name == "B"
    assert rig.world.log == [("KvInitialCameraDevice", (1,)), ("KvOpen", (cam,))]


class TestStandInsFollowTheBinding:
    """The stand-ins of these tests against the real binding module; skipped until it is built."""

    @pytest.fixture(scope="class")
    def real(self):
        if not conftest.REAL_BINDING:
            pytest.skip("the binding module pyKaveloSDK is not built")
        return importlib.import_module("pykavelosdk.pyKaveloSDK")

    @pytest.mark.parametrize("name", TOOL_FUNCTIONS + ["KvSetLogLevel", "KvGetLogLevel"])
    def test_the_package_offers_what_the_tool_calls(self, real, name):
        package = importlib.import_module("pykavelosdk")
        assert callable(getattr(real, name)), name
        assert getattr(package, name) is getattr(real, name), name

    @pytest.mark.parametrize("enumeration", sorted(tool_binding.ENUMERATIONS))
    def test_enumerations(self, real, enumeration):
        members = getattr(real, enumeration).__members__
        assert [(n, int(m)) for n, m in members.items()] == tool_binding.ENUMERATIONS[enumeration]

    def test_member_comparison_and_made_members(self, real):
        stand = type("M", (), {})
        tool_binding.populate(stand)
        for module in (real, stand):
            R, F = module.KV_CAPTURE_RESULT, module.KV_OSP_PROFILE_FLAG
            assert R.KV_SUCCESS != 0 and int(R.KV_SUCCESS) == 0
            assert R(-1) == R.KV_TIMEOUT and hash(F(2)) == hash(F.ENABLED_AND_SAVE)
            assert module.KV_FLASH_MODE.DISABLE != module.KV_IMU_MODE.DISABLE
            assert module.DISABLE == module.KV_IMU_MODE.DISABLE
            assert str(module.KV_SENSOR_MODE.WORK) == "KV_SENSOR_MODE.WORK"
            assert repr(module.KV_SENSOR_MODE.WORK) == "<KV_SENSOR_MODE.WORK: 1>"
            assert F(7).name == "???"

    def test_device_operation_results_for_no_camera(self, real):
        # The shapes the scripted world copies, as the binding gives them for a null camera.
        for name in ("KvGetOSPProfileFlag", "KvGetTimestamp", "KvGetFrameCount", "KvGetISPUData",
                     "KvGetIMUTemperature", "KvGetIMUSensorTime"):
            result = getattr(real, name)(None)
            assert type(result) is tuple and len(result) == 2 and result[0] == -1, name
        for name in ("KvGetIMUAccData", "KvGetIMUGyrData"):
            status, values = getattr(real, name)(None, real.KV_IMU_SELF_TEST_MODE.NORMAL)
            assert status == -1 and values.dtype == np.float32 and values.shape == (0,), name
        for name in ("KvResetTimestamp", "KvResetFrameCount"):
            assert getattr(real, name)(None) == -1, name

    @pytest.mark.parametrize("name, wrong", [
        ("KvSetOSPProfileFlag", lambda m: 1),
        ("KvEnableIMUMode", lambda m: m.KV_FLASH_MODE.DISABLE),
        ("KvRebootIMUMode", lambda m: m.KV_IMU_SELF_TEST_MODE.NORMAL),
        ("KvGetIMUAccData", lambda m: m.KV_IMU_MODE.ISPU),
        ("KvGetIMUGyrData", lambda m: 0),
    ])
    def test_enumeration_arguments_of_another_kind_are_refused(self, real, name, wrong):
        with pytest.raises(TypeError):
            getattr(real, name)(None, wrong(real))

    def test_ispu_record_and_route_handle(self, real):
        fields = [n for n, v in vars(real.KvImuIspu).items() if isinstance(v, property)]
        assert fields == list(Ispu.FIELDS)
        for cls in (real.KvImuIspu, real.KvRoute):
            with pytest.raises(TypeError):
                cls()

    def test_string_list(self, real):
        for cls in (real.KvStringList, tool_binding.KvStringList):
            names = cls(["a", "b"])
            assert repr(names) == "KvStringList[a, b]"
            assert list(names) == ["a", "b"] and len(names) == 2 and names[-1] == "b"
            assert type(names[0:1]) is cls
            assert not cls()


class TestInstalledTool:
    """The tool as the wheel installs it: compiled, started by a console command."""

    @pytest.fixture(scope="class")
    def path(self):
        if not tool.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
            pytest.skip("the tool imported is its source, not the compiled module")
        return tool.__file__

    def test_compiled_with_multi_phase_init(self, path):
        assert tool.__name__ == "pykavelosdk.pykaveloctl"
        assert os.path.basename(path).startswith("pykaveloctl.")
        init = ctypes.PyDLL(path).PyInit_pykaveloctl
        # A borrowed pointer: the definition a multi-phase init hands back is static, never to be freed.
        init.restype = ctypes.c_void_p
        # Single-phase initialisation would hand back a module; multi-phase hands back its definition.
        assert type(ctypes.cast(init(), ctypes.py_object).value).__name__ == "moduledef"

    def test_wheel_metadata(self, path):
        dist = importlib.metadata.distribution("pykavelosdk")
        scripts = [(ep.name, ep.value) for ep in dist.entry_points if ep.group == "console_scripts"]
        assert scripts == [("pykaveloctl", "pykavelosdk.pykaveloctl:main")]
        requires = [r.replace(" ", "") for r in dist.requires]
        assert "inquirer>=3.4" in requires and "numpy>=1.22" in requires
        shipped = sorted(str(f) for f in dist.files if str(f).startswith("pykavelosdk/pykaveloctl"))
        assert len(shipped) == 1 and shipped[0].endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), shipped
