"""A generic camera on a real driver: the kernel's virtual video driver vivid, one capture node (a
webcam input with discrete sizes and intervals, some 80 pixel formats) and its media device.

Every answer of the SDK (kavelo, the Python module, kavelosrc) is compared with what the kernel's
own tools say of the same node: v4l2-ctl, media-ctl and GStreamer's v4l2src.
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
import media_reference
import v4l2_reference as v4l2

# The driver's pixel formats that carry an SDK image format, by kavelo's name, and GStreamer's name
# of each (kavelosrc's and v4l2src's caps). vivid offers all of them but MJPG; the format-list test
# checks that the driver still offers exactly these, so that none goes untested.
CAPTURED = {
    "YUY2": ("YUYV", "YUY2"), "UYVY": ("UYVY", "UYVY"), "NV12": ("NV12", "NV12"),
    "BGRA": ("AR24", "BGRA"), "BGRX": ("XR24", "BGRx"), "BGR": ("BGR3", "BGR"),
    "RGB16": ("RGBP", "RGB16"), "RGB": ("RGB3", "RGB"),
}
FRAMES = 5  # per capture: enough for four intervals, few enough for a fast run


class Vivid:
    def __init__(self, node, media):
        self.node = node
        self.media = media


@pytest.fixture(scope="module")
def vivid():
    # One device, its video capture node only (vivid's own default would add output, VBI, radio,
    # SDR, touch and meta nodes); other test modules load the driver with options of their own.
    lab.modprobe("vivid", "n_devs=1", "node_types=0x1")
    try:
        nodes = [f"/dev/{p.parent.name}" for p in Path("/sys/class/video4linux").glob("video*/name")
                 if p.read_text().strip().startswith("vivid-000-vid-cap")]
        assert len(nodes) == 1, f"vivid's capture nodes: {nodes}"
        lab.wait_for(lambda: Path(nodes[0]).exists(), 10, f"{nodes[0]}")
        yield Vivid(nodes[0], v4l2.media_node_of(nodes[0]))
    finally:
        lab.rmmod("vivid")


@pytest.fixture(scope="module")
def driver_formats(vivid):
    return v4l2.list_formats(vivid.node)


def capture_choice(entries, fourcc):
    """The smallest size of the pixel format that runs at 30 fps: a quick capture under emulation."""
    sizes = sorted({(e.width, e.height) for e in entries if e.fourcc == fourcc and e.fps == "30.000"},
                   key=lambda size: size[0] * size[1])
    assert sizes, f"the driver offers {fourcc} at 30 fps in no size"
    return sizes[0]


def test_kavelo_lists_the_camera_as_the_driver_names_it(vivid):
    cameras = [c for c in lab.kavelo_json("list")["cameras"] if c["device_node"] == vivid.node]
    assert len(cameras) == 1, f"kavelo list shows {vivid.node} {len(cameras)} times"
    camera = cameras[0]
    assert camera["name"] == v4l2.card(vivid.node)
    assert camera["product_type"] == "generic" and camera["maker_camera"] is False
    # Whether the node sits on USB is udev's ID_BUS: vivid is a platform device, and where udev
    # names no USB bus nothing of USB is claimed.
    properties = lab.run(["udevadm", "info", "-q", "property", "-n", vivid.node], limit=20).stdout
    on_usb = "ID_BUS=usb" in properties.splitlines()
    assert (camera["interface"] == "usb") == on_usb and not on_usb, properties
    assert (camera["usb_location"], camera["usb_speed"], camera["vendor_id"], camera["product_id"]) == \
        (None, None, None, None)
    assert camera["serial_number"] is None and camera["state"] is None


def test_formats_and_intervals_equal_the_drivers(vivid, driver_formats):
    answer = lab.kavelo_json("formats", "-c", vivid.node)
    formats = answer["formats"]
    assert [f["index"] for f in formats] == list(range(len(formats)))
    assert len(formats) == len(driver_formats), "one entry per size and interval of every pixel format"

    # The pixel formats the SDK names: every size and interval exactly, in the driver's order.
    known = [(v4l2.SDK_FORMAT_OF_FOURCC[e.fourcc], e.width, e.height, e.whole_fps, (e.seconds, e.fps))
             for e in driver_formats if e.fourcc in v4l2.SDK_FORMAT_OF_FOURCC]
    named = set(v4l2.SDK_FORMAT_OF_FOURCC.values())
    listed = [(f["fourcc"], f["width"], f["height"], f["frame_rate"],
               v4l2.interval_text(f["interval"]) if f["interval"] else None)
              for f in formats if f["fourcc"] in named]
    assert listed == known
    assert all(f["interval_range"] is None for f in formats), "the driver's intervals are all discrete"
    assert {name for name, *_ in known} == set(CAPTURED), "the formats the capture tests cover"

    # The others come under the driver's own names (test_vivid_formats.py compares them row by
    # row), none without one.
    assert [f for f in formats if f["fourcc"] == "NONE"] == []


@pytest.mark.parametrize("name", CAPTURED)
def test_frames_arrive_as_the_driver_gives_them(vivid, driver_formats, workdir, name):
    fourcc = CAPTURED[name][0]
    width, height = capture_choice(driver_formats, fourcc)
    summary = lab.kavelo_json("capture", "-c", vivid.node, "--format", f"{name}:{width}x{height}@30",
                              "-n", FRAMES, "--metadata", "frames.jsonl")
    # The driver keeps the format it was last given: the one kavelo streamed.
    in_force = v4l2.format_in_force(vivid.node)
    reference = v4l2.capture(vivid.node, fourcc, width, height, 30, FRAMES)

    assert (in_force["fourcc"], in_force["width"], in_force["height"], in_force["fps"]) == \
        (fourcc, width, height, "30.000")
    assert (summary["format"]["fourcc"], summary["format"]["width"], summary["format"]["height"]) == \
        (name, width, height)
    lines = [json.loads(line) for line in Path("frames.jsonl").read_text().splitlines()]
    assert summary["frames"] == len(lines) == FRAMES
    assert {line["bytes"] for line in lines} == {f.bytes for f in reference} == {in_force["size_image"]}

    # Sequence numbers as the driver counts them: from 0 at the stream's start (where v4l2-ctl's
    # first frame is), rising, a gap only where the frames kavelo missed are counted as dropped.
    # kavelo's first frame is the newest when it first asks: a frame or two in on a slow guest.
    sequences = [line["sequence"] for line in lines]
    assert reference[0].sequence == 0
    assert 0 <= sequences[0] <= 3, sequences
    assert all(b > a for a, b in zip(sequences, sequences[1:])), sequences
    assert [line["dropped_before"] for line in lines[1:]] == [b - a - 1 for a, b in zip(sequences, sequences[1:])]
    assert summary["dropped_frames"] == sequences[-1] - sequences[0] - (FRAMES - 1)

    # Times on the driver's clock: the time per frame between two frames is the driver's.
    steps = [(b["timestamp_ns"] - a["timestamp_ns"]) / 1e9 / (b["sequence"] - a["sequence"])
             for a, b in zip(lines, lines[1:])]
    driver = v4l2.seconds_per_frame(reference)
    assert math.isclose(statistics.median(steps), statistics.median(driver), rel_tol=0.25), (steps, driver)


# The SDK's image controls by kavelo's name, each with the name v4l2-ctl gives the same V4L2 control
# and the controls v4l2-ctl sets first so that a value written holds (vivid computes its gain while
# gain_automatic is on). kavelo must list exactly those of them the driver lists for the node.
IMAGE_CONTROLS = [
    ("Brightness", "brightness", {}), ("Contrast", "contrast", {}), ("Hue", "hue", {}),
    ("Saturation", "saturation", {}), ("Sharpness", "sharpness", {}), ("Gamma", "gamma", {}),
    ("Color_Enable", "color_effects_cbcr", {}), ("White_Balance", "white_balance_temperature", {}),
    ("Backlight_Compensation", "backlight_compensation", {}), ("Gain", "gain", {"gain_automatic": 0}),
    ("Pan", "pan_absolute", {}), ("Tilt", "tilt_absolute", {}), ("Roll", "rotate", {}),
    ("Zoom", "zoom_absolute", {}), ("Exposure", "exposure_time_absolute", {}), ("Iris", "iris_absolute", {}),
    ("Focus", "focus_absolute", {}),
]


def driver_controls(node):
    """v4l2-ctl --list-ctrls of the node: each control's numbers (min, max, step, default, value) by name."""
    listing = lab.run(["v4l2-ctl", "-d", node, "--list-ctrls"]).stdout
    controls = {}
    for name, fields in re.findall(r"^\s*(\w+) 0x[0-9a-f]+ \(\w+\)\s*: (.*)$", listing, re.M):
        controls[name] = {key: int(number) for key, number in re.findall(r"(\w+)=(-?\d+)\b", fields)}
    return controls


def driver_values(node, names):
    reads = lab.run(["v4l2-ctl", "-d", node, "--get-ctrl=" + ",".join(names)]).stdout
    return {name: int(value) for name, value in re.findall(r"^(\w+): (-?\d+)$", reads, re.M)}


def set_driver_values(node, values):
    if values:
        lab.run(["v4l2-ctl", "-d", node, "--set-ctrl=" + ",".join(f"{n}={v}" for n, v in values.items())])


def fresh_values(control, avoid, count):
    """`count` values on the driver's steps within its range, none of them in `avoid`."""
    grid = range(control["min"], control["max"] + 1, control["step"])
    ends = [grid[1], grid[-2], grid[0], grid[-1], grid[len(grid) // 3], grid[2 * len(grid) // 3]]
    chosen = [v for i, v in enumerate(ends) if v not in avoid and v not in ends[:i]][:count]
    assert len(chosen) == count, f"no {count} values to write in {control}"
    return chosen


def test_the_drivers_image_controls_are_kavelos(vivid):
    driver = driver_controls(vivid.node)
    rows = [(kavelo_name, name, first, driver[name]) for kavelo_name, name, first in IMAGE_CONTROLS
            if name in driver]
    names = [name for _, name, _, _ in rows]
    firsts = {control: value for _, _, first, _ in rows for control, value in first.items()}
    before = driver_values(vivid.node, names + list(firsts))
    set_driver_values(vivid.node, firsts)
    try:
        # kavelo lists exactly the SDK's controls the node has, with the driver's range, step and default.
        listed = {c["name"]: c for c in lab.kavelo_json("controls", "-c", vivid.node)["controls"]}
        assert sorted(listed) == sorted(kavelo_name for kavelo_name, _, _, _ in rows)
        # Two at least, for the refusals below (above the range on one, below it on another).
        assert len(rows) >= 2, f"v4l2-ctl --list-ctrls lists {sorted(driver)}"
        for kavelo_name, _, _, control in rows:
            shown = listed[kavelo_name]
            assert (shown["minimum"], shown["maximum"], shown["step"], shown["default"]) == \
                (control["min"], control["max"], control["step"], control["default"]), (kavelo_name, control)

        # kavelo set writes what v4l2-ctl reads back; v4l2-ctl's writes are what kavelo get reads.
        present = driver_values(vivid.node, names)
        writes = {name: fresh_values(control, {control["default"], present[name]}, 2)
                  for _, name, _, control in rows}
        by_kavelo = {name: values[0] for name, values in writes.items()}
        lab.kavelo("set", "-c", vivid.node, *[f"{k}={by_kavelo[n]}" for k, n, _, _ in rows])
        assert driver_values(vivid.node, names) == by_kavelo
        by_driver = {name: values[1] for name, values in writes.items()}
        set_driver_values(vivid.node, by_driver)
        read = lab.kavelo_json("get", "-c", vivid.node, *[k for k, _, _, _ in rows])["controls"]
        assert {c["name"]: c["value"] for c in read} == {k: by_driver[n] for k, n, _, _ in rows}

        # A value beyond the range, above it on one control and below on another: the kernel would
        # take it, clamped; kavelo refuses it, naming the driver's range, and writes nothing.
        for (kavelo_name, _, _, control), value in [(rows[0], rows[0][3]["max"] + 1), (rows[1], rows[1][3]["min"] - 1)]:
            refused = lab.kavelo("set", "-c", vivid.node, f"{kavelo_name}={value}", check=False)
            assert refused.returncode == 4 and refused.stdout == "", refused
            assert f"{kavelo_name} takes {control['min']} to {control['max']}; {value} is outside" in \
                refused.stderr, refused
        assert driver_values(vivid.node, names) == by_driver
    finally:
        set_driver_values(vivid.node, {name: before[name] for name in names})
        set_driver_values(vivid.node, {name: before[name] for name in firsts})


PYTHON_FETCH = textwrap.dedent("""
    import json, sys, time
    import pykavelosdk as kv

    node, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    count, names = kv.KvDiscoverCameraDevices()
    index = [i for i, name in enumerate(names) if name.endswith("(" + node + ")")][0]
    camera = kv.KvInitialCameraDevice(index=index)
    answer = {"count": count, "names": list(names), "open": kv.KvOpen(camera=camera)}
    status, formats = kv.KvGetFormatList(camera=camera)
    answer["list"] = [status, len(formats)]
    chosen = [f for f in formats if f.format == kv.KV_IMAGE_FORMAT.KV_IMAGE_FORMAT_YUY2
              and (f.width, f.height, f.framerate) == (width, height, 30)][0]
    answer["set"] = kv.KvSetFormat(camera=camera, format=chosen)
    answer["start"] = kv.KvStartStreaming(camera=camera)
    started = time.monotonic()
    answer["frames"] = []
    for _ in range(4):
        result, frame, info = kv.KvGetImageWithInfo(camera=camera, timeoutMs=3000, format=chosen)
        answer["frames"].append({"result": int(result), "nbytes": int(frame.nbytes), "size": info.size,
                                 "sequence": info.sequence, "timestamp_ns": info.timestampNs,
                                 "after": time.monotonic() - started})
    answer["stop"] = kv.KvStopStreaming(camera=camera)
    answer["close"] = kv.KvClose(camera=camera)
    print(json.dumps(answer))
""")


def test_python_fetches_frames_as_the_driver_gives_them(vivid, driver_formats, workdir):
    width, height = capture_choice(driver_formats, "YUYV")
    Path("fetch.py").write_text(PYTHON_FETCH)
    done = lab.run([sys.executable, "fetch.py", vivid.node, width, height], limit=60)
    answer = json.loads(done.stdout.splitlines()[-1])
    in_force = v4l2.format_in_force(vivid.node)

    # One camera for each capture node the kernel has (v4l2-ctl's Device Caps), the node among them.
    capture_nodes = [node for node in media_reference.list_devices()
                     if node.startswith("/dev/video") and "Video Capture" in media_reference.device_caps(node)]
    assert answer["count"] == len(capture_nodes), (answer["names"], capture_nodes)
    assert [name for name in answer["names"] if name.endswith(f"({vivid.node})")], answer["names"]
    assert (answer["open"], answer["list"]) == (0, [0, len(driver_formats)])
    assert (answer["set"], answer["start"], answer["stop"], answer["close"]) == (0, 0, 0, 0), answer
    assert (in_force["fourcc"], in_force["width"], in_force["height"], in_force["fps"]) == \
        ("YUYV", width, height, "30.000")
    frames = answer["frames"]
    assert [f["result"] for f in frames] == [0, 0, 0, 0], frames
    assert {(f["nbytes"], f["size"]) for f in frames} == {(in_force["size_image"], in_force["size_image"])}
    sequences = [f["sequence"] for f in frames]
    assert sequences[0] >= 0 and all(b > a for a, b in zip(sequences, sequences[1:])), frames
    steps = [(b["timestamp_ns"] - a["timestamp_ns"]) / 1e9 / (b["sequence"] - a["sequence"])
             for a, b in zip(frames, frames[1:])]
    # The driver's own time per frame, as v4l2-ctl saw it at this format and rate.
    driver = v4l2.capture(vivid.node, "YUYV", width, height, 30, 4)
    driver_steps = v4l2.seconds_per_frame(driver)
    assert math.isclose(statistics.median(steps), statistics.median(driver_steps), rel_tol=0.25), \
        (frames, driver_steps)


def negotiated(pipeline, element):
    """The caps on `element`'s source pad, as gst-launch -v prints them, and the buffer sizes that
    reached the fakesink."""
    done = lab.run(["gst-launch-1.0", "-v", *pipeline.split()], limit=60)
    lines = [line for line in done.stdout.splitlines() if f"{element}.GstPad:src: caps = " in line]
    assert lines, done.stdout + done.stderr
    fields = dict(re.findall(r"([\w-]+)=\(\w+\)([^,]+)", lines[-1].split("caps = ", 1)[1]))
    chosen = {key: fields.get(key) for key in ("format", "width", "height", "framerate")}
    sizes = [int(m) for m in re.findall(r"last-message = chain.*?\((\d+) bytes", done.stdout)]
    return chosen, sizes


@pytest.mark.parametrize("caps", [
    "video/x-raw,format=YUY2,width=640,height=360,framerate=30/1",
    "video/x-raw,format=NV12,width=320,height=180,framerate=25/1",
    "video/x-raw,format=BGRx,width=320,height=180,framerate=60/1",
])
def test_kavelosrc_negotiates_what_v4l2src_negotiates(vivid, caps):
    sink = "fakesink silent=false"
    theirs, their_sizes = negotiated(f"v4l2src device={vivid.node} num-buffers=3 ! {caps} ! {sink}", "v4l2src0")
    ours, our_sizes = negotiated(f"kavelosrc camera={vivid.node} num-buffers=3 ! {caps} ! {sink}", "kavelosrc0")
    assert ours == theirs
    assert our_sizes == their_sizes and len(our_sizes) == 3


def test_kavelosrc_without_a_rate_negotiates_the_drivers_format_size_and_rate(vivid):
    # Without a rate in the caps filter both take the size's highest rate.
    caps = "video/x-raw,format=YUY2,width=640,height=360"
    theirs, _ = negotiated(f"v4l2src device={vivid.node} num-buffers=1 ! {caps} ! fakesink", "v4l2src0")
    ours, sizes = negotiated(f"kavelosrc camera={vivid.node} num-buffers=1 ! {caps} ! fakesink silent=false",
                             "kavelosrc0")
    assert ours == theirs
    assert len(sizes) == 1


def test_the_route_family_leaves_vivids_media_graph_alone(vivid, workdir):
    # The library's media routes are for the camera front ends of the boards it knows (TI, NXP,
    # NVIDIA, Intel IPU6, Raspberry Pi, Synaptics); vivid's media device is none, so a route file
    # that names its entities, as media-ctl shows them, is refused as not for this machine, and
    # neither loading it nor a reset changes the graph.
    entities = v4l2.media_entities(vivid.media)
    assert [(name, node) for _, name, node in entities if node == vivid.node], entities
    _, name, _ = entities[0]
    before = v4l2.media_graph(vivid.media)
    Path("routes.yaml").write_text(f"MediaLinks:\n  - src: '{name}:0'\n    dst: '{name}:0'\n    enable: 1\n")

    shown = lab.kavelo("routes", "show", "routes.yaml", "--json", check=False)
    assert shown.returncode == 1, shown
    assert json.loads(shown.stdout)["error"]["exit"] == 1
    reset = lab.kavelo("routes", "reset", "--json", check=False)
    assert reset.returncode == 1, reset
    assert v4l2.media_graph(vivid.media) == before
