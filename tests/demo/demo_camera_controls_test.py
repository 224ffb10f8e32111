"""The demo machine's maker camera ("DRO Simulated", the camera of `./dev tool`) as a program sees
it through the installed module: every one of its 23 controls reads inside the range the SDK gives
for it and takes both ends of that range, the exposure limits take their defaults from the
"KvExposure.yaml" of the demo's configuration folder, and the whole run logs no error line."""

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


@pytest.fixture(scope="module")
def demo_run():
    """(readings, everything the run printed) of one run on the demo machine."""
    build = os.environ["KAVELO_BUILD_DIR"]
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    env.pop("KAVELOSDK_CONFIG_PATH", None)
    command = [os.path.join(ROOT, "tests", "umockdev-run"), os.path.join(build, "tests", "kavelo_simulated_camera"),
               "--maker", sys.executable, "-c", READER, ",".join(p[0] for p in PROPERTIES),
               ",".join(s[0] for s in STORED)]
    # Run from a folder without a config/ of its own, as a user's folder is.
    run = subprocess.run(command, cwd=build, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                         universal_newlines=True, timeout=120)
    assert run.returncode == 0, run.stdout
    lines = [line for line in run.stdout.splitlines() if line.startswith("READINGS ")]
    assert len(lines) == 1, run.stdout
    return json.loads(lines[0][len("READINGS "):]), run.stdout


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
