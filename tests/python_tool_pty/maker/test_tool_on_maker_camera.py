"""The tool on the maker's simulated USB camera (a DRO): the on-sensor-profile screens, the
timestamp and frame-count screens with the values the simulated MCU holds, and the sensor
configuration screens from export to decoded JSON file."""

import json
import os

import pytest

from conftest import CAMERA_MENU, HOME

BACK_TO_CAMERA_MENU = " < Back to Camera Control and Management Tool"
OSP_MENU = ["Get OSP Flag", "Set OSP Flag", BACK_TO_CAMERA_MENU, "exit"]
BACK_TO_OSP = " < Back to OSP Profile Management"
STAMP_WARNING = "[!] The reset functions must be used when the camera is streaming."
STAMP_MENU = ["Get Timestamp", "Get FrameCount", "Reset Timestamp", "Reset FrameCount", BACK_TO_CAMERA_MENU,
              "exit"]
BACK_TO_STAMP = " < Back to Timestamp Operations"
SENSOR_MENU = ["Export sensor config", "Decode sensor config", BACK_TO_CAMERA_MENU, "exit"]
BACK_TO_SENSOR = " < Back to Sensor Config Operations"


@pytest.fixture(autouse=True)
def maker_world(world):
    if world != "maker":
        pytest.skip("needs the world with the maker's USB camera")


def open_camera_menu(t):
    import pykavelosdk

    count, names = pykavelosdk.KvDiscoverCameraDevices()
    assert count == 1 and names[0].startswith("DRO Cam")
    t.menu("pyKaveloCtl", HOME, "Device List")
    t.menu("Cameras List", [names[0]], names[0])


def test_osp_flag_read_shows_the_stored_flag_and_a_write_succeeds(tool):
    # The world's MCU firmware passes the profile gate and stores the flag value 2.
    t = tool()
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "OSP Profile management")
    t.menu("OSP Profile Management", OSP_MENU, "Get OSP Flag")
    t.expect("OSP Profile Flag:  ENABLE_AND_SAVE")
    t.menu("OSP Profile Management", [BACK_TO_OSP, "exit"], BACK_TO_OSP)

    t.menu("OSP Profile Management", OSP_MENU, "Set OSP Flag")
    t.menu(None, ["DISABLED", "ENABLED", "ENABLE_AND_SAVE"], "ENABLED")
    t.expect("Set OSP Profile Successful!")
    t.menu("OSP Profile Management", [BACK_TO_OSP, "exit"], BACK_TO_OSP)
    t.menu("OSP Profile Management", OSP_MENU, BACK_TO_CAMERA_MENU)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "exit")
    assert t.ends() == 0
    assert "Failed to get OSP Profile Flag" not in t.child.before


# (menu item, the line the simulated MCU's value gives): 3 s plus 2^30 / 2^32 s, and a counter of 255.
READINGS = [("Get Timestamp", "Timestamp: 3.25\r\n"), ("Get FrameCount", "FrameCount: 255\r\n")]


def test_timestamp_and_frame_count_read_the_mcu_values(tool):
    t = tool()
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "Timestamp operations")
    for item, line in READINGS:
        t.expect(STAMP_WARNING)
        t.menu("Timestamp Operations", STAMP_MENU, item)
        t.expect(line)
        t.menu(None, [BACK_TO_STAMP, "exit"], BACK_TO_STAMP)
    # The warning stands above the menu again after the reads.
    t.expect(STAMP_WARNING)
    t.menu("Timestamp Operations", STAMP_MENU, "exit")
    assert t.ends() == 0


def test_sensor_config_exported_then_decoded_to_a_json_file(tool, tmp_path):
    binary = str(tmp_path / "dump.bin")
    decoded = str(tmp_path / "dump.json")
    t = tool()
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "Sensor config operations")
    t.menu("Sensor Config Operations", SENSOR_MENU, "Export sensor config")
    t.typed("Enter the File Path (e.g: config.bin): ", binary)
    t.expect("Save the sensor config to  " + binary)
    t.menu("Export Sensor:", [BACK_TO_SENSOR, "exit"], BACK_TO_SENSOR)

    t.menu("Sensor Config Operations", SENSOR_MENU, "Decode sensor config")
    t.typed("Enter the Binary File Path (e.g: config.bin): ", binary)
    t.typed("Enter the JSON File Path (e.g: config.json): ", decoded)
    t.expect("Decode the sensor config to  " + decoded)
    t.menu("Decode Sensor:", [BACK_TO_SENSOR, "exit"], "exit")
    assert t.ends() == 0

    assert os.path.getsize(binary) > 0
    with open(decoded) as f:
        content = json.load(f)
    assert content
    # The decoded file is this camera's dump: its boot-data header and its MCU firmware 24.07.01.00.
    assert content["ISPHeader"]["ProductName"] == "DRO-AR0234"
    info = content["CameraInfo"]
    assert (info["Year"], info["Month"], info["Revision"], info["Build"]) == (24, 7, 1, 0)


# A strict UTF-8 locale (the usual desktop default) decodes typed text strictly; the machine running
# the tests may lack such a locale, so the interpreter is told the same with PYTHONIOENCODING.
STRICT_UTF8 = {"PYTHONIOENCODING": "utf-8:strict"}


@pytest.mark.parametrize("env", [{}, STRICT_UTF8], ids=["default", "strict-utf8"])
def test_latin1_file_names_are_exported_and_decoded_under_their_bytes(tool, tmp_path, env):
    binary = bytes(tmp_path) + b"/caf\xe9.bin"
    decoded = bytes(tmp_path) + b"/caf\xe9.json"
    t = tool(env)
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", CAMERA_MENU, "Sensor config operations")
    t.menu("Sensor Config Operations", SENSOR_MENU, "Export sensor config")
    t.typed("Enter the File Path (e.g: config.bin): ", binary)
    t.expect("Save the sensor config to  ")
    t.menu("Export Sensor:", [BACK_TO_SENSOR, "exit"], BACK_TO_SENSOR)
    t.menu("Sensor Config Operations", SENSOR_MENU, "Decode sensor config")
    t.typed("Enter the Binary File Path (e.g: config.bin): ", binary)
    t.typed("Enter the JSON File Path (e.g: config.json): ", decoded)
    t.expect("Decode the sensor config to  ")
    t.menu("Decode Sensor:", [BACK_TO_SENSOR, "exit"], "exit")
    assert t.ends() == 0
    assert os.path.getsize(binary) > 0
    with open(decoded) as f:
        assert json.load(f)["ISPHeader"]["ProductName"] == "DRO-AR0234"
