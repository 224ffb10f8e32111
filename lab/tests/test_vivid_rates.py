"""Frame rates that are no whole number on a real driver: vivid's webcam input offers intervals such
as 2/25 s (12.5 fps) at some sizes. A capture of such an entry, by kavelo in each of its forms of a
rate, by the Python module and by kavelosrc, must stream, put that interval in force in the driver
(v4l2-ctl --get-parm) and deliver frames spaced by it.
"""
import json
import math
import re
import statistics
import sys
import textwrap
from fractions import Fraction
from pathlib import Path

import pytest

import lab
import v4l2_reference as v4l2
from test_vivid import CAPTURED, negotiated, vivid  # noqa: F401  (vivid: the module's fixture, loaded here again)

# At 12.5 fps 0.32 s of frames. Three steps between them, so that their median stands when the
# first frame's time is off: a frame the driver captured before the pipeline started playing is
# stamped with the stream's start.
FRAMES = 4


@pytest.fixture(scope="module")
def uneven(vivid):  # noqa: F811
    """Two entries whose rate is no whole number, of pixel formats the SDK names: the smallest size
    that has one (YUYV where it can), and the next size that has one."""
    entries = sorted((e for e in v4l2.list_formats(vivid.node)
                      if e.fourcc in v4l2.SDK_FORMAT_OF_FOURCC and not e.fps.endswith(".000")),
                     key=lambda e: (e.width * e.height, e.fourcc != "YUYV"))
    assert entries, "vivid offers no rate that is not a whole number"
    others = [e for e in entries if (e.width, e.height) != (entries[0].width, entries[0].height)]
    return [entries[0], others[0] if others else entries[-1]]


def rate_of(entry):
    """The entry's rate as a fraction of frames per second, from v4l2-ctl's three decimals."""
    return Fraction(entry.fps).limit_denominator(1001)


def parm(node):
    """The driver's rate in force, as v4l2-ctl --get-parm prints it: "12.500" and "25/2"."""
    text = lab.run(["v4l2-ctl", "-d", node, "--get-parm"], limit=30).stdout
    found = re.search(r"Frames per second\s*:\s*([0-9.]+)\s*\((\d+)/(\d+)\)", text)
    assert found, text
    return found.group(1), Fraction(int(found.group(2)), int(found.group(3)))


def forget_rate(node, entry):
    """Leaves the driver at another rate of the same format, so that a rate seen later is the one
    the SDK asked for, not the one left from before."""
    lab.run(["v4l2-ctl", "-d", node, f"--set-fmt-video=width={entry.width},height={entry.height},"
             f"pixelformat={entry.fourcc}", "--set-parm=30"], limit=30)
    assert parm(node)[0] != entry.fps


def steps(frames):
    """The time per frame between consecutive frames, in seconds, by their sequence numbers."""
    return [(b["timestamp_ns"] - a["timestamp_ns"]) / 1e9 / (b["sequence"] - a["sequence"])
            for a, b in zip(frames, frames[1:])]


# How --format names the rate: with decimals as v4l2-ctl prints it (trailing zeros dropped), as a
# fraction of frames per second, and as the whole number the format list gives (rounded down).
RATE_FORMS = {
    "decimals": lambda entry: entry.fps.rstrip("0").rstrip("."),
    "fraction": lambda entry: f"{rate_of(entry).numerator}/{rate_of(entry).denominator}",
    "whole": lambda entry: str(entry.whole_fps),
}


@pytest.mark.parametrize("choice, form", [
    (0, "decimals"), (0, "fraction"), (0, "whole"),
    (1, "decimals"),
])
def test_kavelo_captures_at_the_drivers_interval(vivid, uneven, workdir, choice, form):  # noqa: F811
    entry = uneven[choice]
    name = v4l2.SDK_FORMAT_OF_FOURCC[entry.fourcc]
    wanted = f"{name}:{entry.width}x{entry.height}@{RATE_FORMS[form](entry)}"
    forget_rate(vivid.node, entry)

    done = lab.kavelo("capture", "-c", vivid.node, "--format", wanted, "-n", FRAMES, "--metadata",
                      "frames.jsonl", "--json", check=False)
    assert done.returncode == 0, f"kavelo capture --format {wanted}: {done.stderr}"
    summary = json.loads(done.stdout)
    in_force = v4l2.format_in_force(vivid.node)
    fps, fraction = parm(vivid.node)

    assert (summary["format"]["fourcc"], summary["format"]["width"], summary["format"]["height"]) == \
        (name, entry.width, entry.height)
    assert summary["format"]["frame_rate"] == entry.whole_fps
    assert (in_force["fourcc"], in_force["width"], in_force["height"]) == (entry.fourcc, entry.width, entry.height)
    assert (fps, fraction) == (entry.fps, rate_of(entry)), "the driver's rate after the capture"
    frames = [json.loads(line) for line in Path("frames.jsonl").read_text().splitlines()]
    assert summary["frames"] == len(frames) == FRAMES
    spacing = steps(frames)
    assert math.isclose(statistics.median(spacing), float(entry.seconds), rel_tol=0.25), \
        (spacing, [(f["sequence"], f["timestamp_ns"]) for f in frames], entry)


PYTHON_FETCH = textwrap.dedent("""
    import json, sys
    import pykavelosdk as kv

    node, fourcc, width, height, whole, count = sys.argv[1], sys.argv[2], *map(int, sys.argv[3:7])
    _, names = kv.KvDiscoverCameraDevices()
    index = [i for i, name in enumerate(names) if name.endswith("(" + node + ")")][0]
    camera = kv.KvInitialCameraDevice(index=index)
    answer = {"open": kv.KvOpen(camera=camera)}
    _, formats = kv.KvGetFormatList(camera=camera)
    wanted = getattr(kv.KV_IMAGE_FORMAT, "KV_IMAGE_FORMAT_" + fourcc)
    chosen = [f for f in formats if f.format == wanted and (f.width, f.height, f.framerate) == (width, height, whole)]
    answer["entries"] = len(chosen)
    answer["set"] = kv.KvSetFormat(camera=camera, format=chosen[0])
    answer["start"] = kv.KvStartStreaming(camera=camera)
    answer["frames"] = []
    for _ in range(count):
        result, frame, info = kv.KvGetImageWithInfo(camera=camera, timeoutMs=3000, format=chosen[0])
        answer["frames"].append({"result": int(result), "sequence": info.sequence, "timestamp_ns": info.timestampNs})
    answer["stop"] = kv.KvStopStreaming(camera=camera)
    answer["close"] = kv.KvClose(camera=camera)
    print(json.dumps(answer))
""")


def test_python_set_format_streams_at_the_drivers_interval(vivid, uneven, workdir):  # noqa: F811
    entry = uneven[0]
    forget_rate(vivid.node, entry)
    Path("fetch.py").write_text(PYTHON_FETCH)
    done = lab.run([sys.executable, "fetch.py", vivid.node, v4l2.SDK_FORMAT_OF_FOURCC[entry.fourcc], entry.width,
                    entry.height, entry.whole_fps, FRAMES], limit=60)
    answer = json.loads(done.stdout.splitlines()[-1])

    assert answer["entries"] >= 1, answer
    assert (answer["open"], answer["set"], answer["start"]) == (0, 0, 0), answer
    assert (answer["stop"], answer["close"]) == (0, 0), answer
    assert parm(vivid.node) == (entry.fps, rate_of(entry)), "the driver's rate after the Python module streamed"
    frames = answer["frames"]
    assert [f["result"] for f in frames] == [0] * FRAMES, frames
    spacing = steps(frames)
    assert math.isclose(statistics.median(spacing), float(entry.seconds), rel_tol=0.25), \
        (spacing, [(f["sequence"], f["timestamp_ns"]) for f in frames], entry)


def test_kavelosrc_negotiates_and_streams_the_fraction_v4l2src_does(vivid, uneven):  # noqa: F811
    entry = uneven[0]
    rate = rate_of(entry)
    gst_format = CAPTURED[v4l2.SDK_FORMAT_OF_FOURCC[entry.fourcc]][1]
    caps = (f"video/x-raw,format={gst_format},width={entry.width},"
            f"height={entry.height},framerate={rate.numerator}/{rate.denominator}")
    sink = "fakesink silent=false"
    forget_rate(vivid.node, entry)
    theirs, their_sizes = negotiated(f"v4l2src device={vivid.node} num-buffers={FRAMES} ! {caps} ! {sink}",
                                     "v4l2src0")
    forget_rate(vivid.node, entry)
    ours, our_sizes = negotiated(f"kavelosrc camera={vivid.node} num-buffers={FRAMES} ! {caps} ! {sink}",
                                 "kavelosrc0")
    assert ours == theirs
    assert our_sizes == their_sizes and len(our_sizes) == FRAMES
    assert parm(vivid.node) == (entry.fps, rate), "the driver's rate after kavelosrc streamed"
