"""The latency kavelosrc answers beside v4l2src's on the same real driver, vivid's webcam input: a
live source whose least latency is one frame's time, the interval the driver says is in force, as
v4l2src answers it.
"""
import json
import re
import textwrap
from fractions import Fraction
from pathlib import Path

import pytest

import lab
from test_vivid import vivid  # noqa: F401  (the module's fixture, loaded here again)

WIDTH, HEIGHT = 320, 180  # vivid's smallest webcam size, which runs at every rate it offers
FRAMES = 10  # into a syncing sink before the question: the latency holds once frames flow

# The latency the element named "src" answers once FRAMES buffers reached a sink that syncs to
# the clock: one line of JSON, or an error's text.
ANSWER = textwrap.dedent("""
    import json, sys, threading
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    factory, prop, node, caps, frames = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5])
    pipeline = Gst.parse_launch(f"{factory} name=src {prop}={node} ! {caps} ! fakesink name=sink sync=true")
    seen = []
    enough = threading.Event()

    def count(pad, info):
        seen.append(1)
        if len(seen) >= frames:
            enough.set()
        return Gst.PadProbeReturn.OK

    pipeline.get_by_name("sink").get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, count)
    pipeline.set_state(Gst.State.PLAYING)
    bus = pipeline.get_bus()
    answer = {"error": "no frames"}
    for _ in range(600):
        message = bus.timed_pop_filtered(50 * Gst.MSECOND, Gst.MessageType.ERROR)
        if message:
            answer = {"error": message.parse_error()[0].message}
            break
        if enough.is_set():
            query = Gst.Query.new_latency()
            if pipeline.get_by_name("src").query(query):
                live, least, most = query.parse_latency()
                answer = {"live": bool(live), "least": least}
            else:
                answer = {"error": "the latency query failed"}
            break
    pipeline.set_state(Gst.State.NULL)
    print(json.dumps(answer))
""")


def answered(factory, prop, node, fps):
    caps = f"video/x-raw,format=YUY2,width={WIDTH},height={HEIGHT},framerate={fps}/1"
    done = lab.run(["/usr/bin/python3", "latency.py", factory, prop, node, caps, str(FRAMES)], limit=180)
    return json.loads(done.stdout.splitlines()[-1])


def interval_in_force(node):
    """The frame interval the driver has in force, as v4l2-ctl reads it, in nanoseconds."""
    done = lab.run(["v4l2-ctl", "-d", node, "--get-parm"], limit=30)
    found = re.search(r"Frames per second: [\d.]+ \((\d+)/(\d+)\)", done.stdout)
    assert found, done.stdout
    return int(Fraction(10**9) / Fraction(int(found.group(1)), int(found.group(2))))


@pytest.mark.parametrize("fps", [30, 15])
def test_kavelosrc_answers_v4l2srcs_latency_one_frame(vivid, workdir, fps):  # noqa: F811
    Path("latency.py").write_text(ANSWER)
    theirs = answered("v4l2src", "device", vivid.node, fps)
    frame = interval_in_force(vivid.node)
    ours = answered("kavelosrc", "camera", vivid.node, fps)
    assert interval_in_force(vivid.node) == frame
    assert theirs == {"live": True, "least": frame}, theirs
    assert ours == theirs
