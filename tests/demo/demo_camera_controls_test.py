"""The demo machine's maker camera ("DRO Simulated", the camera of `./dev tool`) as a program sees
it through the installed module: every one of its 23 controls reads inside the range the SDK gives
for it and takes both ends of that range, the exposure limits take their defaults from the
"KvExposure.yaml" of the demo's configuration folder, and the whole run logs no error line. The
exposure mode decides which exposure controls are read-only, and its board behaves as a real one:
an on-sensor-profile flag set reads back, and the timestamp and frame-counter resets are refused in
standby (not streaming) and restart both while it streams."""

import json
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# The image properties of the control screens, with the range the SDK answers for each.
PROPERTIES = [
    ("ISP_IMAGE_BRIGHTNESS", -10, 10),
    ("ISP_IMAGE_CONTRAST", -50, 50),
    ("ISP_IMAGE_SATURATION", 0, 50),
    ("ISP_IMAGE_GAMMA", 4, 79),
    ("ISP_IMAGE_SHARPNESS", -20, 20),
    ("ISP_IMAGE_BACKLIGHT_COMPENSATION", -150, 150),
    ("ISP_IMAGE_DENOISE", -20, 20),
    ("ISP_IMAGE_WHITEBALANCE_MODE", 0, 1),
    ("ISP_IMAGE_WHITEBALANCE_TEMPERATURE", 2300, 15000),
    ("ISP_IMAGE_JPEG_QUALITY", 0, 255),
    ("ISP_IMAGE_EXPOSURE_MODE", 0, 2),
    ("ISP_IMAGE_EXPOSURE_TIME", 1, 1000000),
    ("ISP_IMAGE_EXPOSURE_MIN_TIME", 1, 1000000),
    ("ISP_IMAGE_EXPOSURE_MAX_TIME", 1, 1000000),
    ("ISP_IMAGE_EXPOSURE_GAIN", 1, 255),
    ("ISP_IMAGE_FLICK_MODE", 0, 3),
    ("ISP_IMAGE_SPECIAL_EFFECT_MODE", 0, 4),
    ("ISP_IMAGE_FLIP_MODE", 0, 3),
    ("ISP_IMAGE_PAN", 0, 10),
    ("ISP_IMAGE_TILT", 0, 10),
    ("ISP_IMAGE_ZOOM", 10, 80),
]
# The two controls the tool shows with fixed ranges.
STORED = [("KvGetThroughPut", 10, 1000), ("KvGetMaxFPS", 1, 120)]

# Run inside the demo machine: opens "DRO Simulated" and prints every reading as one JSON line.
READER = r"""
import json, sys
import pykavelosdk as kv
count, names = kv.KvDiscoverCameraDevices()
index = [i for i, name in enumerate(names) if name.startswith("DRO Simulated")][0]
cam = kv.KvInitialCameraDevice(index)
readings = {"open": kv.KvOpen(cam)}
for member in sys.argv[1].split(","):
    prop = getattr(kv.KV_ISP_IMAGE_PROPERTIES, member)
    readings[member] = [list(kv.KvGetISPImageProcessing(cam, prop)), list(kv.KvGetISPImageProcessingRange(cam, prop))]
for function in sys.argv[2].split(","):
    readings[function] = list(getattr(kv, function)(cam))
# Then every control set to the ends of its range and back to its default.
for member in sys.argv[1].split(","):
    prop = getattr(kv.KV_ISP_IMAGE_PROPERTIES, member)
    status, low, high, step, default = kv.KvGetISPImageProcessingRange(cam, prop)
    readings["set " + member] = [kv.KvSetISPImageProcessing(cam, prop, value) for value in (low, high, default)]
readings["set KvGetThroughPut"] = [kv.KvSetThroughPut(cam, value) for value in (10, 1000, 400)]
readings["set KvGetMaxFPS"] = [kv.KvSetMaxFPS(cam, value) for value in (1, 120, 30)]
kv.KvClose(cam)
print("READINGS " + json.dumps(readings), flush=True)
"""


# Run inside the demo machine: the on-sensor-profile flag set and read back, then the resets with
# the camera in standby, while it streams and after it stopped; prints the results as one JSON line.
BOARD = r"""
import json
import pykavelosdk as kv
count, names = kv.KvDiscoverCameraDevices()
index = [i for i, name in enumerate(names) if name.startswith("DRO Simulated")][0]
cam = kv.KvInitialCameraDevice(index)
readings = {"open": kv.KvOpen(cam), "flag before": int(kv.KvGetOSPProfileFlag(cam)[1])}
flags = kv.KV_OSP_PROFILE_FLAG
for name in ("ENABLED", "ENABLED_AND_SAVE", "DISABLED", "ENABLED"):
    status = kv.KvSetOSPProfileFlag(cam, getattr(flags, name))
    read_status, flag = kv.KvGetOSPProfileFlag(cam)
    readings["flag " + name] = [status, read_status, int(flag)]
readings["profile config"] = kv.KvGetOSPProfileConfig(cam)[0]
# The read-only flags of the exposure controls in each exposure mode, the power-up mode 1 last.
P = kv.KV_ISP_IMAGE_PROPERTIES
for mode in (0, 2, 1):
    readings["exposure mode %d" % mode] = [kv.KvSetISPImageProcessing(cam, P.ISP_IMAGE_EXPOSURE_MODE, mode)] + [
        kv.KvGetISPImageProcessing(cam, getattr(P, "ISP_IMAGE_EXPOSURE_" + name))[2]
        for name in ("TIME", "GAIN", "MIN_TIME", "MAX_TIME")]

def stage(name):
    print("STAGE " + name, flush=True)
    readings[name] = {"work mode": [int(v) for v in kv.KvGetSensorWorkMode(cam)],
                      "reset timestamp": kv.KvResetTimestamp(cam), "reset frame count": kv.KvResetFrameCount(cam),
                      "timestamp": list(kv.KvGetTimestamp(cam)), "frame count": list(kv.KvGetFrameCount(cam))}

stage("standby")
status, formats = kv.KvGetFormatList(cam)
readings["start"] = [kv.KvSetFormat(cam, formats[0]), kv.KvStartStreaming(cam)]
stage("streaming")
readings["stop"] = kv.KvStopStreaming(cam)
stage("stopped")
kv.KvClose(cam)
print("READINGS " + json.dumps(readings), flush=True)
"""


def run_on_demo_machine(*program):
    """(readings, everything the run printed) of one run of a Python program on the demo machine."""
    build = os.environ["KAVELO_BUILD_DIR"]
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.pop("KAVELOSDK_CONFIG_PATH", None)
    command = [os.path.join(ROOT, "tests", "umockdev-run"), os.path.join(build, "tests", "kavelo_simulated_camera"),
               "--maker", sys.executable, "-c"] + list(program)
    # Run from a folder without a config/ of its own, as a user's folder is.
    run = subprocess.run(command, cwd=build, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         universal_newlines=True, timeout=120)
    assert run.returncode == 0, run.stdout
    lines = [line for line in run.stdout.splitlines() if line.startswith("READINGS ")]
    assert len(lines) == 1, run.stdout
    return json.loads(lines[0][len("READINGS "):]), run.stdout


@pytest.fixture(scope="module")
def demo_run():
    return run_on_demo_machine(READER, ",".join(p[0] for p in PROPERTIES), ",".join(s[0] for s in STORED))


@pytest.fixture(scope="module")
def board_run():
    return run_on_demo_machine(BOARD)


def test_the_camera_opens(demo_run):
    assert demo_run[0]["open"] == 0


@pytest.mark.parametrize("member, minimum, maximum", PROPERTIES, ids=[p[0] for p in PROPERTIES])
def test_every_image_property_reads_inside_its_range(demo_run, member, minimum, maximum):
    (status, value, flag), (range_status, low, high, step, default) = demo_run[0][member]
    assert status == 0 and range_status == 0
    assert (low, high) == (minimum, maximum)
    assert minimum <= value <= maximum
    assert minimum <= default <= maximum


@pytest.mark.parametrize("function, minimum, maximum", STORED, ids=[s[0] for s in STORED])
def test_throughput_and_frame_rate_read_inside_the_tools_ranges(demo_run, function, minimum, maximum):
    status, value = demo_run[0][function]
    assert status == 0
    assert minimum <= value <= maximum


@pytest.mark.parametrize("control", [p[0] for p in PROPERTIES] + [s[0] for s in STORED])
def test_every_control_takes_both_ends_of_its_range(demo_run, control):
    assert demo_run[0]["set " + control] == [0, 0, 0]


def test_exposure_limits_default_to_the_exposure_range_files_entry(demo_run):
    # The file's entry for the camera at 640 x 480 UYVY: 10 to 33333 us (the SDK's own defaults,
    # without a file, are 16666 and 66666).
    assert demo_run[0]["ISP_IMAGE_EXPOSURE_MIN_TIME"][1][4] == 10
    assert demo_run[0]["ISP_IMAGE_EXPOSURE_MAX_TIME"][1][4] == 33333


def test_no_error_line_is_logged(demo_run):
    assert [line for line in demo_run[1].splitlines() if "[error]" in line] == []


# (flag set, the value read back): each write reads back, the same value twice as well.
FLAGS = [("ENABLED", 1), ("ENABLED_AND_SAVE", 2), ("DISABLED", 0), ("ENABLED", 1)]


def test_an_osp_flag_set_reads_back(board_run):
    readings, output = board_run
    assert readings["open"] == 0
    assert readings["flag before"] == 0
    for name, value in FLAGS:
        assert readings["flag " + name] == [0, 0, value], name
    # The board keeps the profile image whole: it still renders, without a checksum warning.
    assert readings["profile config"] == 0
    assert "checksum mismatch" not in output


# (exposure mode, read-only flags of Exposure_Time, Exposure_Gain, Exposure_Min_Time and
# Exposure_Max_Time): time and gain are set by hand in manual exposure (0), the time also with
# automatic gain (2); the limits of the automatic exposure only in automatic exposure (1).
EXPOSURE_FLAGS = [(0, [0, 0, 1, 1]), (2, [0, 1, 1, 1]), (1, [1, 1, 0, 0])]


@pytest.mark.parametrize("mode, flags", EXPOSURE_FLAGS, ids=["manual", "automatic gain", "automatic"])
def test_the_exposure_mode_decides_which_exposure_controls_are_read_only(board_run, mode, flags):
    assert board_run[0]["exposure mode %d" % mode] == [0] + flags


# (stage, work mode read, result of both resets, timestamp and frame count afterwards): the board
# starts with 3.25 s and 7 frames, refuses the resets in standby and restarts both while streaming.
STAGES = [("standby", 0, -1, 3.25, 7), ("streaming", 1, 0, 0.0, 0), ("stopped", 0, -1, 0.0, 0)]


@pytest.mark.parametrize("stage, mode, reset, timestamp, count", STAGES, ids=[s[0] for s in STAGES])
def test_resets_are_refused_in_standby_and_restart_the_counters_while_streaming(board_run, stage, mode, reset,
                                                                              timestamp, count):
    readings = board_run[0]
    assert readings["start"] == [0, 0] and readings["stop"] == 0
    found = readings[stage]
    assert found["work mode"] == [0, mode]
    assert (found["reset timestamp"], found["reset frame count"]) == (reset, reset)
    assert found["timestamp"] == [0, timestamp]
    assert found["frame count"] == [0, count]


def test_a_refused_reset_says_the_camera_is_in_standby(board_run):
    output = board_run[1]
    standby = output[output.index("STAGE standby"):output.index("STAGE streaming")]
    assert "Fail to reset the Timestamp. Camera is in standby mode." in standby
    assert "Fail to reset the Frame Count. Camera is in standby mode." in standby
    streaming = output[output.index("STAGE streaming"):output.index("STAGE stopped")]
    assert "standby" not in streaming
