"""The tool on the simulated QAPE camera of the i.MX 8M Plus board: the camera menu offers the IMU,
the IMU menu switches the IMU into its ISPU mode and shows the ISPU record, the temperature and the
sensor time that the simulated MCU holds."""

import pytest

from conftest import HOME

BACK_TO_CAMERA_MENU = " < Back to Camera Control and Management Tool"
QAPE_CAMERA_MENU = ["Device Information", "Camera Control", "List Formats", "Image operations",
                    "OSP Profile management", "Timestamp operations", "Sensor config operations",
                    "IMU operations", " < Back to Device List", "exit"]
IMU_MENU = ["Enable IMU", "Reboot IMU", "IMU Acc data", "IMU Gyr data", "IMU ISPU data",
            BACK_TO_CAMERA_MENU, "exit"]
BACK_TO_IMU = " < Back to IMU Operations"

# The world's MCU holds the ISPU record (0.5, -1.25, 2, 0.75, -0.5, 10, 3.125), a temperature word
# of 640 (27.5 degC) and 100000 sensor-time ticks of 25 us; every value shows with two decimals,
# 3.125 rounding to even. The time line is followed by one empty line.
ISPU_SCREEN = ("Success to get ISPU data:\r\n"
               "Data: (0.50, -1.25, 2.00)\r\n"
               "Scalar: 0.75\r\n"
               "Yaw: -0.50\r\n"
               "Pitch: 10.00\r\n"
               "Roll: 3.12\r\n"
               "Temperature (degC): 27.50\r\n"
               "Time (s): 2.50\r\n"
               "\r\n")


@pytest.fixture(autouse=True)
def mipi_world(world):
    if world != "mipi":
        pytest.skip("needs the board with the QAPE camera")


def open_camera_menu(t):
    import pykavelosdk

    count, names = pykavelosdk.KvDiscoverCameraDevices()
    cameras = list(names[:count])
    qape = [name for name in cameras if name.startswith("QAPE")]
    assert len(qape) == 1, cameras
    t.menu("pyKaveloCtl", HOME, "Device List")
    t.menu("Cameras List", cameras, qape[0])


def test_ispu_mode_enabled_then_ispu_temperature_and_time_read_from_the_mcu(tool):
    t = tool()
    open_camera_menu(t)
    t.menu("Camera Control and Management Tool", QAPE_CAMERA_MENU, "IMU operations")

    t.menu("IMU Operations:", IMU_MENU, "Enable IMU")
    t.menu("Select a mode to enable:", ["Self-Test", "ISPU"], "ISPU")
    t.expect("Success to enable IMU ISPU mode\r\n")
    t.menu(None, [BACK_TO_IMU, "exit"], BACK_TO_IMU)

    t.menu("IMU Operations:", IMU_MENU, "IMU ISPU data")
    t.expect(ISPU_SCREEN)
    t.menu(None, [BACK_TO_IMU, "exit"], BACK_TO_IMU)

    # Back in the camera menu the camera stays open: the IMU screen reads the same values again.
    t.menu("IMU Operations:", IMU_MENU, BACK_TO_CAMERA_MENU)
    t.menu("Camera Control and Management Tool", QAPE_CAMERA_MENU, "IMU operations")
    t.menu("IMU Operations:", IMU_MENU, "IMU ISPU data")
    t.expect(ISPU_SCREEN)
    t.menu(None, [BACK_TO_IMU, "exit"], "exit")
    assert t.ends() == 0
