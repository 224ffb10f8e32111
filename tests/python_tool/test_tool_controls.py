"""The control table, the listing of all controls, the single-control view and setting a control."""

import pytest

from tool_prompt import Raw

FIXED = ["Brightness", "Contrast", "Saturation", "Gamma", "Sharpness", "Backlight", "Noise", "White_Balance_Mode",
         "White_Balance_Temperature", "JPEG_Quality", "Exposure_Mode", "Exposure_Time", "Exposure_Min_Time",
         "Exposure_Max_Time", "Exposure_Gain", "Flick_Mode", "Special_Effect", "Flip_Mode", "Pan_Target",
         "Tilt_Target", "Zoom_Target", "Throughput", "Max_FPS"]
EHDR = ["eHDR_Mode", "eHDR_Exposure_Min_Number", "eHDR_Exposure_Max_Number", "eHDR_Ratio_Min", "eHDR_Ratio_Max",
        "eHDR_Atm_Weight", "eHDR_Atm_Max"]
MEMBERS = {
    "Brightness": "ISP_IMAGE_BRIGHTNESS", "Contrast": "ISP_IMAGE_CONTRAST", "Saturation": "ISP_IMAGE_SATURATION",
    "Gamma": "ISP_IMAGE_GAMMA", "Sharpness": "ISP_IMAGE_SHARPNESS", "Backlight": "ISP_IMAGE_BACKLIGHT_COMPENSATION",
    "Noise": "ISP_IMAGE_DENOISE", "White_Balance_Mode": "ISP_IMAGE_WHITEBALANCE_MODE",
    "White_Balance_Temperature": "ISP_IMAGE_WHITEBALANCE_TEMPERATURE", "JPEG_Quality": "ISP_IMAGE_JPEG_QUALITY",
    "Exposure_Mode": "ISP_IMAGE_EXPOSURE_MODE", "Exposure_Time": "ISP_IMAGE_EXPOSURE_TIME",
    "Exposure_Min_Time": "ISP_IMAGE_EXPOSURE_MIN_TIME", "Exposure_Max_Time": "ISP_IMAGE_EXPOSURE_MAX_TIME",
    "Exposure_Gain": "ISP_IMAGE_EXPOSURE_GAIN", "Flick_Mode": "ISP_IMAGE_FLICK_MODE",
    "Special_Effect": "ISP_IMAGE_SPECIAL_EFFECT_MODE", "Flip_Mode": "ISP_IMAGE_FLIP_MODE",
    "Pan_Target": "ISP_IMAGE_PAN", "Tilt_Target": "ISP_IMAGE_TILT", "Zoom_Target": "ISP_IMAGE_ZOOM",
    "Trigger_mode": "ISP_IMAGE_TRIGGER_MODE", "eHDR_Mode": "ISP_IMAGE_EHDR_MODE",
    "eHDR_Exposure_Min_Number": "ISP_EHDR_EXPOSURE_MIN_NUMBER", "eHDR_Exposure_Max_Number":
    "ISP_EHDR_EXPOSURE_MAX_NUMBER", "eHDR_Ratio_Min": "ISP_EHDR_RATIO_MIN", "eHDR_Ratio_Max": "ISP_EHDR_RATIO_MAX",
    "eHDR_Atm_Weight": "ISP_EHDR_ATM_WEIGHT", "eHDR_Atm_Max": "ISP_EHDR_ATM_MAX",
}

USB, MIPI = "INTERFACE_USB", "INTERFACE_MIPI_CSI2"
SET_PROMPT = "\nEnter a property index (press Enter to go back): "
QAPU, QAPO, QAPE = "KVCAM_PRODUCT_TYPE_QAPU", "KVCAM_PRODUCT_TYPE_QAPO", "KVCAM_PRODUCT_TYPE_QAPE"
GENERIC, RECOVERY = "KVCAM_PRODUCT_TYPE_GENERIC_CAMERA", "KVCAM_PRODUCT_TYPE_RECOVERY"


def make_camera(rig, interface=USB, product=GENERIC, name="Cam", **kw):
    return rig.camera(interface=getattr(rig.pk.KV_CAMERA_INTERFACE_TYPE, interface),
                      product=getattr(rig.pk.KV_CAMERA_PRODUCT_TYPE, product), name=name, **kw)


def member(rig, name):
    return getattr(rig.pk.KV_ISP_IMAGE_PROPERTIES, MEMBERS[name])


def listed_names(out):
    """The names of the single-control view's index list: lines "[i] name" numbered from 0."""
    names = []
    for line in out.splitlines():
        prefix = "[" + str(len(names)) + "] "
        if line.startswith(prefix):
            names.append(line[len(prefix):])
    return names


class TestControlTable:
    @pytest.mark.parametrize("interface, product, name, settings, extra", [
        (USB, GENERIC, "UVC Camera", {}, []),
        (USB, GENERIC, "AR0821", {}, []),
        (MIPI, GENERIC, "AR0821", {}, ["Trigger_mode"]),
        (MIPI, QAPU, "QAPU AR0821 board", {}, ["Trigger_mode"] + EHDR),
        (MIPI, QAPE, "AR0821-X", {}, ["Trigger_mode"] + EHDR),
        (USB, QAPO, "DRA-AR0822", {}, EHDR),
        (USB, QAPU, "DRO ar0821", {}, []),
        (USB, RECOVERY, "AR0821", {}, []),
        (MIPI, QAPU, "AR0821", {"interface_status": -1}, EHDR),
        (MIPI, QAPU, "AR0821", {"product_status": -1}, ["Trigger_mode"]),
        (MIPI, QAPU, "AR0821", {"name_status": -1}, ["Trigger_mode"]),
    ])
    def test_entries(self, rig, interface, product, name, settings, extra):
        cam = rig.handle(make_camera(rig, interface, product, name, **settings))
        rig.typed.lines(["0"])
        rig.prompts.answer("Get Controls", "Get specific control value", "exit")
        code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
        assert listed_names(out) == FIXED + extra
        assert rig.world.names()[:5] == ["KvGetThroughPut", "KvGetMaxFPS", "KvGetDeviceInterfaceType",
                                         "KvGetDeviceProductType", "KvGetDeviceName"]

    def test_menu(self, rig):
        cam = rig.handle(make_camera(rig))
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
        asked = rig.prompts.asked[0]
        assert (asked.key, asked.message, asked.labels, asked.carousel) == (
            "pyKaveloCtl", "Camera Control",
            ["Get Controls", "Set Controls", " < Back to Camera Control and Management Tool", "exit"], True)
        assert (code, out) == (0, "<clear>\n<prompt: Camera Control>\n<clear>\n")
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    def test_get_controls_menu(self, rig):
        cam = rig.handle(make_camera(rig))
        rig.prompts.answer("Get Controls", " < Back to Camera Control Menu", " < Back to Camera Control and "
                           "Management Tool", "exit")
        code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
        asked = rig.prompts.asked[1]
        assert (asked.message, asked.labels, asked.carousel) == (
            "Get Controls",
            ["Get all controls value", "Get specific control value", " < Back to Camera Control Menu", "exit"],
            True)
        assert [a.message for a in rig.prompts.asked] == ["Camera Control", "Get Controls", "Camera Control",
                                                          "Camera Control and Management Tool"]
        assert rig.world.count("KvGetThroughPut") == 2

    @pytest.mark.parametrize("moves, reads", [
        ([" < Back to Get Controls Menu", "Get all controls value"], 1),
        ([" << Back to Camera Control Menu", "Get Controls", "Get all controls value"], 2),
    ])
    def test_back_items_after_the_listing(self, rig, moves, reads):
        cam = rig.handle(make_camera(rig, throughput=(0, 111)))
        rig.prompts.answer("Get Controls", "Get all controls value", *moves)
        rig.prompts.answer("exit")
        rig.run_screen(rig.ctl().CameraControl, cam)
        listing_menu = rig.prompts.asked[2]
        assert (listing_menu.message, listing_menu.labels) == (
            "", [" < Back to Get Controls Menu", " << Back to Camera Control Menu", "exit"])
        assert rig.world.count("KvGetThroughPut") == reads


def test_listing_after_get_all_controls_is_not_cleared(rig):
    cam = rig.handle(make_camera(rig))
    rig.prompts.answer("Get Controls", "Get all controls value", "exit")
    code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
    assert out.startswith("<clear>\n<prompt: Camera Control>\n<clear>\n<prompt: Get Controls>\n<clear>\n"
                          "Available controls:\n" + "=" * 61 + "\n[ 0] Brightness")
    assert out.endswith("<prompt: >\n<clear>\n")


class TestListing:
    def small_table(self, rig):
        P = rig.pk.KV_ISP_IMAGE_PROPERTIES
        return {
            "Brightness": P.ISP_IMAGE_BRIGHTNESS,
            "White_Balance_Mode": P.ISP_IMAGE_WHITEBALANCE_MODE,
            "Exposure_Mode": P.ISP_IMAGE_EXPOSURE_MODE,
            "White_Balance_Temperature": P.ISP_IMAGE_WHITEBALANCE_TEMPERATURE,
            "Throughput": (0, 250),
            "Max_FPS": (-1, 0),
            "Trigger_mode": P.ISP_IMAGE_TRIGGER_MODE,
        }

    def test_rows_notes_and_legends(self, rig):
        P = rig.pk.KV_ISP_IMAGE_PROPERTIES
        camera = make_camera(rig, isp={
            P.ISP_IMAGE_BRIGHTNESS: (0, -5, 0),
            P.ISP_IMAGE_WHITEBALANCE_MODE: (0, 1, 1),
            P.ISP_IMAGE_EXPOSURE_MODE: (-1, 0, 0),
            P.ISP_IMAGE_WHITEBALANCE_TEMPERATURE: (0, 123456789, 0),
            P.ISP_IMAGE_TRIGGER_MODE: (0, 2, 0),
        }, ranges={
            P.ISP_IMAGE_BRIGHTNESS: (0, -100, 100, 1, 0),
            P.ISP_IMAGE_WHITEBALANCE_MODE: (0, 0, 1, 1, 1),
            P.ISP_IMAGE_WHITEBALANCE_TEMPERATURE: (-1, 0, 0, 0, 0),
            P.ISP_IMAGE_TRIGGER_MODE: (0, 0, 3, 1, 0),
        })
        cam = rig.handle(camera)
        assert rig.ctl().GetAllControl(cam, self.small_table(rig)) is None
        legend_column = " " * 39 + " | " + " " * 6
        assert rig.out().split("\n") == [
            "Available controls:",
            "=" * 61,
            "[ 0] Brightness" + " " * 15 + " " + " " * 6 + "-5 | " + " " * 4 + "-100 - 100" + " " * 5,
            "White_Balance_Mode control is read-only",
            "[ 1] White_Balance_Mode" + " " * 7 + " " + " " * 7 + "1 | " + " " * 7 + "0 - 1" + " " * 7
            + " (Read-only)",
            legend_column + " Manual Temperature(0), Auto(1)",
            "Failed to get [2]: Exposure_Mode",
            "[ 3] White_Balance_Temperature 123456789 | " + " " * 7 + "0 - 0" + " " * 7,
            "[ 4] Throughput" + " " * 15 + " " + " " * 5 + "250 |    10.00 - 1000.00 ",
            "Failed to get [5]: Max_FPS",
            "[ 6] Trigger_mode" + " " * 13 + " " + " " * 7 + "2 | " + " " * 7 + "0 - 3" + " " * 7,
            legend_column + " Disable(0), Sync(1), Periodic(2), Non Periodic(3)",
            "",
        ]
        P = rig.pk.KV_ISP_IMAGE_PROPERTIES
        assert rig.world.log == [
            ("KvGetISPImageProcessing", (cam, P.ISP_IMAGE_BRIGHTNESS)),
            ("KvGetISPImageProcessingRange", (cam, P.ISP_IMAGE_BRIGHTNESS)),
            ("KvGetISPImageProcessing", (cam, P.ISP_IMAGE_WHITEBALANCE_MODE)),
            ("KvGetISPImageProcessingRange", (cam, P.ISP_IMAGE_WHITEBALANCE_MODE)),
            ("KvGetISPImageProcessing", (cam, P.ISP_IMAGE_EXPOSURE_MODE)),
            ("KvGetISPImageProcessing", (cam, P.ISP_IMAGE_WHITEBALANCE_TEMPERATURE)),
            ("KvGetISPImageProcessingRange", (cam, P.ISP_IMAGE_WHITEBALANCE_TEMPERATURE)),
            ("KvGetISPImageProcessing", (cam, P.ISP_IMAGE_TRIGGER_MODE)),
            ("KvGetISPImageProcessingRange", (cam, P.ISP_IMAGE_TRIGGER_MODE)),
        ]

    def test_empty_table(self, rig):
        rig.ctl().GetAllControl(rig.handle(make_camera(rig)), {})
        assert rig.out() == "Available controls:\n" + "=" * 61 + "\n"

    def test_full_table_of_a_mipi_ar0821_camera(self, rig):
        cam = rig.handle(make_camera(rig, MIPI, QAPU, "AR0821", throughput=(0, 300), maxfps=(0, 60)))
        rig.prompts.answer("Get Controls", "Get all controls value", "exit")
        code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
        rows = [line for line in out.splitlines() if line.startswith("[")]
        names = FIXED + ["Trigger_mode"] + EHDR
        assert [row[:5] for row in rows] == ["[%2d]" % i + " " for i in range(31)]
        assert [row[5:30].rstrip() for row in rows] == names
        assert all(row[39:42] == " | " for row in rows)
        assert rows[21].endswith(" 300 |    10.00 - 1000.00 ")
        assert rows[22].endswith("  60 |        1 - 120     ")
        legends = [line[48:] for line in out.splitlines() if line.startswith(" " * 39 + " | ")]
        assert legends == [
            " Manual Temperature(0), Auto(1)",
            " Manual Mode(0), Auto Mode(1), Auto gain(2)",
            " Disable(0), 50Hz(1), 60Hz(2), Auto(3)",
            " Normal Mode(0), Black White Mode(1), Grayscale Mode(2), Negative Mode(3), Sketch Mode(4)",
            " Normal(0), H-Mirror(1), V-Mirror(2), Rotate-180(3)",
            " Disable(0), Sync(1), Periodic(2), Non Periodic(3)",
            " Enable(0), Disable(1)",
        ]
        read = [args[1] for name, args in rig.world.log if name == "KvGetISPImageProcessing"]
        assert read == [member(rig, n) for n in names if n not in ("Throughput", "Max_FPS")]

    def test_a_table_value_the_binding_refuses_reaches_the_caller(self, rig):
        with pytest.raises(TypeError):
            rig.ctl().GetAllControl(rig.handle(make_camera(rig)), {"Brightness": 0})


HEADER = "Name" + " " * 21 + " " + "   Value | " + "   Range"


class TestSingleControlView:
    def view(self, rig, camera, typed, table_answers=("Get Controls", "Get specific control value")):
        cam = rig.handle(camera)
        rig.typed.lines(typed)
        rig.prompts.answer(*table_answers)
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
        assert code == 0
        start = out.index("[0] Brightness\n")
        return out[start:]

    def test_max_fps_and_refused_indexes(self, rig):
        out = self.view(rig, make_camera(rig, maxfps=(0, 30)), ["23", "-1", "abc", " 1", "22"])
        listing = "".join("[%d] %s\n" % (i, n) for i, n in enumerate(FIXED))
        assert out == (listing
                       + SET_PROMPT + "The property index is out of range!\n"
                       + (SET_PROMPT + "The input must be a positive integer.\n") * 3
                       + SET_PROMPT + HEADER + "\n"
                       + "Max_FPS" + " " * 18 + " " + " " * 6 + "30 | " + " " * 7 + "1 - 120" + " " * 5 + "\n"
                       + "<prompt: >\n<clear>\n")
        follow = rig.prompts.asked[-1]
        assert (follow.message, follow.labels, follow.carousel) == (
            "", [" < Back to Get Controls Menu", " << Back to Camera Control Menu", "exit"], True)

    @pytest.mark.parametrize("index, settings, lines", [
        ("21", {"throughput": (0, 250)},
         ["Throughput" + " " * 15 + " " + " " * 5 + "250 |    10.00 - 1000.00 "]),
        ("21", {"throughput": (-1, 0)}, ["Failed to get Throughput"]),
        ("22", {"maxfps": (-1, 0)}, ["Failed to get Max_FPS"]),
        ("0", {"isp": "fail"}, ["Failed to get Brightness"]),
        ("3", {"isp": "read-only"}, ["Gamma control is read-only",
                                     "Gamma" + " " * 20 + " " + " " * 7 + "2 | " + " " * 7 + "0 - 4" + " " * 7
                                     + " (Read-only)"]),
        ("8", {"isp": "wide"}, ["White_Balance_Temperature     6500 |     2800 - 10000   "]),
        ("7", {"isp": "range-fails"}, ["White_Balance_Mode" + " " * 7 + " " + " " * 7 + "1 | " + " " * 7
                                       + "0 - 0" + " " * 7]),
    ])
    def test_shown_control(self, rig, index, settings, lines):
        P = rig.pk.KV_ISP_IMAGE_PROPERTIES
        isp = settings.pop("isp", None)
        if isp == "fail":
            settings.update(isp={P.ISP_IMAGE_BRIGHTNESS: (-1, 0, 0)})
        elif isp == "read-only":
            settings.update(isp={P.ISP_IMAGE_GAMMA: (0, 2, 1)}, ranges={P.ISP_IMAGE_GAMMA: (0, 0, 4, 1, 2)})
        elif isp == "wide":
            settings.update(isp={P.ISP_IMAGE_WHITEBALANCE_TEMPERATURE: (0, 6500, 0)},
                            ranges={P.ISP_IMAGE_WHITEBALANCE_TEMPERATURE: (0, 2800, 10000, 10, 5000)})
        elif isp == "range-fails":
            settings.update(isp={P.ISP_IMAGE_WHITEBALANCE_MODE: (0, 1, 0)},
                            ranges={P.ISP_IMAGE_WHITEBALANCE_MODE: (-1, 0, 0, 0, 0)})
        out = self.view(rig, make_camera(rig, **settings), [index])
        shown = out.split(SET_PROMPT, 1)[1]
        assert shown == HEADER + "\n" + "".join(line + "\n" for line in lines) + "<prompt: >\n<clear>\n"
        if index in ("21", "22"):
            assert rig.world.count("KvGetISPImageProcessing") == 0

    def test_an_empty_index_goes_back_to_the_get_controls_menu_with_the_same_table(self, rig):
        cam = rig.handle(make_camera(rig))
        rig.typed.lines(["x", ""])
        rig.prompts.answer("Get Controls", "Get specific control value", "exit")
        code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
        assert code == 0
        assert out.endswith(SET_PROMPT + "The input must be a positive integer.\n" + SET_PROMPT
                            + "<clear>\n<prompt: Get Controls>\n<clear>\n")
        assert [a.message for a in rig.prompts.asked] == ["Camera Control", "Get Controls", "Get Controls"]
        assert rig.world.count("KvGetThroughPut") == 1
        assert rig.world.count("KvGetISPImageProcessing") == 0

    @pytest.mark.parametrize("back, message, reads", [
        (" < Back to Get Controls Menu", "Get Controls", 1),
        (" << Back to Camera Control Menu", "Camera Control", 2),
    ])
    def test_back_items(self, rig, back, message, reads):
        cam = rig.handle(make_camera(rig))
        rig.typed.lines(["21"])
        rig.prompts.answer("Get Controls", "Get specific control value", back, "exit")
        rig.run_screen(rig.ctl().CameraControl, cam)
        assert rig.prompts.asked[-1].message == message
        assert rig.world.count("KvGetThroughPut") == reads


class TestSetControl:
    def run(self, rig, camera, typed, after=("exit",)):
        cam = rig.handle(camera)
        rig.typed.lines(typed)
        rig.prompts.answer("Set Controls", *after)
        code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
        return cam, code, out

    def after_listing(self, out):
        """What follows the last listing's index prompt."""
        return out.rsplit(SET_PROMPT, 1)[1]

    def test_throughput(self, rig):
        cam, code, out = self.run(rig, make_camera(rig), ["21", "9", "1001", "10.5", "1000"])
        prompt = "\n(Range of Throughput: 10.0-1000.0)\nEnter a value: "
        refused = "The value is out of range. Throughput Range: 10.0-1000.0\n"
        assert code == 0
        assert self.after_listing(out) == (prompt + refused + prompt + refused + prompt
                                           + "The input must be a number.\n" + prompt
                                           + "Set Successfully!\n<prompt: >\n<clear>\n")
        assert rig.world.calls("KvSetThroughPut") == [("KvSetThroughPut", (cam, 1000))]
        follow = rig.prompts.asked[-1]
        assert (follow.message, follow.labels, follow.carousel) == (
            "", [" < Back to Camera Control Menu", "exit"], True)

    @pytest.mark.parametrize("stored", [(0, 30), (-1, 0)])
    def test_max_fps_is_written_whatever_its_read_gave(self, rig, stored):
        cam, code, out = self.run(rig, make_camera(rig, maxfps=stored, throughput=stored), ["22", "0", "120"])
        prompt = "\n(Range of Max_FPS: 1-120)\nEnter a value: "
        assert self.after_listing(out) == (prompt + "The value is out of range. Max_FPS Range: 1-120\n" + prompt
                                           + "Set Successfully!\n<prompt: >\n<clear>\n")
        assert rig.world.calls("KvSetMaxFPS") == [("KvSetMaxFPS", (cam, 120))]
        assert rig.world.count("KvGetISPImageProcessing") == 23 - 2

    @pytest.mark.parametrize("status, line", [(0, "Set Successfully!"), (-1, "Fail to set Contrast")])
    def test_image_property(self, rig, status, line):
        P = rig.pk.KV_ISP_IMAGE_PROPERTIES
        camera = make_camera(rig, set_status=status, ranges={P.ISP_IMAGE_CONTRAST: (0, -64, 64, 1, 0)})
        cam, code, out = self.run(rig, camera, ["1", " -64 "])
        assert self.after_listing(out) == ("\n(Range of Contrast: -64-64)\nEnter a value: " + line
                                           + "\n<prompt: >\n<clear>\n")
        assert rig.world.calls("KvSetISPImageProcessing") == [
            ("KvSetISPImageProcessing", (cam, P.ISP_IMAGE_CONTRAST, -64))]

    @pytest.mark.parametrize("setting, line", [
        ({"isp": (0, 3, 1)}, "Gamma control is read-only"),
        ({"isp": (-1, 0, 0)}, "Gamma fail to be set"),
        ({"range": (-1, 0, 0, 0, 0)}, "Gamma fail to be set"),
    ])
    def test_refused_control_starts_over_without_writing(self, rig, setting, line):
        P = rig.pk.KV_ISP_IMAGE_PROPERTIES
        camera = make_camera(rig, isp={P.ISP_IMAGE_GAMMA: setting.get("isp", (0, 3, 0))},
                             ranges={P.ISP_IMAGE_GAMMA: setting.get("range", (0, 0, 9, 1, 1))})
        cam, code, out = self.run(rig, camera, ["3", "0", "5"])
        assert code == 0
        first, second = out.split(SET_PROMPT)[1:3]
        # The refusal stands below the new listing, right above the index prompt.
        assert first.startswith("<clear>\nAvailable controls:\n")
        assert first.endswith("\n[22] Max_FPS" + " " * 25 + "30 | " + " " * 7 + "1 - 120     \n" + line + "\n")
        assert second == "\n(Range of Brightness: -100-100)\nEnter a value: Set Successfully!\n<prompt: >\n<clear>\n"
        assert rig.world.names().count("KvGetThroughPut") == 1
        assert [c[1][1] for c in rig.world.calls("KvSetISPImageProcessing")] == [P.ISP_IMAGE_BRIGHTNESS]

    def test_every_read_failing_refuses_every_image_property(self, rig):
        P = rig.pk.KV_ISP_IMAGE_PROPERTIES
        camera = make_camera(rig, isp={m: (-1, 0, 0) for m in P.__members__.values()})
        cam, code, out = self.run(rig, camera, ["0", "21", "500"])
        assert "\nBrightness fail to be set\n" + SET_PROMPT in out
        assert out.count("<clear>\nAvailable controls:\n") == 2
        assert out.count("Failed to get [") == 2 * 21
        assert rig.world.calls("KvSetThroughPut") == [("KvSetThroughPut", (cam, 500))]

    def test_an_empty_index_goes_back_to_the_camera_control_menu(self, rig):
        cam, code, out = self.run(rig, make_camera(rig), ["007x", ""])
        assert code == 0
        assert self.after_listing(out) == "<clear>\n<prompt: Camera Control>\n<clear>\n"
        assert out.count(SET_PROMPT) == 2 and "The input must be a positive integer.\n" in out
        assert [a.message for a in rig.prompts.asked] == ["Camera Control", "Camera Control"]
        assert rig.world.count("KvGetMaxFPS") == 2
        assert not [n for n in rig.world.names() if n.startswith("KvSet")]

    @pytest.mark.parametrize("before,during", [
        ("KV_LOG_LEVEL_INFO", "KV_LOG_LEVEL_ERROR"),
        ("KV_LOG_LEVEL_TRACE", "KV_LOG_LEVEL_ERROR"),
        ("KV_LOG_LEVEL_WARN", "KV_LOG_LEVEL_ERROR"),
        ("KV_LOG_LEVEL_CRITICAL", "KV_LOG_LEVEL_CRITICAL"),
        ("KV_LOG_LEVEL_OFF", "KV_LOG_LEVEL_OFF"),
    ])
    @pytest.mark.parametrize("screen", ["SetControl", "GetSpecificControl", "GetAllControl"])
    def test_the_library_logs_its_errors_only_while_the_controls_are_read_and_written(self, rig, screen,
                                                                                       before, during):
        # The error line of a failed read or write says why; the info chatter of every read stays
        # off the screen. The level found before comes back once the screen is done.
        P, L = rig.pk.KV_ISP_IMAGE_PROPERTIES, rig.pk.KV_LOG_LEVEL
        rig.world.level = getattr(L, before)
        cam = rig.handle(make_camera(rig, isp={P.ISP_IMAGE_GAMMA: (-1, 0, 0)}))
        table = {"Gamma": P.ISP_IMAGE_GAMMA, "Brightness": P.ISP_IMAGE_BRIGHTNESS}
        if screen == "SetControl":
            rig.typed.lines(["1", "5"])
            rig.prompts.answer("Set Controls", "exit")
            code, out, _ = rig.run_screen(rig.ctl().CameraControl, cam)
            assert "Set Successfully!" in out
        elif screen == "GetSpecificControl":
            rig.typed.lines(["1"])
            rig.prompts.answer("exit")
            code, out, _ = rig.run_screen(rig.ctl().GetSpecificControl, cam, table)
            assert "\nBrightness " in out
        else:
            rig.ctl().GetAllControl(cam, table)
            assert "Failed to get [0]: Gamma\n" in rig.capsys.readouterr().out
        reads = [level for (name, _), level in zip(rig.world.log, rig.world.level_at_call)
                 if name.startswith(("KvGetISP", "KvSetISP"))]
        assert len(reads) >= 2 and set(reads) == {getattr(L, during)}
        assert rig.world.level == getattr(L, before)

    def test_back_item_builds_a_new_table(self, rig):
        cam, code, out = self.run(rig, make_camera(rig), ["22", "5"],
                                  after=(" < Back to Camera Control Menu", "exit"))
        assert [a.message for a in rig.prompts.asked] == ["Camera Control", "", "Camera Control"]
        assert rig.world.count("KvGetMaxFPS") == 2
