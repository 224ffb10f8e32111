"""Frame times on CLOCK_MONOTONIC on a real driver: vivid stamps each buffer on the monotonic clock
and says in the buffer's flags which instant the stamp marks. The Python module's KvFrameInfo must
give a capture time that lies before the fetch's own clock_gettime(CLOCK_MONOTONIC) and at most a
second before it, frames spaced by the frame interval, and the timestamp source the driver's own
buffers carry as v4l2-ctl reads them (vivid's "Timestamp Source" control chooses end of frame, its
default, or start of exposure).
"""
import json
import math
import re
import statistics
import sys
import textwrap
from pathlib import Path

import pytest

import lab
from sdk_camera import YUY2_STREAM_START
from test_vivid import vivid  # noqa: F401  (the module's fixture, loaded here again)

FRAMES = 5
WIDTH, HEIGHT, FPS = 320, 180, 30  # vivid's smallest webcam size, which runs at 30 fps

PYTHON_FETCH = YUY2_STREAM_START + textwrap.dedent("""
    count, = numbers
    answer["frames"] = []
    for _ in range(count):
        result, frame, info = kv.KvGetImageWithInfo(camera=camera, timeoutMs=3000, format=chosen[0])
        fetched = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        answer["frames"].append({"result": int(result), "sequence": info.sequence,
                                 "monotonic_ns": info.monotonicNs, "fetched_ns": fetched,
                                 "source": info.timestampSource.name})
    answer["stop"] = kv.KvStopStreaming(camera=camera)
    answer["close"] = kv.KvClose(camera=camera)
    print(json.dumps(answer))
""")

# v4l2-ctl --verbose prints each dequeued buffer's timestamp flags: "(ts-monotonic, ts-src-eof)".
_SOURCE_FLAG = re.compile(r"\bts-src-(eof|soe)\b")
SOURCE_OF_FLAG = {"eof": "KV_TIMESTAMP_SOURCE_END_OF_FRAME", "soe": "KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE"}


def drivers_timestamp_source(node):
    """The instant the driver's buffers say their time marks, as v4l2-ctl's own capture reads the flags."""
    done = lab.run(["v4l2-ctl", "-d", node, f"--set-fmt-video=width={WIDTH},height={HEIGHT},pixelformat=YUYV",
                    f"--set-parm={FPS}", "--stream-mmap", "--stream-count=2", "--stream-to=/dev/null",
                    "--verbose"], limit=60)
    found = set(_SOURCE_FLAG.findall(done.stdout + done.stderr))
    assert len(found) == 1, f"v4l2-ctl's buffers say no single timestamp source:\n{done.stdout}{done.stderr}"
    return SOURCE_OF_FLAG[found.pop()]


def set_timestamp_source(node, value):
    lab.run(["v4l2-ctl", "-d", node, f"--set-ctrl=timestamp_source={value}"], limit=30)


# vivid's "Timestamp Source" menu: 0 End of Frame (its default), 1 Start of Exposure.
@pytest.mark.parametrize("control, expected", [
    (0, "KV_TIMESTAMP_SOURCE_END_OF_FRAME"),
    (1, "KV_TIMESTAMP_SOURCE_START_OF_EXPOSURE"),
], ids=["end_of_frame", "start_of_exposure"])
def test_python_frame_times_are_the_drivers_on_the_monotonic_clock(vivid, workdir, control, expected):  # noqa: F811
    set_timestamp_source(vivid.node, control)
    try:
        assert drivers_timestamp_source(vivid.node) == expected, "vivid's buffers under that control value"
        Path("fetch.py").write_text(PYTHON_FETCH)
        done = lab.run([sys.executable, "fetch.py", vivid.node, WIDTH, HEIGHT, FPS, FRAMES], limit=60)
    finally:
        set_timestamp_source(vivid.node, 0)
    answer = json.loads(done.stdout.splitlines()[-1])
    assert (answer["open"], answer["set"], answer["start"], answer["stop"], answer["close"]) == (0,) * 5, answer
    frames = answer["frames"]
    assert [f["result"] for f in frames] == [0] * FRAMES, frames
    assert [f["source"] for f in frames] == [expected] * FRAMES, frames
    for f in frames:
        # Captured before it was fetched, and not long before: a time on another clock (the
        # stream's running time, the wall clock) lies far outside this second.
        assert 0 < f["fetched_ns"] - f["monotonic_ns"] < 1_000_000_000, f
    steps = [(b["monotonic_ns"] - a["monotonic_ns"]) / (b["sequence"] - a["sequence"])
             for a, b in zip(frames, frames[1:]) if b["sequence"] != a["sequence"]]
    assert steps and all(s > 0 for s in steps), frames
    assert math.isclose(statistics.median(steps), 1e9 / FPS, rel_tol=0.25), (steps, frames)
