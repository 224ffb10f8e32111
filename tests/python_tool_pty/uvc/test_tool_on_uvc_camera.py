"""The tool on a simulated UVC camera of no maker: device list, formats, capture, cancel, and the
failure lines of the device operations such a camera refuses."""

import os
import subprocess
import time

import numpy as np
import pytest

from conftest import CAMERA_MENU, CTRL_C, HOME, command, expected_raw_frame, tool_env

BACK_TO_CAMERA_MENU = " < Back to Camera Control and Management Tool"

# The camera's formats as the launcher's node offers them: (width, height, frame rate, name).
FORMATS = [(64, 48, 30, "YUY2"), (64, 48, 15, "YUY2"), (16, 8, 30, "YUY2"), (0, 0, 30, "YUY2"),
           (32, 16, 30, "BGRA"), (128, 96, 30, "MJPG"), (640, 480, 30, "MJPG")]


@pytest.fixture(autouse=True)
def uvc_world(world):
    if world != "uvc":
        pytest.skip("needs the world with the UVC camera")


def format_line(index, width, height, rate, name):
    return ("[" + format(index, "2") + "]: " + format(width, "5") + " x " + format(height, ">4") + " "
            + format(name, ">5") + " " + format(rate, ">4") + "fps")


def open_camera_menu(t):
    import pykavelosdk

    count, names = pykavelosdk.KvDiscoverCameraDevices()
    assert count == 1 and names[0].startswith("HD Webcam")
    t.menu("pyKaveloCtl", HOME, "Device List")
    t.menu("Cameras List", [names[0]], names[0])


def reach_format_question(t):
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "Image operations")
    t.menu("Image Operation", ["Save Image", BACK_TO_CAMERA_MENU, "exit"], "Save Image")
    t.expect("Choose a format index: ")


def test_formats_then_two_frames_captured_to_files(tool, tmp_path):
    t = tool()
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "List Formats")
    for index, fmt in enumerate(FORMATS):
        t.expect(format_line(index, *fmt))
    t.menu("Format List", [BACK_TO_CAMERA_MENU, "exit"], BACK_TO_CAMERA_MENU)

    t.menu("Camera Control and Management Tool", CAMERA_MENU, "Image operations")
    t.menu("Image Operation", ["Save Image", BACK_TO_CAMERA_MENU, "exit"], "Save Image")
    for index, fmt in enumerate(FORMATS):
        t.expect(format_line(index, *fmt))
    t.typed("Choose a format index: ", "0")
    t.expect("Set Format Success: ")
    t.expect(" " + format_line(0, *FORMATS[0]))
    t.expect("Valid extension: npy, raw")
    path = str(tmp_path / "shots" / "frame.raw")
    os.mkdir(str(tmp_path / "shots"))
    t.typed("Enter the File Path (e.g: test.raw): ", path)
    t.typed("Enter the numbers of image to skip: ", "0")
    t.typed("Enter the numbers of image to save: ", "2")
    names = [str(tmp_path / "shots" / "frame_1.raw"), str(tmp_path / "shots" / "frame_2.raw")]
    for name in names:
        t.expect("Save the image to " + name)
    t.menu(None, [" << Back to Camera Control and Management Tool", "exit"], "exit")
    assert t.ends() == 0

    assert sorted(os.listdir(str(tmp_path / "shots"))) == ["frame_1.raw", "frame_2.raw"]
    numbers = []
    for name in names:
        data = np.fromfile(name, dtype=np.uint8)
        assert data.size == 64 * 48 * 2
        number = int.from_bytes(bytes(data[:8]), "little")
        np.testing.assert_array_equal(data, expected_raw_frame(data.size, number))
        numbers.append(number)
    assert numbers[0] < numbers[1]


def test_ctrl_c_at_a_typed_prompt_ends_with_status_0(tool):
    t = tool()
    reach_format_question(t)
    t.child.send(CTRL_C)
    t.expect("Prompt cancelled. Exiting...")
    assert t.ends() == 0


def test_stdin_from_dev_null_ends_soon_with_a_failure_and_no_traceback(tmp_path):
    started = time.monotonic()
    with open(os.devnull) as nothing:
        done = subprocess.run([command()], stdin=nothing, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=tool_env(), cwd=str(tmp_path), timeout=60, universal_newlines=True)
    assert time.monotonic() - started < 20
    assert done.returncode != 0
    assert "Traceback" not in done.stdout + done.stderr
    assert "No answer from the prompt. Exiting..." in done.stdout


def test_a_camera_of_no_maker_refuses_osp_and_timestamp_reads(tool):
    t = tool()
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "OSP Profile management")
    osp_menu = ["Get OSP Flag", "Set OSP Flag", BACK_TO_CAMERA_MENU, "exit"]
    t.menu("OSP Profile Management", osp_menu, "Get OSP Flag")
    t.expect("Failed to get OSP Profile Flag")
    t.menu("OSP Profile Management", [" < Back to OSP Profile Management", "exit"],
           " < Back to OSP Profile Management")
    t.menu("OSP Profile Management", osp_menu, BACK_TO_CAMERA_MENU)

    t.menu("Camera Control and Management Tool", CAMERA_MENU, "Timestamp operations")
    stamp_menu = ["Get Timestamp", "Get FrameCount", "Reset Timestamp", "Reset FrameCount", BACK_TO_CAMERA_MENU,
                  "exit"]
    t.expect("[!] The reset functions must be used when the camera is streaming.")
    t.menu("Timestamp Operations", stamp_menu, "Get Timestamp")
    t.expect("Failed to get Timestamp")
    t.menu(None, [" < Back to Timestamp Operations", "exit"], " < Back to Timestamp Operations")
    t.expect("[!] The reset functions must be used when the camera is streaming.")
    t.menu("Timestamp Operations", stamp_menu, "Get FrameCount")
    t.expect("Failed to get FrameCount")
    t.menu(None, [" < Back to Timestamp Operations", "exit"], "exit")
    assert t.ends() == 0


CONTROL_MENU = ["Get Controls", "Set Controls", BACK_TO_CAMERA_MENU, "exit"]
IMAGE_CONTROLS = ["Brightness", "Contrast", "Saturation", "Gamma", "Sharpness", "Backlight", "Noise",
                  "White_Balance_Mode", "White_Balance_Temperature", "JPEG_Quality", "Exposure_Mode",
                  "Exposure_Time", "Exposure_Min_Time", "Exposure_Max_Time", "Exposure_Gain", "Flick_Mode",
                  "Special_Effect", "Flip_Mode", "Pan_Target", "Tilt_Target", "Zoom_Target"]


def test_set_controls_on_a_camera_without_image_controls_stays_readable_and_goes_back(tool):
    t = tool()
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "Camera Control")
    t.menu("Camera Control", CONTROL_MENU, "Set Controls")
    t.expect("Available controls:")
    t.expect("Enter a property index (press Enter to go back): ")
    listing = t.child.before
    # Every image control fails on this camera: the tool's own line for each is on screen, right
    # after the library's error line that says why; the library's info lines stay off the screen.
    for index, name in enumerate(IMAGE_CONTROLS):
        assert ("] HD Webcam: Cannot Support this Function: KvGetISPImageProcessing\r\nFailed to get [%d]: %s\r\n"
                % (index, name)) in listing
    assert "info" not in listing
    t.child.sendline("")
    t.menu("Camera Control", CONTROL_MENU, "exit")
    assert t.ends() == 0
