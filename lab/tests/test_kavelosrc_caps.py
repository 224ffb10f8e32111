"""kavelosrc's caps beside v4l2src's on the same real driver, vivid's webcam input: the formats,
sizes and rates each offers, and the caps each negotiates for a table of caps filters and with none
at all (every field: interlace-mode and colorimetry too), and the frames' sizes.

What kavelosrc leaves out on purpose, and the test leaves out of v4l2src's answer: the structures of
alternate fields (caps feature format:Interlaced), which the library does not stream.
"""
import json
import re
import textwrap
from pathlib import Path

import pytest

import lab
from test_vivid import vivid  # noqa: F401  (the module's fixture, loaded here again)

# The caps each element offers once its device is open: one line of JSON per structure, with its
# caps features, media type and fields as GStreamer prints them.
OFFERED = textwrap.dedent("""
    import json, sys
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    factory, prop, node = sys.argv[1:4]
    pipeline = Gst.parse_launch(f"{factory} name=src {prop}={node} ! fakesink")
    pipeline.set_state(Gst.State.PAUSED)
    pipeline.get_state(30 * Gst.SECOND)
    caps = pipeline.get_by_name("src").get_static_pad("src").query_caps(None)
    for i in range(caps.get_size()):
        structure = caps.get_structure(i)
        print(json.dumps({"features": caps.get_features(i).to_string(), "text": structure.to_string()}))
    pipeline.set_state(Gst.State.NULL)
""")


def offered(factory, prop, node):
    done = lab.run(["/usr/bin/python3", "offered.py", factory, prop, node], limit=180)
    return [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]


def without_repeats(items):
    """The items in order, each once (v4l2src offers a format twice where two pixel formats of the
    driver give it, as RGB32 and XRGB32 both give xRGB)."""
    seen = []
    for item in items:
        if item not in seen:
            seen.append(item)
    return seen


def test_kavelosrc_offers_the_formats_sizes_and_rates_v4l2src_offers_in_its_order(vivid, workdir):  # noqa: F811
    Path("offered.py").write_text(OFFERED)
    theirs = [s["text"] for s in offered("v4l2src", "device", vivid.node) if "format:Interlaced" not in s["features"]]
    ours = [s["text"] for s in offered("kavelosrc", "camera", vivid.node)]
    assert len(theirs) > 100, theirs[:5]
    assert without_repeats(ours) == without_repeats(theirs)
    media_types = {text.split(",")[0] for text in ours}
    assert media_types == {"video/x-raw", "video/x-bayer"}, media_types


def negotiated(pipeline, element):
    """The fields of the caps on `element`'s source pad as gst-launch -v prints them, the buffer sizes
    that reached the fakesink, and whether the pipeline ran to its end."""
    done = lab.run(["gst-launch-1.0", "-v", *pipeline.split()], limit=120, check=False)
    lines = [line for line in done.stdout.splitlines() if f"{element}.GstPad:src: caps = " in line]
    caps = lines[-1].split("caps = ", 1)[1] if lines else ""
    fields = dict(re.findall(r"([\w-]+)=\(\w+\)([^,]+)", caps))
    media_type = caps.split(",", 1)[0]
    sizes = [int(m) for m in re.findall(r"last-message = chain.*?\((\d+) bytes", done.stdout)]
    return {"media": media_type, **fields}, sizes, done.returncode == 0


def refusal(pipeline):
    """How gst-launch ended a pipeline that did not run: its status and the reason the stream
    stopped ("not-negotiated"), or the error's own text where it gave no such reason."""
    done = lab.run(["gst-launch-1.0", *pipeline.split()], limit=120, check=False)
    output = done.stdout + done.stderr
    reason = re.search(r"reason ([\w-]+)", output)
    error = re.search(r"ERROR: from element [^:]+: (.*)", output)
    return done.returncode, reason.group(1) if reason else (error.group(1).strip() if error else output[-500:])


def parm(node):
    """The rate in force in the driver, as v4l2-ctl --get-parm gives it: "25/2"."""
    text = lab.run(["v4l2-ctl", "-d", node, "--get-parm"], limit=30).stdout
    found = re.search(r"Frames per second\s*:\s*[0-9.]+\s*\((\d+)/(\d+)\)", text)
    assert found, text
    return f"{found.group(1)}/{found.group(2)}"


# Caps filters, none for none: the choice without a filter (v4l2src's: the largest size of its
# first format, at its highest rate), formats the SDK does not name, Bayer, a rate that is no whole
# number, a size or rate given alone, a range of rates, and fields the driver answers otherwise
# (both refuse them).
FILTERS = [
    "",
    "video/x-raw,format=GRAY8",
    "video/x-bayer",
    "video/x-bayer,format=gbrg,width=640,height=480",
    "video/x-raw,format=I420,width=640,height=360",
    "video/x-raw,format=GRAY16_LE,width=320,height=180,framerate=[1/1,20/1]",
    "video/x-raw,format=RGBA,width=320,height=180",
    "video/x-raw,format=NV21,width=320,height=180,framerate=60/1",
    "video/x-raw,width=640,height=360,framerate=25/2",
    "video/x-raw,width=1280",
    "video/x-raw,format=BGRx,width=320,height=180,colorimetry=bt709",
    "video/x-raw,format=YUY2,width=320,height=180,interlace-mode=interleaved",
]


@pytest.mark.parametrize("caps", FILTERS, ids=lambda caps: caps or "no-filter")
def test_kavelosrc_negotiates_the_caps_v4l2src_negotiates(vivid, caps):  # noqa: F811
    filtered = f" ! {caps}" if caps else ""
    sink = "fakesink silent=false"
    theirs, their_sizes, their_run = negotiated(f"v4l2src device={vivid.node} num-buffers=2{filtered} ! {sink}",
                                                "v4l2src0")
    their_rate = parm(vivid.node) if their_run else None
    if their_run:
        # Another rate in force first, so that the one seen after kavelosrc is the one it asked for.
        lab.run(["v4l2-ctl", "-d", vivid.node, "--set-parm=1" if their_rate != "1/1" else "--set-parm=2"], limit=30)
        assert parm(vivid.node) != their_rate
    ours, our_sizes, our_run = negotiated(f"kavelosrc camera={vivid.node} num-buffers=2{filtered} ! {sink}",
                                          "kavelosrc0")
    assert our_run == their_run, (theirs, ours)
    if not their_run:
        # Refused as v4l2src refuses it: the stream's negotiation fails, not the element (a crash,
        # a camera it could not open, a format the library refused after negotiation).
        theirs = refusal(f"v4l2src device={vivid.node} num-buffers=2{filtered} ! {sink}")
        ours = refusal(f"kavelosrc camera={vivid.node} num-buffers=2{filtered} ! {sink}")
        assert ours == theirs, (ours, theirs)
        return
    assert ours == theirs
    assert our_sizes == their_sizes and len(our_sizes) == 2
    # The library was asked for the interval of the rate negotiated, fractions kept.
    assert parm(vivid.node) == their_rate
