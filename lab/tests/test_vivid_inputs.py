"""vivid's inputs besides the webcam: TV, S-Video and HDMI, each chosen with `v4l2-ctl -i N`. Their
sizes are stepwise ranges (16x16 to 16384x8640), the TV and S-Video inputs interlaced and at their
standard's rate. Every answer of the SDK is compared with what v4l2-ctl and v4l2src say of the same
node and input: the ranges in `kavelo formats`, the size each range is listed at (the driver's
answer to trying the size in force), captures at that size and at another on the range, the frames'
bytes where the driver's own frames are one still picture, and kavelosrc's caps and negotiation.
"""
import concurrent.futures
import re
from pathlib import Path

import pytest

import lab
import sdk_camera
import v4l2_reference as v4l2

# vivid's inputs by its own order (input_types 0xe4: webcam, TV, S-Video, HDMI); the names are the
# driver's, checked against v4l2-ctl --list-inputs.
INPUTS = {1: "TV", 2: "S-Video", 3: "HDMI"}
FRAMES = 3


@pytest.fixture(scope="module")
def node():
    # One device, its capture node only, with vivid's default inputs.
    lab.modprobe("vivid", "n_devs=1", "node_types=0x1")
    try:
        nodes = [f"/dev/{p.parent.name}" for p in Path("/sys/class/video4linux").glob("video*/name")
                 if p.read_text().strip().startswith("vivid-000-vid-cap")]
        assert len(nodes) == 1, f"vivid's capture nodes: {nodes}"
        lab.wait_for(lambda: Path(nodes[0]).exists(), 10, f"{nodes[0]}")
        # No text drawn into the picture (its counters and time change every frame), so that two
        # captures of one input give the same bytes.
        lab.run(["v4l2-ctl", "-d", nodes[0], "-c", "osd_text_mode=2"], limit=30)
        yield nodes[0]
    finally:
        lab.rmmod("vivid")


@pytest.fixture(params=sorted(INPUTS), ids=lambda number: INPUTS[number])
def source(node, request):
    number = request.param
    names = v4l2.input_names(node)
    assert INPUTS[number] in names.get(number, ""), f"vivid's inputs: {names}"
    assert v4l2.set_input(node, number) == number
    try:
        yield number
    finally:
        v4l2.set_input(node, 0)


def listed_size(node, fourcc, size_range, in_force=None):
    """The size a range is listed at: what the driver answers for the pixel format at the size of
    its format in force (`--get-fmt-video`), else at the range's largest."""
    in_force = in_force or v4l2.format_in_force(node)
    tried = v4l2.tried_format(node, fourcc, in_force["width"], in_force["height"])
    if not size_range.holds(tried["width"], tried["height"]):
        tried = v4l2.tried_format(node, fourcc, size_range.max_width, size_range.max_height)
    return tried["width"], tried["height"]


def listed_size_and_intervals(node, fourcc, size_range, in_force):
    """listed_size's size, with the intervals v4l2-ctl lists for it: one v4l2-ctl run where the
    driver keeps the size in force (as it does for most formats), three where it does not."""
    tried, intervals = v4l2.tried_with_intervals(node, fourcc, in_force["width"], in_force["height"])
    if (tried["width"], tried["height"]) == (in_force["width"], in_force["height"]) and \
            size_range.holds(tried["width"], tried["height"]):
        return tried["width"], tried["height"], intervals
    width, height = listed_size(node, fourcc, size_range, in_force)
    return width, height, v4l2.frame_intervals(node, fourcc, width, height)


def test_formats_give_the_drivers_ranges_at_the_size_it_delivers(node, source):
    entries, ranges = v4l2.read_formats(node)
    assert ranges, "the input's sizes are ranges"
    formats = lab.kavelo_json("formats", "-c", node)["formats"]
    in_force = v4l2.format_in_force(node)
    # What v4l2-ctl says of each pixel format of a range, asked a few formats at a time: some
    # eighty formats, a v4l2-ctl run or more each, are a minute in a row under emulation.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        driver = dict(zip(ranges, pool.map(lambda item: listed_size_and_intervals(node, *item, in_force),
                                           ranges.items())))
    # Every pixel format of a range: its rows at the size listed_size says, at
    # each interval v4l2-ctl lists for that size, with the range as v4l2-ctl gives it.
    expected_rows = 0
    for fourcc, size_range in ranges.items():
        name = v4l2.SDK_FORMAT_OF_FOURCC.get(fourcc, fourcc)
        rows = [f for f in formats if f["fourcc"] == name]
        assert rows, f"kavelo formats lists no {name}"
        width, height, intervals = driver[fourcc]
        assert {(f["width"], f["height"]) for f in rows} == {(width, height)}, name
        assert [v4l2.interval_text(f["interval"]) for f in rows] == intervals, name
        expected_rows += len(intervals)
        expected = {"type": size_range.kind,
                    "min": {"width": size_range.min_width, "height": size_range.min_height},
                    "max": {"width": size_range.max_width, "height": size_range.max_height},
                    "step": {"width": size_range.step_width, "height": size_range.step_height}}
        assert all(f["size_range"] == expected for f in rows), (name, rows[0]["size_range"], expected)
    # Pixel formats of discrete sizes (if the input has any) keep a row per size and interval.
    assert len(formats) == len(entries) + expected_rows

    # The text form says the range as v4l2-ctl words it.
    text = lab.kavelo("formats", "-c", node).stdout
    yuyv = ranges["YUYV"]
    words = f"{yuyv.kind} {yuyv.min_width}x{yuyv.min_height} to {yuyv.max_width}x{yuyv.max_height}"
    if yuyv.kind == "stepwise":
        words += f" step {yuyv.step_width}x{yuyv.step_height}"
    assert re.search(r"^\d+\s+YUY2\s.*" + re.escape(words) + r"\s*$", text, re.M), text


def frames_of(directory):
    return [path.read_bytes() for path in sorted(Path(directory).glob("f-*.raw"))]


def capture_compared(node, fourcc, name, width, height):
    """kavelo's capture at the size against the driver's format in force and v4l2-ctl's own frames."""
    Path("kavelo").mkdir()
    summary = lab.kavelo_json("capture", "-c", node, "--format", f"{name}:{width}x{height}", "-n", FRAMES,
                              "-o", "kavelo/f-#.raw", limit=180)
    in_force = v4l2.format_in_force(node)
    assert (summary["format"]["width"], summary["format"]["height"]) == (width, height)
    assert (in_force["fourcc"], in_force["width"], in_force["height"]) == (fourcc, width, height)
    ours = frames_of("kavelo")
    assert len(ours) == FRAMES
    assert {len(frame) for frame in ours} == {in_force["size_image"]}
    # v4l2-ctl's frames at the same format: vivid's picture stands still without its text, so a
    # frame of either capture is the same picture, byte for byte.
    lab.run(["v4l2-ctl", "-d", node, f"--set-fmt-video=width={width},height={height},pixelformat={fourcc}",
             "--stream-mmap", f"--stream-count={FRAMES}", "--stream-to=reference.raw"], limit=120)
    reference = Path("reference.raw").read_bytes()
    size = in_force["size_image"]
    assert len(reference) == FRAMES * size
    theirs = [reference[i * size:(i + 1) * size] for i in range(FRAMES)]
    # Where the driver's own frames are one picture (HDMI: vivid's still pattern), kavelo's are
    # that picture byte for byte; an analogue input's picture carries noise that changes with
    # every frame, as v4l2-ctl's own frames show, and only the sizes compare there.
    if all(frame == theirs[0] for frame in theirs):
        assert ours[-1] == theirs[0], "kavelo's last frame differs from v4l2-ctl's"
    return in_force


def test_a_capture_at_the_listed_size_is_the_drivers(node, source, workdir):
    size_range = v4l2.size_ranges(node)["YUYV"]
    width, height = listed_size(node, "YUYV", size_range)
    in_force = capture_compared(node, "YUYV", "YUY2", width, height)
    # Interlaced where the driver interlaces: its field order stays the driver's own.
    tried = v4l2.tried_format(node, "YUYV", width, height)
    assert in_force["field"] == tried["field"]


def test_a_capture_at_another_size_on_the_range_is_the_drivers(node, source, workdir):
    size_range = v4l2.size_ranges(node)["YUYV"]
    width, height = listed_size(node, "YUYV", size_range)
    # Half the listed size, taken down to a step: on the range; as the driver keeps it.
    other = [size_range.min_width + (width // 2 - size_range.min_width) // size_range.step_width * size_range.step_width,
             size_range.min_height + (height // 2 - size_range.min_height) // size_range.step_height
             * size_range.step_height]
    tried = v4l2.tried_format(node, "YUYV", *other)
    assert size_range.holds(tried["width"], tried["height"])
    capture_compared(node, "YUYV", "YUY2", tried["width"], tried["height"])


def test_a_size_between_the_steps_is_refused_with_the_steps_named(node, source):
    size_range = v4l2.size_ranges(node)["YUYV"]
    if size_range.step_width > 1:
        width = size_range.min_width + 1
    else:
        width = size_range.max_width + 1  # every width is a step: one beyond the range
    done = lab.kavelo("capture", "-c", node, "--format", f"YUY2:{width}x{size_range.min_height}", "-n", 1,
                      check=False)
    assert done.returncode != 0, done.stdout
    words = f"{size_range.min_width}x{size_range.min_height} to {size_range.max_width}x{size_range.max_height}"
    assert words in done.stderr, done.stderr


def negotiated(pipeline, element):
    """The caps on `element`'s source pad, as gst-launch -v prints them."""
    done = lab.run(["gst-launch-1.0", "-v", *pipeline.split()], limit=120)
    found = re.findall(rf"/GstPipeline:pipeline\d+/\w+:{element}\.GstPad:src: caps = (.*)", done.stdout)
    assert found, done.stdout[-3000:] + done.stderr[-3000:]
    return found[-1].strip()


def fields(caps):
    """The fields both sources state, as a dict of texts."""
    wanted = ("format", "width", "height", "framerate", "interlace-mode")
    found = {}
    for field in wanted:
        if m := re.search(rf"\b{field}=\(\w+\)([^,]+)", caps):
            found[field] = m.group(1).strip()
    return found


def test_kavelosrc_negotiates_what_v4l2src_does(node, source):
    in_force = v4l2.format_in_force(node)
    caps = f"video/x-raw,format=YUY2,width={in_force['width']},height={in_force['height']}"
    theirs = negotiated(f"v4l2src name=src device={node} num-buffers=2 ! {caps} ! fakesink", "src")
    ours = negotiated(f"kavelosrc name=src device={node} num-buffers=2 ! {caps} ! fakesink", "src")
    assert fields(ours) == fields(theirs), (ours, theirs)
    # And without a filter: each takes the same format at the input's rate and interlacing.
    theirs = fields(negotiated(f"v4l2src name=src device={node} num-buffers=2 ! fakesink", "src"))
    ours = fields(negotiated(f"kavelosrc name=src device={node} num-buffers=2 ! fakesink", "src"))
    assert [ours.get(f) for f in ("format", "framerate", "interlace-mode")] == \
        [theirs.get(f) for f in ("format", "framerate", "interlace-mode")], (ours, theirs)


def test_the_librarys_frame_sizes_are_the_drivers(node, source):
    # The formats the library names, and the first few it passes through by their fourcc.
    names = v4l2.pixel_formats(node)
    asked = [n for n in names if n in v4l2.SDK_FORMAT_OF_FOURCC] + \
        [n for n in names if n not in v4l2.SDK_FORMAT_OF_FOURCC][:3]
    expected = {name: v4l2.frame_sizes(node, name) for name in asked}
    assert {sizes.kind for sizes in expected.values()} - {"discrete"}, "the input's sizes are ranges"
    assert sdk_camera.frame_sizes(node, asked) == expected
