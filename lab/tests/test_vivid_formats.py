"""Every pixel format of a real driver under its own name: vivid's capture node lists some 80 pixel
formats, most of them ones the SDK has no name of its own for (GREY, YU12, Bayer ...). kavelo's
format list and the library's format entries (through the Python module) must give every row
v4l2-ctl gives, in its order, each under the name v4l2-ctl gives its fourcc (or the SDK's own name
for the nine it names), with the driver's frame interval as a fraction; and a capture of a format
the SDK passes through must deliver whole frames of the driver's image size.
"""
import json
import re
from fractions import Fraction
from pathlib import Path

import pytest

import lab
import v4l2_reference as v4l2

# Formats the SDK passes through that GStreamer captures (video/x-raw GRAY8 and I420, video/x-bayer).
PASSED_THROUGH = ["GREY", "YU12", "BA81"]

_FORMAT = re.compile(r"^\s*\[\d+\]: '([^']*)'")
_SIZE = re.compile(r"^\s*Size: Discrete (\d+)x(\d+)\s*$")
_INTERVAL = re.compile(r"^\s*Interval: Discrete ([0-9.]+)s \(([0-9.]+) fps\)\s*$")


def name_of(fourcc_text):
    """The SDK's name of a pixel format as v4l2-ctl prints it ('Y16 -BE' is Y16-BE, 'YUYV' YUY2)."""
    characters, big_endian, _ = fourcc_text.partition("-BE")
    characters = characters.rstrip()
    if not big_endian:
        return v4l2.SDK_FORMAT_OF_FOURCC.get(characters, characters)
    return characters + "-BE"


def driver_rows(node):
    """(name, width, height, seconds, fps) of every row of `v4l2-ctl --list-formats-ext`, in order."""
    text = lab.run(["v4l2-ctl", "-d", node, "--list-formats-ext"], limit=60).stdout
    rows = []
    name = size = None
    for line in text.splitlines():
        if m := _FORMAT.match(line):
            name = name_of(m.group(1))
        elif m := _SIZE.match(line):
            size = int(m.group(1)), int(m.group(2))
        elif m := _INTERVAL.match(line):
            rows.append((name, *size, m.group(1), m.group(2)))
        elif line.strip().startswith(("Size:", "Interval:")):
            raise AssertionError(f"v4l2-ctl line not understood: {line!r}")
    return rows


@pytest.fixture(scope="module")
def vivid():
    lab.modprobe("vivid", "n_devs=1", "node_types=0x1")
    try:
        nodes = [f"/dev/{p.parent.name}" for p in Path("/sys/class/video4linux").glob("video*/name")
                 if p.read_text().strip().startswith("vivid-000-vid-cap")]
        assert len(nodes) == 1, f"vivid's capture nodes: {nodes}"
        lab.wait_for(lambda: Path(nodes[0]).exists(), 10, f"{nodes[0]}")
        yield nodes[0]
    finally:
        lab.rmmod("vivid")


@pytest.fixture(scope="module")
def rows(vivid):
    return driver_rows(vivid)


def test_kavelo_lists_every_row_of_the_driver_under_its_name(vivid, rows):
    formats = lab.kavelo_json("formats", "-c", vivid)["formats"]
    listed = [(f["fourcc"], f["width"], f["height"], *v4l2.interval_text(f["interval"])) for f in formats]
    assert listed == rows
    assert not [f for f in formats if f["fourcc"] == "NONE"]
    assert {"GREY", "YU12", "BA81", "Y16-BE"} <= {f["fourcc"] for f in formats}
    # 12.5 fps is the fraction 2/25 (or its multiple), not a whole rate; the whole rate is rounded down.
    halves = [f for f in formats if f["interval"] and
              Fraction(f["interval"]["denominator"], f["interval"]["numerator"]) == Fraction(25, 2)]
    assert halves, "vivid offers 12.5 fps at some size"
    assert {f["frame_rate"] for f in halves} == {12}
    text = lab.kavelo("formats", "-c", vivid).stdout
    assert re.search(r"\b2/25 \(12\.5 fps\)", text), "the text table shows the fraction and the rate"


def test_the_librarys_entries_are_the_drivers_rows(vivid, rows):
    import pykavelosdk as sdk
    camera = None
    for index in range(8):
        candidate = sdk.KvInitialCameraDevice(index)
        if candidate is None:
            break
        if sdk.KvOpen(candidate) == 0 and sdk.KvGetDevicePath(candidate)[1] == vivid:
            camera = candidate
            break
        sdk.KvClose(candidate)
    assert camera is not None, f"the library opens no camera of {vivid}"
    try:
        status, entries = sdk.KvGetFormatEntries(camera)
        assert status == 0
        listed = [(sdk.KvImageFormatName(e.format.format), e.format.width, e.format.height,
                   *v4l2.interval_text({"numerator": e.interval.numerator,
                                        "denominator": e.interval.denominator})) for e in entries]
        assert listed == rows
        status, formats = sdk.KvGetFormatList(camera)
        assert status == 0
        assert [(f.format, f.width, f.height, f.framerate) for f in formats] == \
            [(e.format.format, e.format.width, e.format.height, e.format.framerate) for e in entries]
        # A passed-through fourcc survives the module both ways: its number, its name.
        grey = next(e for e in entries if sdk.KvImageFormatName(e.format.format) == "GREY")
        assert sdk.KvImageFormatFourcc(grey.format.format) == int.from_bytes(b"GREY", "little")
        status, details = sdk.KvGetFormatDetails(camera, grey.format)
        assert status == 0
        tried = try_format(vivid, "GREY", grey.format.width, grey.format.height)
        assert (details.fourcc, details.bytesPerLine, details.sizeImage) == \
            (int.from_bytes(b"GREY", "little"), tried["bytes_per_line"], tried["size_image"])
    finally:
        sdk.KvClose(camera)


def try_format(node, fourcc, width, height):
    """What `v4l2-ctl --try-fmt-video` answers for the format: its line and image sizes."""
    text = lab.run(["v4l2-ctl", "-d", node, f"--try-fmt-video=width={width},height={height},pixelformat={fourcc}"],
                   limit=30).stdout
    return {"bytes_per_line": int(re.search(r"Bytes per Line\s*:\s*(\d+)", text).group(1)),
            "size_image": int(re.search(r"Size Image\s*:\s*(\d+)", text).group(1))}


@pytest.mark.parametrize("name", PASSED_THROUGH)
def test_a_passed_through_format_captures_whole_frames(vivid, rows, workdir, name):
    sizes = sorted({(w, h) for n, w, h, _, fps in rows if n == name and fps == "30.000"},
                   key=lambda size: size[0] * size[1])
    assert sizes, f"vivid offers {name} at 30 fps in no size"
    width, height = sizes[0]
    summary = lab.kavelo_json("capture", "-c", vivid, "--format", f"{name}:{width}x{height}@30", "-n", 3,
                              "--metadata", "frames.jsonl")
    in_force = v4l2.format_in_force(vivid)
    assert (in_force["fourcc"], in_force["width"], in_force["height"]) == (name, width, height)
    assert summary["format"]["fourcc"] == name
    lines = [json.loads(line) for line in Path("frames.jsonl").read_text().splitlines()]
    assert summary["frames"] == len(lines) == 3
    assert {line["bytes"] for line in lines} == {in_force["size_image"]}
