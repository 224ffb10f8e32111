"""The tool on a machine with four UVC cameras, one of them named by a driver that cut its name
inside a character and one whose name holds a Latin-1 byte: the device list shows them all, and the
damaged names open and show like any other."""

import pytest

from conftest import CAMERA_MENU, DOWN, ENTER, HOME

CUT = "Caméra Büro frontale intégr"
NAMES = ["HD Webcam (/dev/video0)", CUT + " (/dev/video2)", "Raw Formats Cam (/dev/video4)",
         "Cam\ufffdra Latin-1 (/dev/video6)"]
BACK_TO_CAMERA_MENU = " < Back to Camera Control and Management Tool"


@pytest.fixture(autouse=True)
def multi_world(world):
    if world != "multi":
        pytest.skip("needs the world with four UVC cameras")


@pytest.mark.parametrize("pick", [1, 3], ids=["cut", "latin1"])
def test_device_list_shows_every_camera_and_a_damaged_name_opens(tool, pick):
    t = tool()
    t.menu("pyKaveloCtl", HOME, "Device List")
    t.expect("Cameras List")
    t.expect(NAMES[0])
    t.expect(NAMES[-1])
    assert NAMES[1] in t.child.before and NAMES[2] in t.child.before
    t.child.send(DOWN * pick + ENTER)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "Device Information")
    t.expect("Device Name:  " + NAMES[pick].rsplit(" (", 1)[0])
    t.menu(None, [BACK_TO_CAMERA_MENU, "exit"], BACK_TO_CAMERA_MENU)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, " < Back to Device List")
    t.menu("Cameras List", NAMES, NAMES[0])
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "exit")
    assert t.ends() == 0
