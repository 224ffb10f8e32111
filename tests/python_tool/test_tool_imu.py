"""IMU menu, mode switching, self-test readings and ISPU readings (QAPE cameras)."""

import pytest

from tool_prompt import Raw

CAMERA_MENU = "Camera Control and Management Tool"
CAMERA_BACK = " < Back to Camera Control and Management Tool"
IMU_MENU = "IMU Operations:"
IMU_ITEMS = ["Enable IMU", "Reboot IMU", "IMU Acc data", "IMU Gyr data", "IMU ISPU data", CAMERA_BACK, "exit"]
IMU_BACK = " < Back to IMU Operations"


def question(asked):
    return (asked.key, asked.message, asked.labels, asked.carousel)


@pytest.fixture
def qape(rig):
    return rig.handle(rig.camera(name="QAPE AR0234", product=rig.pk.KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPE,
                                 interface=rig.pk.KV_CAMERA_INTERFACE_TYPE.INTERFACE_MIPI_CSI2))


class TestIMUMenu:
    def test_reached_from_the_camera_menu_of_a_qape_camera(self, rig):
        rig.world.cameras = [rig.camera(name="Q", product=rig.pk.KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPE)]
        rig.prompts.answer("Device List", "Q", "IMU operations", CAMERA_BACK, "exit")
        code, out = rig.run_main()
        assert code == 0
        assert [a.message for a in rig.prompts.asked] == ["pyKaveloCtl", "Cameras List", CAMERA_MENU, IMU_MENU,
                                                          CAMERA_MENU]
        assert question(rig.prompts.asked[3]) == ("pyKaveloCtl", IMU_MENU, IMU_ITEMS, True)
        assert rig.world.count("KvClose") == 1

    @pytest.mark.parametrize("item, message", [
        ("Enable IMU", "Select a mode to enable:"),
        ("Reboot IMU", "Select a mode to reboot:"),
        ("IMU Acc data", "Select a mode to retrieve"),
        ("IMU Gyr data", "Select a mode to retrieve"),
        ("IMU ISPU data", ""),
    ])
    def test_items_lead_to_their_screens(self, rig, qape, item, message):
        rig.prompts.answer(item, None)
        rig.run_screen(rig.ctl().IMUData, qape)
        assert [a.message for a in rig.prompts.asked] == [IMU_MENU, message]

    def test_exit_closes_the_camera(self, rig, qape):
        rig.prompts.answer("exit")
        assert rig.run_screen(rig.ctl().IMUData, qape)[:2] == (0, "<clear>\n<prompt: IMU Operations:>\n<clear>\n")
        assert rig.world.log == [("KvClose", (qape,))]


class TestModeSwitch:
    @pytest.mark.parametrize("screen, key, message, call, verb", [
        ("EnableIMU", "EnableMode", "Select a mode to enable:", "KvEnableIMUMode", "enable"),
        ("RebootIMU", "RebootMode", "Select a mode to reboot:", "KvRebootIMUMode", "reboot"),
    ])
    @pytest.mark.parametrize("answer, member", [("Self-Test", "SELF_TEST"), ("ISPU", "ISPU")])
    @pytest.mark.parametrize("status", [0, -1])
    def test_switch(self, rig, screen, key, message, call, verb, answer, member, status):
        cam = rig.handle(rig.camera(imu_enable_status=status, imu_reboot_status=status))
        rig.prompts.answer(answer, IMU_BACK, "exit")
        code, out, _ = rig.run_screen(getattr(rig.ctl(), screen), cam)
        assert code == 0
        line = "Success to " + verb + " IMU " + answer + " mode\n" if status == 0 else ""
        assert out == ("<clear>\n<prompt: " + message + ">\n" + line + "<prompt: >\n"
                       "<clear>\n<prompt: IMU Operations:>\n<clear>\n")
        assert question(rig.prompts.asked[0]) == (key, message, ["Self-Test", "ISPU"], True)
        assert question(rig.prompts.asked[1]) == ("pyKaveloCtl", "", [IMU_BACK, "exit"], True)
        (args,) = [a for n, a in rig.world.log if n == call]
        mode = rig.pk.KV_IMU_MODE
        assert args[0] is cam and type(args[1]) is mode and args[1] == getattr(mode, member)
        assert rig.world.names() == [call, "KvClose"]

    def test_an_answer_that_is_no_mode_switches_nothing(self, rig, qape):
        rig.prompts.answer(Raw("Disable"), "exit")
        code, out, _ = rig.run_screen(rig.ctl().EnableIMU, qape)
        assert (code, out) == (0, "<clear>\n<prompt: Select a mode to enable:>\n<prompt: >\n<clear>\n")
        assert rig.world.log == [("KvClose", (qape,))]


class TestSelfTestReadings:
    @pytest.mark.parametrize("screen, key, call, sensor", [
        ("IMUAcc", "AccMode", "KvGetIMUAccData", "Accelerometer"),
        ("IMUGyr", "GyrMode", "KvGetIMUGyrData", "Gyroscope"),
    ])
    @pytest.mark.parametrize("answer, member", [("Normal", "NORMAL"), ("Positive", "POSITIVE"),
                                                ("Negative", "NEGATIVE")])
    def test_success(self, rig, screen, key, call, sensor, answer, member):
        cam = rig.handle(rig.camera(acc=(0, (0.0, 2.5, -0.004)), gyr=(0, (0.0, 2.5, -0.004))))
        rig.prompts.answer(answer, IMU_BACK, "exit")
        code, out, _ = rig.run_screen(getattr(rig.ctl(), screen), cam)
        assert code == 0
        assert out == ("<clear>\n<prompt: Select a mode to retrieve>\n"
                       "Success to get IMU " + sensor + " " + answer + " data:\n (0.00, 2.50, -0.00)\n\n"
                       "<prompt: >\n<clear>\n<prompt: IMU Operations:>\n<clear>\n")
        assert question(rig.prompts.asked[0]) == (
            key, "Select a mode to retrieve", ["Normal", "Positive", "Negative"], True)
        assert question(rig.prompts.asked[1]) == ("pyKaveloCtl", "", [IMU_BACK, "exit"], True)
        (args,) = [a for n, a in rig.world.log if n == call]
        mode = rig.pk.KV_IMU_SELF_TEST_MODE
        assert args[0] is cam and type(args[1]) is mode and args[1] == getattr(mode, member)

    @pytest.mark.parametrize("screen, text", [
        ("IMUAcc", "Failed to get IMU Accelerometer Negative data\n"),
        ("IMUGyr", "Failed to get IMU Gyroscope Negative data\n"),
    ])
    def test_failure(self, rig, screen, text):
        cam = rig.handle(rig.camera(acc=(-1, ()), gyr=(-1, ())))
        rig.prompts.answer("Negative", "exit")
        code, out, _ = rig.run_screen(getattr(rig.ctl(), screen), cam)
        assert (code, out) == (0, "<clear>\n<prompt: Select a mode to retrieve>\n" + text
                                  + "\n<prompt: >\n<clear>\n")
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    def test_values_are_fixed_point_without_exponent_or_grouping(self, rig, qape):
        rig.world.cameras[0].acc = (0, (1e6, -123.456, 0.125))
        rig.prompts.answer("Normal", "exit")
        code, out, _ = rig.run_screen(rig.ctl().IMUAcc, qape)
        assert "data:\n (1000000.00, -123.46, 0.12)\n\n<prompt: >" in out


SUCCESS_ISPU = ("Success to get ISPU data:\nData: (0.10, -2.00, 3.46)\nScalar: 1.00\nYaw: -0.50\n"
                "Pitch: 0.00\nRoll: 179.99\n")
FAILED_ISPU = "Failed to get ISPU data\n"
SUCCESS_TEMP = "Temperature (degC): 25.00\n"
FAILED_TEMP = "\nFailed to get IMU sensor temperature\n\n"
SUCCESS_TIME = "Time (s): 1234.57\n\n"
FAILED_TIME = "\nFailed to get IMU sensor Time\n\n"


class TestISPUReadings:
    @pytest.mark.parametrize("ispu_ok", [True, False])
    @pytest.mark.parametrize("temp_ok", [True, False])
    @pytest.mark.parametrize("time_ok", [True, False])
    def test_blocks(self, rig, ispu_ok, temp_ok, time_ok):
        cam = rig.handle(rig.camera(
            ispu=(0 if ispu_ok else -1, (0.1, -2.0, 3.456, 1.0, -0.5, 0.001, 179.99)),
            temperature=(0 if temp_ok else -1, 25.0),
            sensor_time=(0 if time_ok else -1, 1234.5678)))
        rig.prompts.answer(IMU_BACK, "exit")
        code, out, _ = rig.run_screen(rig.ctl().IMUIspu, cam)
        assert code == 0
        assert out == ("<clear>\n" + (SUCCESS_ISPU if ispu_ok else FAILED_ISPU)
                       + (SUCCESS_TEMP if temp_ok else FAILED_TEMP)
                       + (SUCCESS_TIME if time_ok else FAILED_TIME)
                       + "<prompt: >\n<clear>\n<prompt: IMU Operations:>\n<clear>\n")
        # All three are read, in this order, before anything is shown.
        assert rig.world.names() == ["KvGetISPUData", "KvGetIMUTemperature", "KvGetIMUSensorTime", "KvClose"]
        assert question(rig.prompts.asked[0]) == ("pyKaveloCtl", "", [IMU_BACK, "exit"], True)
