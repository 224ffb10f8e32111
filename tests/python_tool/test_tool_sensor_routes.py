"""Sensor-configuration export and decoding; media-route reset and activation from the home menu."""

import os
import subprocess
import sys

import pytest

from tool_prompt import Raw
from tool_world import Route
from test_tool_navigation import InterruptingStdin

CAMERA_BACK = " < Back to Camera Control and Management Tool"
SENSOR_MENU = "Sensor Config Operations"
SENSOR_BACK = " < Back to Sensor Config Operations"
EXPORT_PROMPT = "Enter the File Path (e.g: config.bin): "
BIN_PROMPT = "Enter the Binary File Path (e.g: config.bin): "
JSON_PROMPT = "Enter the JSON File Path (e.g: config.json): "
MISSING = "The binary file doesn't exist. Please ensure the binary path exists.\n"

HOME = "<clear>\n<prompt: pyKaveloCtl>\n"
ROUTE_MENU = "Media Route Operations"
ROUTE_ITEMS = ["Reset Active Routes", "Activate YAML routes", "< Back to Home menu", "exit"]
ROUTE_BACK = "< Back to Media Route Operations"
ROUTE_PROMPT = "Enter the File Path (e.g: routes.yaml): "
RESET_DONE = "Active routes have been reset. Route configuration required before device operation.\n"
RESET_FAILED = "Route reset failed. Please ensure your platform supports active route management.\n"
RESET_UNSUPPORTED = "This platform does not support Media Route Operations.\n"
ACTIVATED = "Activate the routes from YAML file.\n"
ACTIVATION_FAILED = ("Route activation failed. Please ensure your YAML file is correct or verify the platform "
                     "supports active route management.\n")
NOT_LOADED = "Failed to load the routes from YAML file"


def question(asked):
    return (asked.key, asked.message, asked.labels, asked.carousel)


class TestSensorConfigMenu:
    def test_question_and_exit(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().SensorConfig, cam)
        assert (code, out) == (0, "<clear>\n<prompt: Sensor Config Operations>\n<clear>\n")
        assert question(rig.prompts.asked[0]) == (
            "pyKaveloCtl", SENSOR_MENU, ["Export sensor config", "Decode sensor config", CAMERA_BACK, "exit"], True)
        assert rig.world.log == [("KvClose", (cam,))]

    def test_back_to_the_camera_menu(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer(CAMERA_BACK, None)
        rig.run_screen(rig.ctl().SensorConfig, cam)
        assert [a.message for a in rig.prompts.asked] == [SENSOR_MENU, "Camera Control and Management Tool"]
        assert rig.world.count("KvClose") == 0


class TestExportSensor:
    @pytest.mark.parametrize("status, printed", [
        (0, "Save the sensor config to   out.bin\n"),
        (-1, ""),
    ])
    def test_export(self, rig, status, printed):
        cam = rig.handle(rig.camera(export_status=status))
        rig.typed.lines(["conf.txt", "", "conf", " out.bin"])
        rig.prompts.answer("Export sensor config", SENSOR_BACK, "exit")
        code, out, _ = rig.run_screen(rig.ctl().SensorConfig, cam)
        assert code == 0
        assert out == ("<clear>\n<prompt: Sensor Config Operations>\n<clear>\n"
                       + EXPORT_PROMPT + "Filename must include a file extension.(bin)\n"
                       + EXPORT_PROMPT + "File Path must be a non-empty string.\n"
                       + EXPORT_PROMPT + "Filename must include a file extension.\n"
                       + EXPORT_PROMPT + printed
                       + "<prompt: Export Sensor:>\n<clear>\n<prompt: Sensor Config Operations>\n<clear>\n")
        # The path goes to the library as typed, blank included.
        assert rig.world.calls("KvExportSensorConfig") == [("KvExportSensorConfig", (cam, " out.bin"))]
        assert question(rig.prompts.asked[1]) == ("pyKaveloCtl", "Export Sensor:", [SENSOR_BACK, "exit"], True)
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    def test_a_path_holding_a_zero_byte_is_a_failed_export(self, rig):
        cam = rig.handle(rig.camera(export_status=0))
        rig.typed.lines(["conf\0.bin"])
        rig.prompts.answer("Export sensor config", "exit")
        code, out, _ = rig.run_screen(rig.ctl().SensorConfig, cam)
        assert code == 0
        assert out == ("<clear>\n<prompt: Sensor Config Operations>\n<clear>\n" + EXPORT_PROMPT
                       + "<prompt: Export Sensor:>\n<clear>\n")
        assert rig.world.calls("KvExportSensorConfig") == [("KvExportSensorConfig", (cam, "conf\0.bin"))]

    @pytest.mark.parametrize("refusal", [
        ValueError("embedded null byte"),
        UnicodeEncodeError("utf-8", "\ud800.bin", 0, 1, "surrogates not allowed"),
        TypeError("incompatible function arguments"),
    ], ids=["ValueError", "UnicodeEncodeError", "TypeError"])
    def test_any_refusal_of_the_typed_paths_is_a_failed_call(self, rig, tmp_path, monkeypatch, refusal):
        def refuse(*args):
            raise refusal
        dump = tmp_path / "dump.bin"
        dump.write_bytes(b"\x01\x02")
        monkeypatch.setattr(rig.pk, "KvExportSensorConfig", refuse)
        monkeypatch.setattr(rig.pk, "KvDecodeSensorConfig", refuse)
        cam = rig.handle(rig.camera(export_status=0))
        rig.typed.lines(["conf.bin", str(dump), "out.json"])
        rig.prompts.answer("Export sensor config", SENSOR_BACK, "Decode sensor config", "exit")
        code, out, _ = rig.run_screen(rig.ctl().SensorConfig, cam)
        assert code == 0
        assert out == ("<clear>\n<prompt: Sensor Config Operations>\n<clear>\n" + EXPORT_PROMPT
                       + "<prompt: Export Sensor:>\n<clear>\n<prompt: Sensor Config Operations>\n<clear>\n"
                       + BIN_PROMPT + JSON_PROMPT + "<prompt: Decode Sensor:>\n<clear>\n")

    def test_end_of_input_at_the_path_prompt_ends_as_an_interrupt(self, rig):
        rig.world.cameras = [rig.camera(name="A")]
        rig.prompts.answer("Device List", "A", "Sensor config operations", "Export sensor config")
        code, out = rig.run_main()
        assert code == 0
        assert out.endswith("<clear>\n" + EXPORT_PROMPT + "\nPrompt cancelled. Exiting...\n")
        assert rig.world.count("KvExportSensorConfig") == 0 and rig.world.count("KvClose") == 0


class TestDecodeSensor:
    @pytest.mark.parametrize("status, printed", [
        (0, "Decode the sensor config to  out.json\n"),
        (-1, ""),
    ])
    def test_decode(self, rig, tmp_path, status, printed):
        dump = tmp_path / "dump.bin"
        dump.write_bytes(b"\x01\x02")
        missing = str(tmp_path / "missing.bin")
        rig.world.decode_status = status
        cam = rig.handle(rig.camera())
        rig.typed.lines([str(tmp_path / "dump.txt"), missing, str(dump), "out.yml", "out.json"])
        rig.prompts.answer("Decode sensor config", SENSOR_BACK, "exit")
        code, out, _ = rig.run_screen(rig.ctl().SensorConfig, cam)
        assert code == 0
        # A path of the wrong kind gets only the kind's message, not the missing-file one.
        assert out == ("<clear>\n<prompt: Sensor Config Operations>\n<clear>\n"
                       + BIN_PROMPT + "Filename must include a file extension.(bin)\n"
                       + BIN_PROMPT + MISSING
                       + BIN_PROMPT + JSON_PROMPT + "Filename must include a file extension.(json)\n"
                       + JSON_PROMPT + printed
                       + "<prompt: Decode Sensor:>\n<clear>\n<prompt: Sensor Config Operations>\n<clear>\n")
        assert rig.world.calls("KvDecodeSensorConfig") == [("KvDecodeSensorConfig", (str(dump), "out.json"))]
        assert question(rig.prompts.asked[1]) == ("pyKaveloCtl", "Decode Sensor:", [SENSOR_BACK, "exit"], True)
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    def test_a_folder_counts_as_existing(self, rig, tmp_path):
        folder = tmp_path / "dumps.bin"
        folder.mkdir()
        cam = rig.handle(rig.camera())
        rig.typed.lines([str(folder), "new/file.json"])
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().DecodeSensor, cam)
        assert out == "<clear>\n" + BIN_PROMPT + JSON_PROMPT + "Decode the sensor config to  new/file.json\n" \
            "<prompt: Decode Sensor:>\n<clear>\n"

    def test_paths_holding_a_zero_byte_name_no_dump_and_fail_as_output(self, rig, tmp_path):
        dump = tmp_path / "dump.bin"
        dump.write_bytes(b"\x01\x02")
        cam = rig.handle(rig.camera())
        rig.typed.lines([str(dump) + "\0.bin", str(dump), "out\0.json"])
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().DecodeSensor, cam)
        assert out == "<clear>\n" + BIN_PROMPT + MISSING + BIN_PROMPT + JSON_PROMPT + "<prompt: Decode Sensor:>\n<clear>\n"
        assert rig.world.calls("KvDecodeSensorConfig") == [("KvDecodeSensorConfig", (str(dump), "out\0.json"))]


class TestMediaRouteMenu:
    def test_question_and_exit_close_no_camera(self, rig):
        rig.prompts.answer("Media Route", "exit")
        assert rig.run_main() == (0, HOME + "<clear>\n<prompt: Media Route Operations>\n<clear>\n")
        assert question(rig.prompts.asked[1]) == ("pyKaveloCtl", ROUTE_MENU, ROUTE_ITEMS, True)
        assert rig.world.log == []

    def test_back_to_home_returns_to_the_one_home_loop(self, rig, monkeypatch):
        made = []
        cls = rig.tool.pyKaveloCtl
        original = cls.__init__

        def counting(self, mainCallback):
            made.append(self)
            original(self, mainCallback)

        monkeypatch.setattr(cls, "__init__", counting)
        rig.prompts.answer("Media Route", "< Back to Home menu", "Media Route", "< Back to Home menu", "exit")
        code, out = rig.run_main()
        route = "<clear>\n<prompt: Media Route Operations>\n"
        assert (code, out) == (0, HOME + route + HOME + route + HOME + "<clear>\n")
        assert len(made) == 1
        assert rig.world.log == []

    def test_unknown_answer_goes_home(self, rig):
        rig.prompts.answer("Media Route", Raw(" < Back to Home menu"), "exit")
        assert rig.run_main()[0] == 0
        assert [a.message for a in rig.prompts.asked] == ["pyKaveloCtl", ROUTE_MENU, "pyKaveloCtl"]


class TestResetRoute:
    @pytest.mark.parametrize("result, text", [
        (0, RESET_DONE),
        (-1, RESET_FAILED),
        (RuntimeError("no media device"), RESET_UNSUPPORTED),
    ])
    def test_reset(self, rig, result, text):
        rig.world.route_reset = result
        rig.prompts.answer("Media Route", "Reset Active Routes", ROUTE_BACK, "exit")
        code, out = rig.run_main()
        assert code == 0
        assert out == (HOME + "<clear>\n<prompt: Media Route Operations>\n<clear>\n" + text
                       + "\n<prompt: Reset Active Routes>\n<clear>\n<prompt: Media Route Operations>\n<clear>\n")
        assert question(rig.prompts.asked[2]) == ("pyKaveloCtl", "Reset Active Routes", [ROUTE_BACK, "exit"], True)
        assert rig.world.log == [("KvResetActiveRoutes", ())]

    def test_exit_in_the_follow_up_menu_ends_the_tool(self, rig):
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().ResetRoute)
        assert (code, out) == (0, "<clear>\n" + RESET_DONE + "\n<prompt: Reset Active Routes>\n<clear>\n")
        assert rig.world.log == [("KvResetActiveRoutes", ())]

    def test_a_failing_follow_up_prompt_is_asked_again_not_reported_as_a_route_failure(self, rig):
        rig.prompts.answer(RuntimeError("boom"), "exit")
        code, out, _ = rig.run_screen(rig.ctl().ResetRoute)
        assert (code, out) == (0, "<clear>\n" + RESET_DONE + "\n<prompt: Reset Active Routes>\n"
                                  "Error during prompt: boom\n<prompt: Reset Active Routes>\n<clear>\n")

    def test_interrupt_passes_through(self, rig):
        rig.world.route_reset = KeyboardInterrupt()
        rig.prompts.answer("Media Route", "Reset Active Routes")
        code, out = rig.run_main()
        assert (code, out) == (0, HOME + "<clear>\n<prompt: Media Route Operations>\n<clear>\n"
                                  "\nPrompt cancelled. Exiting...\n")


class TestActivateRoute:
    @pytest.mark.parametrize("load, activate, text, activated", [
        ("loaded", 0, ACTIVATED + "\n", True),
        ("loaded", -1, ACTIVATION_FAILED + "\n", True),
        ("loaded", RuntimeError("graph"), ACTIVATION_FAILED + "\n", True),
        (None, 0, NOT_LOADED + "\n", False),
        (RuntimeError("yaml"), 0, ACTIVATION_FAILED + "\n", False),
    ])
    def test_activation(self, rig, load, activate, text, activated):
        rig.world.route_load = load
        rig.world.route_activate = activate
        rig.typed.lines(["routes.yml", "routes", "", "routes.yaml"])
        rig.prompts.answer("Media Route", "Activate YAML routes", ROUTE_BACK, "exit")
        code, out = rig.run_main()
        assert code == 0
        assert out == (HOME + "<clear>\n<prompt: Media Route Operations>\n<clear>\n"
                       + ROUTE_PROMPT + "Filename must include a file extension.(yaml)\n"
                       + ROUTE_PROMPT + "Filename must include a file extension.\n"
                       + ROUTE_PROMPT + "File Path must be a non-empty string.\n"
                       + ROUTE_PROMPT + text
                       + "<prompt: Activate YAML routes>\n<clear>\n<prompt: Media Route Operations>\n<clear>\n")
        assert rig.world.names()[0] == "KvLoadRouteYaml"
        assert rig.world.calls("KvLoadRouteYaml")[0][1] == ("routes.yaml",)
        activations = rig.world.calls("KvActivateYamlRoutes")
        if activated:
            (route,) = activations[0][1]
            assert isinstance(route, Route) and route.path == "routes.yaml"
        assert len(activations) == (1 if activated else 0)
        assert question(rig.prompts.asked[2]) == (
            "pyKaveloCtl", "Activate YAML routes", [ROUTE_BACK, "exit"], True)

    def test_end_of_input_at_the_path_prompt_is_an_activation_failure(self, rig):
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().ActivateRoute)
        assert (code, out) == (0, "<clear>\n" + ROUTE_PROMPT + ACTIVATION_FAILED
                                  + "\n<prompt: Activate YAML routes>\n<clear>\n")
        assert rig.world.log == []

    def test_interrupt_at_the_path_prompt_passes_through(self, rig, monkeypatch):
        monkeypatch.setattr(sys, "stdin", InterruptingStdin(sys.stdin))
        rig.prompts.answer("Media Route", "Activate YAML routes")
        code, out = rig.run_main()
        assert (code, out) == (0, HOME + "<clear>\n<prompt: Media Route Operations>\n<clear>\n"
                                  + ROUTE_PROMPT + "\nPrompt cancelled. Exiting...\n")
        assert rig.world.log == []


class TestRouteScreensGuardOnlyTheirOwnSteps:
    @pytest.mark.parametrize("route_item", ["Reset Active Routes", "Activate YAML routes"])
    def test_a_camera_screen_failure_after_the_back_items_reaches_the_home_loop(self, rig, monkeypatch, route_item):
        rig.world.cameras = [rig.camera(name="A")]
        rig.typed.lines(["routes.yaml"])

        def broken(cam):
            raise RuntimeError("camera gone")

        monkeypatch.setattr(rig.pk, "KvGetOSPProfileFlag", broken)
        rig.prompts.answer("Media Route", route_item, ROUTE_BACK, "< Back to Home menu",
                           "Device List", "A", "OSP Profile management", "Get OSP Flag")
        with pytest.raises(RuntimeError, match="camera gone"):
            rig.tool.main()
        out = rig.out()
        assert out.endswith("<clear>\n<prompt: OSP Profile Management>\n<clear>\n")
        assert RESET_UNSUPPORTED not in out and ACTIVATION_FAILED not in out
        assert len(rig.prompts.asked) == 8


LATER_FAILURE = r"""
import os, sys
sys.path.insert(0, {here!r})
import tool_rig, tool_prompt
pk, real = tool_rig.prepare()
tool = tool_rig.load_tool()
from tool_world import World, Camera

class Patch(object):
    def setattr(self, obj, name, value, raising=True):
        setattr(obj, name, value)

world = World(pk, [Camera(pk, name="A")])
world.install(Patch())
def broken(cam):
    raise RuntimeError("camera gone")
pk.KvGetOSPProfileFlag = broken
os.system = lambda command: 0
tool_prompt.reset().answer("Media Route", "Reset Active Routes", "< Back to Media Route Operations",
                           "< Back to Home menu", "Device List", "A", "OSP Profile management", "Get OSP Flag")
tool.main()
"""


def test_a_later_failure_ends_the_tool_with_a_traceback_and_status_1(tmp_path):
    here = os.path.dirname(os.path.abspath(__file__))
    script = tmp_path / "child.py"
    script.write_text(LATER_FAILURE.format(here=here))
    done = subprocess.run([sys.executable, str(script)], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 1
    assert done.stderr.startswith("Traceback (most recent call last):")
    assert done.stderr.endswith("RuntimeError: camera gone\n")
    assert RESET_DONE in done.stdout and RESET_UNSUPPORTED not in done.stdout
