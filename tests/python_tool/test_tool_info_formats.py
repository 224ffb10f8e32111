"""Device information, format names, format lines, format choice, the format list and image menus."""

import pytest

from tool_world import Fmt

BACK = " < Back to Camera Control and Management Tool"


class TestDeviceInfo:
    @pytest.mark.parametrize("interface, product, kavelo, lines, queried", [
        ("INTERFACE_USB", "KVCAM_PRODUCT_TYPE_GENERIC_CAMERA", False, [], []),
        ("INTERFACE_USB", "KVCAM_PRODUCT_TYPE_QAPU", True,
         ["HardWareID:  HW-0815", "Interface Type:  USB", "USB Firmware:  24.07.01.00",
          "Sensor Firmware:  24.05.02.01"],
         ["KvGetUSBFirmwareVersion", "KvGetHardwareID", "KvGetQAPUFirmwareVersion"]),
        ("INTERFACE_USB", "KVCAM_PRODUCT_TYPE_QAPO", True,
         ["HardWareID:  HW-0815", "Interface Type:  USB", "USB Firmware:  24.07.01.00",
          "Sensor Firmware:  01.02.03"],
         ["KvGetUSBFirmwareVersion", "KvGetHardwareID", "KvGetSensorFirmwareVersion"]),
        ("INTERFACE_MIPI_CSI2", "KVCAM_PRODUCT_TYPE_QAPE", True,
         ["Interface Type:  Sensor", "Sensor Firmware:  24.05.02.01"], ["KvGetQAPUFirmwareVersion"]),
        ("INTERFACE_MIPI_CSI2", "KVCAM_PRODUCT_TYPE_QAPU", True,
         ["Interface Type:  Sensor", "Sensor Firmware:  24.05.02.01"], ["KvGetQAPUFirmwareVersion"]),
        ("INTERFACE_USB", "KVCAM_PRODUCT_TYPE_RECOVERY", True,
         ["HardWareID:  HW-0815", "Interface Type:  USB", "USB Firmware:  24.07.01.00"],
         ["KvGetUSBFirmwareVersion", "KvGetHardwareID"]),
        ("INTERFACE_ETHERNET", "KVCAM_PRODUCT_TYPE_OV5640", True, ["Interface Type:  Unknown"], []),
    ])
    def test_lines(self, rig, interface, product, kavelo, lines, queried):
        camera = rig.camera(name="Cam 1", interface=getattr(rig.pk.KV_CAMERA_INTERFACE_TYPE, interface),
                            product=getattr(rig.pk.KV_CAMERA_PRODUCT_TYPE, product), kavelo=kavelo)
        cam = rig.handle(camera)
        rig.prompts.answer(BACK, "exit")
        code, out, _ = rig.run_screen(rig.ctl().DeviceInfo, cam)
        assert code == 0
        expected = ["<clear>", "Device Information:", "Device Name:  Cam 1"] + lines + ["<prompt: >"]
        assert out.split("\n")[:len(expected)] == expected
        follow = rig.prompts.asked[0]
        assert (follow.key, follow.message, follow.labels, follow.carousel) == (
            "pyKaveloCtl", "", [BACK, "exit"], True)
        assert rig.prompts.asked[1].message == "Camera Control and Management Tool"
        firmware = [n for n in rig.world.names() if n in (
            "KvGetUSBFirmwareVersion", "KvGetHardwareID", "KvGetSensorFirmwareVersion", "KvGetQAPUFirmwareVersion")]
        assert firmware == queried
        assert rig.world.names()[:2] == ["KvGetDeviceName", "KvIsKaveloCamera"]
        if not kavelo:
            assert "KvGetDeviceInterfaceType" not in rig.world.names()

    def test_failed_text_queries_leave_their_labels(self, rig):
        camera = rig.camera(name="", product=rig.pk.KV_CAMERA_PRODUCT_TYPE.KVCAM_PRODUCT_TYPE_QAPO,
                            usb_version=(-1, ""), hardware_id=(-1, ""), sensor_version=(-1, ""))
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().DeviceInfo, rig.handle(camera))
        assert out == ("<clear>\nDevice Information:\nDevice Name:  \nHardWareID:  \nInterface Type:  USB\n"
                       "USB Firmware:  \nSensor Firmware:  \n<prompt: >\n<clear>\n")


@pytest.mark.parametrize("member, text", [
    ("KV_IMAGE_FORMAT_YUY2", "YUY2"), ("KV_IMAGE_FORMAT_UYVY", "UYVY"), ("KV_IMAGE_FORMAT_NV12", "NV12"),
    ("KV_IMAGE_FORMAT_MJPG", "MJPG"), ("KV_IMAGE_FORMAT_BGRA", "BGRA"), ("KV_IMAGE_FORMAT_BGRX", "BGRX"),
    ("KV_IMAGE_FORMAT_BGR", "BGR"), ("KV_IMAGE_FORMAT_RGB16", "RGB16"), ("KV_IMAGE_FORMAT_RGB", "RGB"),
    ("KV_IMAGE_FORMAT_NONE", "UNKNOWN"),
])
def test_format_names(rig, member, text):
    F = rig.pk.KV_IMAGE_FORMAT
    assert rig.ctl().FormattoStr(getattr(F, member)) == text
    assert rig.ctl().FormattoStr(F(getattr(F, member).value)) == text


def formats(rig, *rows):
    F = rig.pk.KV_IMAGE_FORMAT
    return [Fmt(w, h, getattr(F, "KV_IMAGE_FORMAT_" + f), r) for w, h, f, r in rows]


class TestFormatLines:
    def test_lines_skip_unknown_formats(self, rig):
        records = formats(rig, (640, 480, "YUY2", 30), (320, 240, "NONE", 30), (1920, 1080, "MJPG", 60),
                          (10000, 5, "RGB16", 120), (8, 8, "BGR", 5))
        cam = rig.handle(rig.camera(formats=records))
        formatList, lines = rig.ctl().GetFormatList(cam)
        expected = ["[ 0]:   640 x  480  YUY2   30fps",
                    "[ 1]:  1920 x 1080  MJPG   60fps",
                    "[ 2]: 10000 x    5 RGB16  120fps",
                    "[ 3]:     8 x    8   BGR    5fps"]
        assert lines == expected
        assert formatList == [records[0], records[2], records[3], records[4]]
        assert rig.out() == "".join(line + "\n" for line in expected)

    def test_wide_index(self, rig):
        records = formats(rig, *[(640, 480, "NV12", 30)] * 101)
        lines = rig.ctl().GetFormatList(rig.handle(rig.camera(formats=records)))[1]
        assert lines[9].startswith("[ 9]:   640") and lines[10].startswith("[10]:   640")
        assert lines[100] == "[100]:   640 x  480  NV12   30fps"

    def test_failed_read_lists_nothing(self, rig):
        cam = rig.handle(rig.camera(format_status=-1))
        assert rig.ctl().GetFormatList(cam) == ([], [])
        assert rig.out() == ""


class TestSetFormat:
    @pytest.mark.parametrize("status, printed", [
        (0, "Set Format Success: \n [ 1]:  1920 x 1080  MJPG   60fps\n"),
        (-1, "Fail to Set Format.\n\n"),
    ])
    def test_applies_the_chosen_record(self, rig, status, printed):
        records = formats(rig, (640, 480, "YUY2", 30), (320, 240, "NONE", 30), (1920, 1080, "MJPG", 60))
        cam = rig.handle(rig.camera(formats=records, set_format_status=status))
        ctl = rig.ctl()
        formatList, lines = ctl.GetFormatList(cam)
        rig.out()
        rig.typed.lines(["2", "x", "1"])
        assert ctl.SetFormat(cam, formatList, lines) == (status, records[2])
        prompt = "\nChoose a format index: "
        assert rig.out() == (prompt + "The property index is out of range!\n" + prompt
                             + "The input must be a positive integer.\n" + prompt + "<clear>\n" + printed)
        assert rig.world.calls("KvSetFormat") == [("KvSetFormat", (cam, records[2]))]

    def test_no_format(self, rig):
        cam = rig.handle(rig.camera())
        assert rig.ctl().SetFormat(cam, [], []) == (-1, None)
        assert rig.out() == "No format available.\n"
        assert rig.world.log == []


class TestFormatListScreen:
    def test_screen(self, rig):
        records = formats(rig, (640, 480, "YUY2", 30))
        cam = rig.handle(rig.camera(formats=records))
        rig.prompts.answer(BACK, "List Formats", "exit")
        code, out, _ = rig.run_screen(rig.ctl().FormatList, cam)
        assert code == 0
        screen = "<clear>\n[ 0]:   640 x  480  YUY2   30fps\n<prompt: Format List>\n"
        assert out == (screen + "<clear>\n<prompt: Camera Control and Management Tool>\n" + screen + "<clear>\n")
        asked = rig.prompts.asked[0]
        assert (asked.key, asked.message, asked.labels, asked.carousel) == (
            "pyKaveloCtl", "Format List", [BACK, "exit"], True)
        assert rig.world.count("KvGetFormatList") == 2
        assert rig.world.count("KvSetFormat") == 0
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    def test_no_formats(self, rig):
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().FormatList, rig.handle(rig.camera(format_status=-1)))
        assert out == "<clear>\n<prompt: Format List>\n<clear>\n"


class TestImageOperation:
    def test_menu(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer(BACK, "exit")
        code, out, _ = rig.run_screen(rig.ctl().ImageOperation, cam)
        asked = rig.prompts.asked[0]
        assert (asked.key, asked.message, asked.labels, asked.carousel) == (
            "pyKaveloCtl", "Image Operation", ["Save Image", BACK, "exit"], True)
        assert rig.prompts.asked[1].message == "Camera Control and Management Tool"
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    def test_save_image_leads_to_the_capture(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer("Save Image", "exit")
        code, out, _ = rig.run_screen(rig.ctl().ImageOperation, cam)
        assert out == "<clear>\n<prompt: Image Operation>\n<clear>\nNo format available.\n<prompt: >\n<clear>\n"
