"""Frame capture into files."""

import os

import pytest

from tool_world import Fmt

CLOSING = " << Back to Camera Control and Management Tool"
PATH_PROMPT = "Enter the File Path (e.g: test.raw): "
SKIP_PROMPT = "Enter the numbers of image to skip: "
SAVE_PROMPT = "Enter the numbers of image to save: "
NON_DIGIT = "The input string contains non-digit characters.\n"
YUY2_LINE = "[ 0]:     4 x    2  YUY2   30fps"
MJPG_LINE = "[ 1]:  1920 x 1080  MJPG   30fps"

FRAME_A = bytes(range(16))
FRAME_B = bytes(reversed(range(16)))
FRAME_C = b"\x00\xff" * 8


@pytest.fixture
def records(rig):
    F = rig.pk.KV_IMAGE_FORMAT
    return [Fmt(4, 2, F.KV_IMAGE_FORMAT_YUY2, 30), Fmt(1920, 1080, F.KV_IMAGE_FORMAT_MJPG, 30)]


def capture(rig, records, typed, frames=(), answers=("exit",), **settings):
    cam = rig.handle(rig.camera(formats=records, frames=list(frames), **settings))
    rig.typed.lines(typed)
    rig.prompts.answer(*answers)
    code, out, _ = rig.run_screen(rig.ctl().SaveImage, cam)
    return cam, code, out


def streaming_calls(rig):
    return [name for name in rig.world.names() if name in ("KvStartStreaming", "KvGetImage", "KvStopStreaming")]


def test_three_frames_after_one_skipped_go_to_numbered_files(rig, records, tmp_path):
    folder = tmp_path / "shots.d"
    folder.mkdir()
    path = str(folder / "test.raw")
    cam, code, out = capture(rig, records, ["0", path, "1", "3"], [FRAME_C, FRAME_A, FRAME_B, FRAME_C])
    assert code == 0
    names = [str(folder / ("test_%d.raw" % i)) for i in (1, 2, 3)]
    assert out == ("<clear>\n" + YUY2_LINE + "\n" + MJPG_LINE + "\n\nChoose a format index: <clear>\n"
                   "Set Format Success: \n " + YUY2_LINE + "\nValid extension: npy, raw\n"
                   + PATH_PROMPT + SKIP_PROMPT + SAVE_PROMPT + "Skip  1\n"
                   + "".join("Save the image to " + n + "\n" for n in names)
                   + "<prompt: >\n<clear>\n")
    assert [open(n, "rb").read() for n in names] == [FRAME_A, FRAME_B, FRAME_C]
    assert sorted(os.listdir(str(folder))) == ["test_1.raw", "test_2.raw", "test_3.raw"]
    assert streaming_calls(rig) == ["KvStartStreaming"] + ["KvGetImage"] * 4 + ["KvStopStreaming"]
    # Every fetch, the skipped and the saved ones, waits up to 3000 ms for the chosen format.
    assert rig.world.calls("KvGetImage") == [("KvGetImage", (cam, 3000, records[0]))] * 4
    closing = rig.prompts.asked[0]
    assert (closing.key, closing.message, closing.labels, closing.carousel) == (
        "pyKaveloCtl", "", [CLOSING, "exit"], True)
    assert rig.world.calls("KvClose") == [("KvClose", (cam,))]


def test_one_frame_goes_to_the_path_as_typed_raw_bytes_replacing_a_file(rig, records, tmp_path):
    path = tmp_path / "frame.npy"
    path.write_bytes(b"old contents that are longer than the frame")
    cam, code, out = capture(rig, records, ["0", str(path), "0", "1"], [FRAME_A],
                             answers=(CLOSING, "exit"))
    assert path.read_bytes() == FRAME_A
    assert "Skip" not in out
    assert out.endswith("Save the image to " + str(path) + "\n<prompt: >\n<clear>\n"
                        "<prompt: Camera Control and Management Tool>\n<clear>\n")


def test_twelve_frames_are_numbered_without_padding(rig, records, tmp_path):
    path = str(tmp_path / "a.b" / "x.y.raw")
    os.mkdir(str(tmp_path / "a.b"))
    capture(rig, records, ["0", path, "0", "12"], [FRAME_A] * 12)
    assert sorted(os.listdir(str(tmp_path / "a.b"))) == sorted("x.y_%d.raw" % i for i in range(1, 13))


@pytest.mark.parametrize("index, first_path, valid", [
    ("1", "shot.jpg", "Valid extension: npy, raw, jpg, jpeg\n"),
    ("1", "shot.jpeg", "Valid extension: npy, raw, jpg, jpeg\n"),
])
def test_mjpg_accepts_jpeg_names(rig, records, tmp_path, index, first_path, valid):
    path = str(tmp_path / first_path)
    cam, code, out = capture(rig, records, [index, path, "0", "1"], [b"\xff\xd8jpeg\xff\xd9"])
    assert valid + PATH_PROMPT + SKIP_PROMPT in out
    assert open(path, "rb").read() == b"\xff\xd8jpeg\xff\xd9"


def test_path_is_asked_until_it_fits_the_format(rig, records, tmp_path):
    path = str(tmp_path / "ok.raw")
    cam, code, out = capture(rig, records, ["0", "", "shot", "shot.jpg", path, "0", "1"], [FRAME_A])
    assert ("Valid extension: npy, raw\n" + PATH_PROMPT + "File Path must be a non-empty string.\n"
            + PATH_PROMPT + "Filename must include a file extension.\n"
            + PATH_PROMPT + "Filename must include a file extension.(npy, raw)\n"
            + PATH_PROMPT + SKIP_PROMPT) in out


@pytest.mark.parametrize("skip_answers, save_answers, skip_lines", [
    (["-1", " 1", "", "x", "\u0661", "1_0", "9" * 5000, "007"], ["1"], 7),
    (["0"], ["0", "+1", "1 ", "9" * 5000, "\uff12", "02"], 0),
])
def test_counts(rig, records, tmp_path, skip_answers, save_answers, skip_lines):
    path = str(tmp_path / "c.raw")
    frames = [FRAME_A] * (skip_lines + 2)
    cam, code, out = capture(rig, records, ["0", path] + skip_answers + save_answers, frames)
    after_path = out.split(PATH_PROMPT, 1)[1]
    expected = (SKIP_PROMPT + NON_DIGIT) * (len(skip_answers) - 1) + SKIP_PROMPT
    if save_answers[0] == "0":
        expected += SAVE_PROMPT + "Number is invalid, please enter the number > 0.\n"
        expected += (SAVE_PROMPT + NON_DIGIT) * (len(save_answers) - 2) + SAVE_PROMPT
    else:
        expected += SAVE_PROMPT
    expected += "".join("Skip  %d\n" % i for i in range(1, skip_lines + 1))
    assert after_path.startswith(expected)
    saved = int(save_answers[-1])
    assert after_path.count("Save the image to ") == saved


@pytest.mark.parametrize("camera, lines, printed", [
    ({"set_format_status": -1}, ["0"], "\nChoose a format index: <clear>\nFail to Set Format.\n\n"),
    ({"formats": []}, [], "No format available.\n"),
])
def test_no_format_set_goes_straight_to_the_closing_menu(rig, records, camera, lines, printed):
    settings = dict(camera)
    formatList = settings.pop("formats", records)
    cam, code, out = capture(rig, formatList, lines, **settings)
    assert code == 0
    assert out.split("\n", 3 if formatList else 1)[-1] == printed + "<prompt: >\n<clear>\n"
    assert streaming_calls(rig) == []
    assert rig.prompts.asked[0].labels == [CLOSING, "exit"]


def test_camera_without_frames(rig, records, tmp_path):
    R = rig.pk.KV_CAPTURE_RESULT
    path = str(tmp_path / "none.raw")
    cam, code, out = capture(rig, records, ["0", path, "2", "2"], [R.KV_TIMEOUT, R.KV_CAM_OCCUPIED])
    assert out.split(SAVE_PROMPT, 1)[1] == ("Skip  1\nFailed to get image during skip.\nFailed to save image.\n"
                                            "<prompt: >\n<clear>\n")
    assert streaming_calls(rig) == ["KvStartStreaming", "KvGetImage", "KvGetImage", "KvStopStreaming"]
    assert not os.path.exists(path) and not os.path.exists(str(tmp_path / "none_1.raw"))


def test_a_failed_fetch_after_saved_frames_keeps_them(rig, records, tmp_path):
    R = rig.pk.KV_CAPTURE_RESULT
    path = str(tmp_path / "k.raw")
    cam, code, out = capture(rig, records, ["0", path, "0", "3"], [FRAME_A, R.KV_BUFFER_CORRUPTED, FRAME_B])
    assert out.split(SAVE_PROMPT, 1)[1] == ("Save the image to " + str(tmp_path / "k_1.raw")
                                            + "\nFailed to save image.\n<prompt: >\n<clear>\n")
    assert open(str(tmp_path / "k_1.raw"), "rb").read() == FRAME_A
    assert streaming_calls(rig) == ["KvStartStreaming", "KvGetImage", "KvGetImage", "KvStopStreaming"]


@pytest.mark.parametrize("where, error", [
    ("missing/dir/f.raw", "[Errno 2] No such file or directory"),
    ("bad\0name.raw", "embedded null"),
])
def test_a_file_that_cannot_be_written(rig, records, tmp_path, where, error):
    path = str(tmp_path / where)
    cam, code, out = capture(rig, records, ["0", path, "0", "2"], [FRAME_A, FRAME_B])
    tail = out.split(SAVE_PROMPT, 1)[1]
    assert tail.startswith("Error to save the image: ") and error in tail
    assert tail.endswith("\n<prompt: >\n<clear>\n") and tail.count("\n") == 3
    assert streaming_calls(rig) == ["KvStartStreaming", "KvGetImage", "KvStopStreaming"]


@pytest.mark.parametrize("frames, fetches", [
    ([KeyboardInterrupt()], 1),
    ([FRAME_A, KeyboardInterrupt()], 2),
])
def test_interrupt_in_a_fetch_stops_streaming_once(rig, records, tmp_path, frames, fetches):
    rig.world.cameras = [rig.camera(name="A", formats=records, frames=frames)]
    rig.typed.lines(["0", str(tmp_path / "i.raw"), "1", "1"])
    rig.prompts.answer("Device List", "A", "Image operations", "Save Image")
    code, out = rig.run_main()
    assert code == 0
    assert out.endswith("\nPrompt cancelled. Exiting...\n")
    assert streaming_calls(rig) == ["KvStartStreaming"] + ["KvGetImage"] * fetches + ["KvStopStreaming"]
    assert rig.world.count("KvClose") == 0


def test_whole_road_from_the_home_menu(rig, records, tmp_path):
    rig.world.cameras = [rig.camera(name="UVC Camera", formats=records, frames=[FRAME_A, FRAME_B])]
    path = str(tmp_path / "road.raw")
    rig.typed.lines(["0", path, "0", "2"])
    rig.prompts.answer("Device List", "UVC Camera", "List Formats", " < Back to Camera Control and Management Tool",
                       "Image operations", "Save Image", CLOSING, "exit")
    code, out = rig.run_main()
    assert code == 0
    assert [open(str(tmp_path / n), "rb").read() for n in ("road_1.raw", "road_2.raw")] == [FRAME_A, FRAME_B]
    assert [a.message for a in rig.prompts.asked] == [
        "pyKaveloCtl", "Cameras List", "Camera Control and Management Tool", "Format List",
        "Camera Control and Management Tool", "Image Operation", "", "Camera Control and Management Tool"]
    assert rig.world.count("KvStopStreaming") == 1 and rig.world.count("KvClose") == 1
