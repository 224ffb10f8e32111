"""Home menu, device list, camera menu and the ways the tool ends."""

import os
import subprocess
import sys

import pytest

from tool_prompt import BlueComposure, Pick, Raw

HOME = "<clear>\n<prompt: pyKaveloCtl>\n"
CAMERA_MENU = "Camera Control and Management Tool"
CAMERA_ITEMS = ["Device Information", "Camera Control", "List Formats", "Image operations",
                "OSP Profile management", "Timestamp operations", "Sensor config operations"]


def messages(rig):
    return [a.message for a in rig.prompts.asked]


class TestHomeMenu:
    def test_question(self, rig):
        rig.prompts.answer("exit")
        rig.run_main()
        asked = rig.prompts.asked[0]
        assert (asked.key, asked.message, asked.labels, asked.carousel) == \
            ("pyKaveloCtl", "pyKaveloCtl", ["Device List", "Media Route", "exit"], True)
        assert type(asked.theme) is BlueComposure

    def test_exit_clears_and_ends_without_library_calls(self, rig):
        rig.prompts.answer("exit")
        assert rig.run_main() == (0, HOME + "<clear>\n")
        assert rig.world.log == []

    @pytest.mark.parametrize("answer", [Raw("Device list"), Raw("Media route"), Raw(None)])
    def test_other_answers_show_the_home_menu_again(self, rig, answer):
        rig.prompts.answer(answer, "exit")
        assert rig.run_main() == (0, HOME + HOME + "<clear>\n")
        assert rig.world.log == []

    def test_every_prompt_gets_a_theme_of_its_own(self, rig):
        rig.prompts.answer("Media Route", "exit")
        rig.run_main()
        first, second = rig.prompts.asked
        assert first.theme is not second.theme

    def test_home_menu_after_a_chain_ends_keeps_the_controller(self, rig, monkeypatch):
        seen = []
        tool = rig.tool

        def device_list(self):
            seen.append(self)
            return None

        monkeypatch.setattr(tool.pyKaveloCtl, "GetDeviceList", device_list)
        rig.prompts.answer("Device List", "Device List", "exit")
        assert rig.run_main() == (0, HOME + HOME + HOME + "<clear>\n")
        assert len(seen) == 2 and seen[0] is seen[1]
        assert seen[0].mainCallback is tool.main


class TestDeviceList:
    def test_no_camera(self, rig):
        rig.prompts.answer("Device List", "exit")
        code, out = rig.run_main()
        assert (code, out) == (0, HOME + "<clear>\n<prompt: No Camera detected! Please exit.>\n")
        assert rig.prompts.asked[1].labels == ["exit"]
        assert rig.world.names() == ["KvDiscoverCameraDevices"]

    def test_no_camera_screen_with_another_answer_goes_home(self, rig):
        rig.prompts.answer("Device List", Raw("x"), "exit")
        assert rig.run_main()[0] == 0
        assert messages(rig) == ["pyKaveloCtl", "No Camera detected! Please exit.", "pyKaveloCtl"]

    @pytest.mark.parametrize("names, pick, index", [
        (["Only"], "Only", 0),
        (["A", "B", "C"], "B", 1),
        (["Twin", "Twin"], Pick(1), 1),
        (["Twin", "Twin"], Pick(0), 0),
    ])
    def test_the_picked_item_opens_the_camera_at_its_position(self, rig, names, pick, index):
        rig.world.cameras = [rig.camera(name=n) for n in names]
        rig.prompts.answer("Device List", pick, "exit")
        code, out = rig.run_main()
        assert code == 0
        listed = rig.prompts.asked[1]
        assert (listed.message, listed.choices, listed.carousel) == \
            ("Cameras List", [(n, i) for i, n in enumerate(names)], True)
        handle = rig.world.handles[0]
        assert handle.camera is rig.world.cameras[index]
        assert rig.world.log[:4] == [("KvDiscoverCameraDevices", ()), ("KvInitialCameraDevice", (index,)),
                                     ("KvOpen", (handle,)), ("KvGetDeviceProductType", (handle,))]
        assert out == HOME + "<clear>\n<prompt: Cameras List>\n<clear>\n<prompt: " + CAMERA_MENU + ">\n<clear>\n"

    @pytest.mark.parametrize("setting, calls", [
        ({"create_fails": True}, ["KvDiscoverCameraDevices", "KvInitialCameraDevice"]),
        ({"open_status": -1}, ["KvDiscoverCameraDevices", "KvInitialCameraDevice", "KvOpen", "KvClose"]),
    ])
    def test_a_camera_that_does_not_open_shows_the_list_again(self, rig, setting, calls):
        rig.world.cameras = [rig.camera(name="Bad", **setting)]
        rig.prompts.answer("Device List", "Bad", None)
        code, out = rig.run_main()
        assert code == 0
        # The message stands below the cleared terminal, above the list shown again.
        assert out == (HOME + "<clear>\n<prompt: Cameras List>\n"
                       "<clear>\nFailed to open the camera.\n<prompt: Cameras List>\n"
                       "Prompt cancelled or no selection. Exiting...\n")
        assert rig.world.names() == calls + ["KvDiscoverCameraDevices"]
        if "KvClose" in calls:
            assert rig.world.calls("KvClose")[0][1] == rig.world.calls("KvOpen")[0][1]

    def test_an_answer_that_is_no_listed_index_goes_home(self, rig):
        rig.world.cameras = [rig.camera(name="A")]
        rig.prompts.answer("Device List", Raw(1), "Device List", Raw("A"), "exit")
        assert rig.run_main()[0] == 0
        assert messages(rig) == ["pyKaveloCtl", "Cameras List", "pyKaveloCtl", "Cameras List", "pyKaveloCtl"]
        assert rig.world.count("KvInitialCameraDevice") == 0


class TestCameraMenu:
    @pytest.mark.parametrize("product, status, imu", [
        ("KVCAM_PRODUCT_TYPE_QAPE", 0, True),
        ("KVCAM_PRODUCT_TYPE_QAPE", -1, False),
        ("KVCAM_PRODUCT_TYPE_QAPU", 0, False),
        ("KVCAM_PRODUCT_TYPE_GENERIC_CAMERA", 0, False),
    ])
    def test_items(self, rig, product, status, imu):
        T = rig.pk.KV_CAMERA_PRODUCT_TYPE
        cam = rig.handle(rig.camera(product=getattr(T, product), product_status=status))
        rig.prompts.answer("exit")
        rig.run_screen(rig.ctl().CtlList, cam)
        asked = rig.prompts.asked[0]
        expected = CAMERA_ITEMS + (["IMU operations"] if imu else []) + [" < Back to Device List", "exit"]
        assert (asked.key, asked.message, asked.labels, asked.carousel) == \
            ("pyKaveloCtl", CAMERA_MENU, expected, True)

    @pytest.mark.parametrize("item, next_message", [
        ("Device Information", ""),
        ("Camera Control", "Camera Control"),
        ("List Formats", "Format List"),
        ("Image operations", "Image Operation"),
        ("OSP Profile management", "OSP Profile Management"),
        ("Timestamp operations", "Timestamp Operations"),
        ("Sensor config operations", "Sensor Config Operations"),
        ("IMU operations", "IMU Operations:"),
    ])
    def test_items_lead_to_their_screens(self, rig, item, next_message):
        T = rig.pk.KV_CAMERA_PRODUCT_TYPE
        cam = rig.handle(rig.camera(product=T.KVCAM_PRODUCT_TYPE_QAPE))
        rig.prompts.answer(item, "exit")
        code, out, _ = rig.run_screen(rig.ctl().CtlList, cam)
        assert code == 0
        assert messages(rig) == [CAMERA_MENU, next_message]
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    def test_back_to_device_list_closes_then_discovers_and_a_new_pick_opens_a_new_handle(self, rig):
        rig.world.cameras = [rig.camera(name="A")]
        rig.prompts.answer("Device List", "A", " < Back to Device List", "A", "exit")
        assert rig.run_main()[0] == 0
        first, second = rig.world.handles
        assert rig.world.log == [
            ("KvDiscoverCameraDevices", ()), ("KvInitialCameraDevice", (0,)), ("KvOpen", (first,)),
            ("KvGetDeviceProductType", (first,)), ("KvClose", (first,)),
            ("KvDiscoverCameraDevices", ()), ("KvInitialCameraDevice", (0,)), ("KvOpen", (second,)),
            ("KvGetDeviceProductType", (second,)), ("KvClose", (second,))]

    def test_a_camera_attached_meanwhile_is_listed_after_going_back(self, rig):
        rig.world.cameras = [rig.camera(name="A")]

        def attach(asked):
            rig.world.cameras.append(rig.camera(name="B"))
            return " < Back to Device List"

        rig.prompts.answer("Device List", "A", attach, "B", "exit")
        assert rig.run_main()[0] == 0
        assert rig.prompts.asked[3].choices == [("A", 0), ("B", 1)]
        assert rig.world.handles[1].camera.name == "B"

    def test_exit_clears_closes_once_and_ends(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().CtlList, cam)
        assert (code, out) == (0, "<clear>\n<prompt: " + CAMERA_MENU + ">\n<clear>\n")
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    def test_unknown_answer_returns_to_the_home_menu(self, rig):
        rig.world.cameras = [rig.camera(name="A")]
        rig.prompts.answer("Device List", "A", Raw("IMU operations"), "exit")
        assert rig.run_main()[0] == 0
        assert messages(rig) == ["pyKaveloCtl", "Cameras List", CAMERA_MENU, "pyKaveloCtl"]

    def test_many_moves_keep_the_same_open_handle(self, rig):
        rig.world.cameras = [rig.camera(name="A")]
        back = " < Back to Camera Control and Management Tool"
        moves = ["OSP Profile management", back, "List Formats", back, "Timestamp operations", back] * 5
        rig.prompts.answer("Device List", "A", *moves)
        rig.prompts.answer("exit")
        assert rig.run_main()[0] == 0
        assert len(rig.world.handles) == 1
        assert rig.world.names().count("KvOpen") == 1 and rig.world.names().count("KvClose") == 1


class TestPromptFailures:
    def test_cancelled_prompt_in_a_camera_screen_leaves_the_camera_open(self, rig):
        rig.world.cameras = [rig.camera(name="A")]
        rig.prompts.answer("Device List", "A", "Camera Control", {})
        code, out = rig.run_main()
        assert code == 0
        assert out.endswith("<prompt: Camera Control>\nPrompt cancelled or no selection. Exiting...\n")
        assert rig.world.count("KvClose") == 0

    @pytest.mark.parametrize("failures, code, expected", [
        (1, 0, "<clear>\n<prompt: pyKaveloCtl>\nError during prompt: boom\n"
               "<prompt: pyKaveloCtl>\n<clear>\n"),
        (2, 0, "<clear>\n<prompt: pyKaveloCtl>\nError during prompt: boom\n"
               "<prompt: pyKaveloCtl>\nError during prompt: boom\n"
               "<prompt: pyKaveloCtl>\n<clear>\n"),
        (3, 1, "<clear>\n<prompt: pyKaveloCtl>\nError during prompt: boom\n"
               "<prompt: pyKaveloCtl>\nError during prompt: boom\n"
               "<prompt: pyKaveloCtl>\nError during prompt: boom\n"
               "No answer from the prompt. Exiting...\n"),
    ])
    def test_a_failing_home_prompt_is_asked_again_three_times_at_most(self, rig, failures, code, expected):
        rig.prompts.answer(*[RuntimeError("boom")] * failures)
        rig.prompts.answer("exit")
        assert rig.run_main() == (code, expected)
        assert rig.world.log == []

    def test_three_failures_in_a_camera_screen_close_the_camera(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer(ValueError("a"), ValueError("b"), ValueError("c"))
        code, out, _ = rig.run_screen(rig.ctl().FormatList, cam)
        assert code == 1
        assert out == ("<clear>\n<prompt: Format List>\nError during prompt: a\n<prompt: Format List>\n"
                       "Error during prompt: b\n<prompt: Format List>\nError during prompt: c\n"
                       "No answer from the prompt. Exiting...\n")
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    @pytest.mark.parametrize("screen, message, answer, call", [
        ("SetOSPFlag", "", "ENABLED", "KvSetOSPProfileFlag"),
        ("EnableIMU", "Select a mode to enable:", "ISPU", "KvEnableIMUMode"),
        ("RebootIMU", "Select a mode to reboot:", "Self-Test", "KvRebootIMUMode"),
        ("IMUAcc", "Select a mode to retrieve", "Normal", "KvGetIMUAccData"),
        ("IMUGyr", "Select a mode to retrieve", "Positive", "KvGetIMUGyrData"),
    ])
    @pytest.mark.parametrize("failures", [2, 3])
    def test_questions_without_a_back_item_are_asked_again_three_times_at_most(
            self, rig, screen, message, answer, call, failures):
        cam = rig.handle(rig.camera())
        rig.prompts.answer(*[RuntimeError("x")] * failures)
        rig.prompts.answer(answer, "exit")
        ctl = rig.ctl()
        args = (cam, {rig.pk.KV_OSP_PROFILE_FLAG.ENABLED: "ENABLED"}) if screen == "SetOSPFlag" else (cam,)
        code, out, _ = rig.run_screen(getattr(ctl, screen), *args)
        asked = "<prompt: " + message + ">\nError during prompt: x\n"
        assert out.startswith("<clear>\n" + asked * failures)
        if failures == 3:
            assert code == 1 and out == "<clear>\n" + asked * 3 + "No answer from the prompt. Exiting...\n"
            assert rig.world.log == [("KvClose", (cam,))]
        else:
            assert code == 0 and rig.world.names() == [call, "KvClose"]

    def test_failures_count_in_a_row_only(self, rig):
        rig.prompts.answer(OSError("x"), OSError("x"), "Media Route", OSError("x"), OSError("x"), "exit")
        assert rig.run_main()[0] == 0

    def test_interrupt_in_a_prompt_deep_down(self, rig):
        rig.world.cameras = [rig.camera(name="A")]
        rig.prompts.answer("Device List", "A", "Camera Control", "Get Controls", KeyboardInterrupt())
        code, out = rig.run_main()
        assert code == 0
        assert out.endswith("<prompt: Get Controls>\n\nPrompt cancelled. Exiting...\n")
        assert rig.world.count("KvClose") == 0


class InterruptingStdin(object):
    """Standard input whose next line never comes: the user presses Ctrl-C."""

    def __init__(self, real):
        self.real = real

    def fileno(self):
        return self.real.fileno()

    def readline(self, *args):
        raise KeyboardInterrupt

    def __getattr__(self, name):
        return getattr(self.real, name)


class TestTypedPromptEnds:
    def go_to_format_index(self, rig):
        rig.world.cameras = [rig.camera(name="A", formats=[])]
        rig.prompts.answer("Device List", "A", "Camera Control", "Set Controls")

    def test_interrupt_at_a_typed_prompt(self, rig, monkeypatch):
        self.go_to_format_index(rig)
        monkeypatch.setattr(sys, "stdin", InterruptingStdin(sys.stdin))
        code, out = rig.run_main()
        assert code == 0
        assert out.endswith("\nEnter a property index (press Enter to go back): \nPrompt cancelled. Exiting...\n")
        assert rig.world.count("KvClose") == 0

    def test_end_of_input_at_a_typed_prompt_ends_as_an_interrupt(self, rig):
        self.go_to_format_index(rig)
        rig.typed.lines(["abc"])
        code, out = rig.run_main()
        assert code == 0
        assert out.endswith("\nEnter a property index (press Enter to go back): The input must be a positive "
                            "integer.\n\nEnter a property index (press Enter to go back): \nPrompt cancelled. "
                            "Exiting...\n")


CHILD = r"""
import os, resource, sys
sys.path.insert(0, {here!r})
import tool_rig
pk, real = tool_rig.prepare()
tool = tool_rig.load_tool()
if os.environ.get("PYKAVELOCTL_TEST_INSTALLED") == "1":
    import importlib.machinery
    # The compiled tool grows the C stack, not the interpreter's: it is the one to run here.
    assert real and tool.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)), tool.__file__
from tool_world import World, Camera
import tool_prompt

class Patch(object):
    def setattr(self, obj, name, value, raising=True):
        setattr(obj, name, value)

world = World(pk, [Camera(pk, name="A")])
world.install(Patch())
os.system = lambda command: 0
prompter = tool_prompt.reset()
moves = int(sys.argv[1])
back = " < Back to Camera Control and Management Tool"
if sys.argv[2] == "camera":
    steps = ["Device List", "A"]
    cycle = [["Device Information", back],
             ["Camera Control", "Get Controls", " < Back to Camera Control Menu", back],
             ["List Formats", back],
             ["Image operations", back],
             ["OSP Profile management", "Get OSP Flag", " < Back to OSP Profile Management", back],
             ["Timestamp operations", "Get FrameCount", " < Back to Timestamp Operations", back],
             ["Sensor config operations", back]]
else:
    # Standard input is at its end: every activation ends at its path prompt.
    steps = []
    cycle = [["Media Route", "Reset Active Routes", "< Back to Media Route Operations",
              "Activate YAML routes", "< Back to Media Route Operations", "< Back to Home menu"]]
while len(steps) < moves:
    for part in cycle:
        steps.extend(part)
steps.append("exit")
prompter.answer(*steps)
sys.stdout = open(os.devnull, "w")
try:
    tool.main()
finally:
    sys.stderr.write("asked %d\n" % len(prompter.asked))
"""


@pytest.mark.parametrize("where", ["camera", "route"])
def test_tens_of_thousands_of_moves_under_a_small_stack(tmp_path, where):
    here = os.path.dirname(os.path.abspath(__file__))
    script = tmp_path / "child.py"
    script.write_text(CHILD.format(here=here))

    def small_stack():
        import resource
        resource.setrlimit(resource.RLIMIT_STACK, (1024 * 1024, 1024 * 1024))

    moves = 30000
    done = subprocess.run([sys.executable, str(script), str(moves), where], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, preexec_fn=small_stack, timeout=300)
    assert done.returncode == 0, done.stderr[-2000:]
    asked = int(done.stderr.strip().split()[-1])
    assert asked > moves


NOT_POSIX = r"""
import os, sys
sys.path.insert(0, {here!r})
import numpy, termios
import tool_rig, tool_prompt
tool_rig.prepare()
os.name = "nt"
tool = tool_rig.load_tool()
assert not hasattr(tool, "termios")
def refuse(*args):
    raise AssertionError("terminal touched")
termios.tcgetattr = termios.tcsetattr = refuse
commands = []
os.system = lambda command: commands.append(command) or 0
tool_prompt.current.answer("exit")
try:
    tool.main()
except SystemExit as ended:
    assert ended.code in (0, None)
    assert commands == ["cls", "cls"], commands
    print("ended cleanly")
"""


def test_loads_and_prompts_without_termios_where_not_posix(tmp_path):
    script = tmp_path / "child.py"
    script.write_text(NOT_POSIX.format(here=os.path.dirname(os.path.abspath(__file__))))
    done = subprocess.run([sys.executable, str(script)], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.endswith("ended cleanly\n")
