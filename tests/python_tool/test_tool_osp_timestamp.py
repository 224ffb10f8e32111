"""On-sensor profile flag, timestamp and frame-count screens."""

import pytest

from tool_prompt import Raw

CAMERA_BACK = " < Back to Camera Control and Management Tool"
OSP_MENU = "OSP Profile Management"
OSP_BACK = " < Back to OSP Profile Management"
TS_MENU = "Timestamp Operations"
TS_BACK = " < Back to Timestamp Operations"
WARNING = "[!] The reset functions must be used when the camera is streaming."


def question(asked):
    return (asked.key, asked.message, asked.labels, asked.carousel)


class TestOSPMenu:
    def test_question_and_exit(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().OSPProfile, cam)
        assert (code, out) == (0, "<clear>\n<prompt: OSP Profile Management>\n<clear>\n")
        assert question(rig.prompts.asked[0]) == (
            "pyKaveloCtl", OSP_MENU, ["Get OSP Flag", "Set OSP Flag", CAMERA_BACK, "exit"], True)
        assert rig.world.log == [("KvClose", (cam,))]

    def test_back_to_the_camera_menu_keeps_the_camera_open(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer(CAMERA_BACK, None)
        rig.run_screen(rig.ctl().OSPProfile, cam)
        assert [a.message for a in rig.prompts.asked] == [OSP_MENU, "Camera Control and Management Tool"]
        assert rig.world.count("KvClose") == 0

    def test_unknown_answer_ends_the_chain(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer(Raw("Get OSP flag"))
        code, out, last = rig.run_screen(rig.ctl().OSPProfile, cam)
        assert (code, last) == (None, None)
        assert rig.world.log == []


class TestGetOSPFlag:
    @pytest.mark.parametrize("stored, line", [
        ((0, 0), "OSP Profile Flag:  DISABLED"),
        ((0, 1), "OSP Profile Flag:  ENABLED"),
        ((0, 2), "OSP Profile Flag:  ENABLE_AND_SAVE"),
        ((0, 255), "OSP Profile Flag:  UNKNOWN (255)"),
        ((-1, 1), "Failed to get OSP Profile Flag"),
    ])
    def test_reading(self, rig, stored, line):
        cam = rig.handle(rig.camera(osp=stored))
        rig.prompts.answer("Get OSP Flag", OSP_BACK, "exit")
        code, out, _ = rig.run_screen(rig.ctl().OSPProfile, cam)
        assert code == 0
        assert out == ("<clear>\n<prompt: OSP Profile Management>\n<clear>\n" + line + "\n"
                       "<prompt: OSP Profile Management>\n<clear>\n<prompt: OSP Profile Management>\n<clear>\n")
        follow = rig.prompts.asked[1]
        assert question(follow) == ("pyKaveloCtl", OSP_MENU, [OSP_BACK, "exit"], True)
        assert rig.world.names() == ["KvGetOSPProfileFlag", "KvClose"]

    def test_exit_after_reading_closes_the_camera(self, rig):
        cam = rig.handle(rig.camera(osp=(0, 1)))
        rig.prompts.answer("Get OSP Flag", "exit")
        code, out, _ = rig.run_screen(rig.ctl().OSPProfile, cam)
        assert code == 0 and out.endswith("OSP Profile Flag:  ENABLED\n<prompt: OSP Profile Management>\n<clear>\n")
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]


class TestSetOSPFlag:
    @pytest.mark.parametrize("answer, value, status, printed", [
        ("DISABLED", 0, 0, "Set OSP Profile Successful!\n"),
        ("ENABLED", 1, 0, "Set OSP Profile Successful!\n"),
        ("ENABLE_AND_SAVE", 2, 0, "Set OSP Profile Successful!\n"),
        ("ENABLE_AND_SAVE", 2, -1, ""),
        ("DISABLED", 0, -1, ""),
    ])
    def test_writing(self, rig, answer, value, status, printed):
        F = rig.pk.KV_OSP_PROFILE_FLAG
        cam = rig.handle(rig.camera(set_osp_status=status))
        rig.prompts.answer("Set OSP Flag", answer, "exit")
        code, out, _ = rig.run_screen(rig.ctl().OSPProfile, cam)
        assert code == 0
        assert out == ("<clear>\n<prompt: OSP Profile Management>\n<clear>\n<prompt: >\n" + printed
                       + "<prompt: OSP Profile Management>\n<clear>\n")
        asked = rig.prompts.asked[1]
        assert question(asked) == ("setOSP", "", ["DISABLED", "ENABLED", "ENABLE_AND_SAVE"], True)
        (written,) = [args[1] for name, args in rig.world.log if name == "KvSetOSPProfileFlag"]
        assert type(written) is F and written == F(value)
        assert question(rig.prompts.asked[2]) == ("pyKaveloCtl", OSP_MENU, [OSP_BACK, "exit"], True)

    @pytest.mark.parametrize("answer, shown", [
        ("ENABLE_AND_SAVE", "ENABLE_AND_SAVE"), ("DISABLED", "DISABLED"), ("ENABLED", "ENABLED")])
    def test_reading_after_a_write_shows_the_picked_text(self, rig, answer, shown):
        cam = rig.handle(rig.camera(osp=(0, 255)))
        rig.prompts.answer("Set OSP Flag", answer, OSP_BACK, "Get OSP Flag", "exit")
        code, out, _ = rig.run_screen(rig.ctl().OSPProfile, cam)
        assert out.endswith("<clear>\nOSP Profile Flag:  " + shown + "\n<prompt: OSP Profile Management>\n<clear>\n")

    def test_an_answer_outside_the_table_writes_nothing(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer("Set OSP Flag", Raw("ENABLED_AND_SAVE"))
        code, out, last = rig.run_screen(rig.ctl().OSPProfile, cam)
        assert (code, last) == (None, None)
        assert rig.world.log == []


class TestTimestampMenu:
    ITEMS = ["Get Timestamp", "Get FrameCount", "Reset Timestamp", "Reset FrameCount", CAMERA_BACK, "exit"]

    def test_warning_and_question(self, rig):
        cam = rig.handle(rig.camera())
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(rig.ctl().Timestamp, cam)
        assert (code, out) == (0, "<clear>\n" + WARNING + "\n<prompt: Timestamp Operations>\n<clear>\n")
        assert question(rig.prompts.asked[0]) == ("pyKaveloCtl", TS_MENU, self.ITEMS, True)
        assert rig.world.log == [("KvClose", (cam,))]

    @pytest.mark.parametrize("item, call", [
        ("Get Timestamp", "KvGetTimestamp"), ("Get FrameCount", "KvGetFrameCount"),
        ("Reset Timestamp", "KvResetTimestamp"), ("Reset FrameCount", "KvResetFrameCount"),
    ])
    def test_the_warning_stands_above_the_menu_again_after_each_action(self, rig, item, call):
        cam = rig.handle(rig.camera())
        rig.prompts.answer(item, TS_BACK, CAMERA_BACK, None)
        code, out, _ = rig.run_screen(rig.ctl().Timestamp, cam)
        menu = "<clear>\n" + WARNING + "\n<prompt: Timestamp Operations>\n"
        assert out.startswith(menu) and out.count(menu) == 2
        assert [a.message for a in rig.prompts.asked] == [
            TS_MENU, "", TS_MENU, "Camera Control and Management Tool"]
        assert rig.world.names() == [call, "KvGetDeviceProductType"]
        assert rig.prompts.asked[1].labels == [TS_BACK, "exit"]


class TestTimestampReadings:
    @pytest.mark.parametrize("screen, reading, line", [
        ("GetTimestamp", {"timestamp": (0, 0.1)}, "Timestamp: 0.10000000149011612"),
        ("GetTimestamp", {"timestamp": (0, 3.0)}, "Timestamp: 3.0"),
        ("GetTimestamp", {"timestamp": (0, 1e-5)}, "Timestamp: 9.999999747378752e-06"),
        ("GetTimestamp", {"timestamp": (-1, 2.0)}, "Failed to get Timestamp"),
        ("GetFrameCount", {"framecount": (0, 0)}, "FrameCount: 0"),
        ("GetFrameCount", {"framecount": (0, 255)}, "FrameCount: 255"),
        ("GetFrameCount", {"framecount": (-1, 9)}, "Failed to get FrameCount"),
    ])
    def test_reading(self, rig, screen, reading, line):
        cam = rig.handle(rig.camera(**reading))
        rig.prompts.answer(TS_BACK, "exit")
        code, out, _ = rig.run_screen(getattr(rig.ctl(), screen), cam)
        assert code == 0
        assert out == ("<clear>\n" + line + "\n\n<prompt: >\n<clear>\n" + WARNING
                       + "\n<prompt: Timestamp Operations>\n<clear>\n")
        assert question(rig.prompts.asked[0]) == ("pyKaveloCtl", "", [TS_BACK, "exit"], True)
        assert rig.world.calls("KvClose") == [("KvClose", (cam,))]

    @pytest.mark.parametrize("screen, call", [
        ("ResetTimestamp", "KvResetTimestamp"), ("ResetFrameCount", "KvResetFrameCount")])
    @pytest.mark.parametrize("status", [0, -1])
    def test_reset_prints_nothing_whatever_the_status(self, rig, screen, call, status):
        cam = rig.handle(rig.camera(reset_timestamp_status=status, reset_framecount_status=status))
        rig.prompts.answer("exit")
        code, out, _ = rig.run_screen(getattr(rig.ctl(), screen), cam)
        assert (code, out) == (0, "<clear>\n<prompt: >\n<clear>\n")
        assert rig.world.log == [(call, (cam,)), ("KvClose", (cam,))]
        assert question(rig.prompts.asked[0]) == ("pyKaveloCtl", "", [TS_BACK, "exit"], True)
