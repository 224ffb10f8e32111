"""What the kernel's own tools say of a V4L2 capture node: v4l2-ctl's format list, a capture of its
own, the format in force, and media-ctl's graph. The lab's tests compare the SDK's answers with
these, never with numbers copied from the SDK.
"""
import os
import re
import select
import subprocess
import time
from dataclasses import dataclass
from pathlib import Path

import lab

# The V4L2 pixel formats (as v4l2-ctl names them) that carry the SDK's image formats, by the names
# kavelo and the library's documentation give them (YUY2 is V4L2's YUYV, BGRA its ABGR32 'AR24',
# BGRX its XBGR32 'XR24', BGR its BGR24 'BGR3', RGB16 its RGB565 'RGBP', RGB its RGB24 'RGB3').
SDK_FORMAT_OF_FOURCC = {
    "YUYV": "YUY2", "UYVY": "UYVY", "NV12": "NV12", "MJPG": "MJPG", "AR24": "BGRA",
    "XR24": "BGRX", "BGR3": "BGR", "RGBP": "RGB16", "RGB3": "RGB",
}


@dataclass(frozen=True)
class Entry:
    """One frame interval of one size of one pixel format, as v4l2-ctl prints it."""
    fourcc: str
    width: int
    height: int
    seconds: str  # the interval in seconds, three decimals: "0.080"
    fps: str      # the rate, three decimals: "12.500"

    @property
    def whole_fps(self):
        return int(float(self.fps))


@dataclass(frozen=True)
class SizeRange:
    """A pixel format's sizes as a stepwise or continuous range, as v4l2-ctl prints it."""
    kind: str  # "stepwise" or "continuous"
    min_width: int
    min_height: int
    max_width: int
    max_height: int
    step_width: int  # 1 for a continuous range
    step_height: int

    def holds(self, width, height):
        return (self.min_width <= width <= self.max_width and self.min_height <= height <= self.max_height
                and (width - self.min_width) % self.step_width == 0
                and (height - self.min_height) % self.step_height == 0)


_FORMAT = re.compile(r"^\s*\[\d+\]: '([^']*)'")
_SIZE = re.compile(r"^\s*Size: (\w+) (\d+)x(\d+)(?: - (\d+)x(\d+)(?: with step (\d+)/(\d+))?)?\s*$")
_INTERVAL = re.compile(r"^\s*Interval: (\w+) ([0-9.]+)s \(([0-9.]+) fps\)\s*$")


def name_of(printed):
    """A pixel format by the name v4l2-ctl prints it under, trailing spaces dropped and a big-endian
    one's "-BE" kept ('Y16 -BE' is Y16-BE): as kavelo names the formats the SDK does not name."""
    characters, big_endian, _ = printed.partition("-BE")
    return characters.rstrip() + ("-BE" if big_endian else "")


def pixel_format(name):
    """The number of a pixel format named as name_of names it, as v4l2-ctl's pixelformat= takes it."""
    characters, big_endian, _ = name.partition("-BE")
    number = int.from_bytes(characters.ljust(4).encode(), "little")
    return str(number | (1 << 31) if big_endian else number)


def read_formats(node):
    """What `v4l2-ctl --list-formats-ext` says: every (pixel format, discrete size, interval) in its
    order, and the size range of each pixel format whose sizes are one (by name_of; v4l2-ctl lists
    no intervals for a range). Every line of a size or an interval is read: one this does not
    understand fails, so that no entry goes unseen."""
    text = lab.run(["v4l2-ctl", "-d", node, "--list-formats-ext"], limit=60).stdout
    entries, ranges = [], {}
    fourcc = size = None
    for line in text.splitlines():
        if m := _FORMAT.match(line):
            fourcc = m.group(1).split("-")[0].strip()
            key = name_of(m.group(1))
            size = None
        elif m := _SIZE.match(line):
            kind = m.group(1)
            if kind == "Discrete" and m.group(4) is None:
                size = int(m.group(2)), int(m.group(3))
            elif kind in ("Stepwise", "Continuous") and m.group(4) is not None:
                step = (int(m.group(6)), int(m.group(7))) if m.group(6) is not None else (1, 1)
                if kind == "Continuous":
                    step = (1, 1)
                assert key not in ranges, f"two size ranges of {key}"
                ranges[key] = SizeRange(kind.lower(), int(m.group(2)), int(m.group(3)), int(m.group(4)),
                                           int(m.group(5)), *step)
                size = None
            else:
                raise AssertionError(f"v4l2-ctl line not understood: {line!r}")
        elif m := _INTERVAL.match(line):
            assert m.group(1) == "Discrete", f"an interval shown as {line.strip()!r} is not read here"
            assert size is not None, f"an interval of no discrete size: {line!r}"
            entries.append(Entry(fourcc, *size, m.group(2), m.group(3)))
        elif line.strip().startswith(("Size:", "Interval:")):
            raise AssertionError(f"v4l2-ctl line not understood: {line!r}")
    return entries, ranges


def list_formats(node):
    """Every (pixel format, discrete size, interval) of `v4l2-ctl --list-formats-ext`, in its order."""
    return read_formats(node)[0]


def size_ranges(node):
    """The size range of each pixel format whose sizes are a range, by v4l2-ctl's fourcc."""
    return read_formats(node)[1]


_FRAME_INTERVAL = re.compile(r"^\s*Interval: (\w+) ([0-9.]+)s \(([0-9.]+) fps\)\s*$")


def frame_intervals(node, fourcc, width, height):
    """(seconds, fps) of each discrete interval `v4l2-ctl --list-frameintervals` gives for the size
    (`fourcc` named as name_of names it)."""
    characters, big_endian, _ = fourcc.partition("-BE")
    # This option takes the fourcc's characters only (a big-endian one with "-BE" after them).
    text = lab.run(["v4l2-ctl", "-d", node, f"--list-frameintervals=width={width},height={height},"
                    f"pixelformat={characters.ljust(4)}{big_endian}"], limit=30).stdout
    return _intervals_in(text)


def _intervals_in(text):
    found = []
    for line in text.splitlines():
        if m := _FRAME_INTERVAL.match(line):
            assert m.group(1) == "Discrete", f"an interval shown as {line.strip()!r} is not read here"
            found.append((m.group(2), m.group(3)))
        elif line.strip().startswith("Interval:"):
            raise AssertionError(f"v4l2-ctl line not understood: {line!r}")
    return found


def tried_with_intervals(node, fourcc, width, height):
    """One v4l2-ctl run: what the driver answers `--try-fmt-video` with at the size (as
    tried_format gives it), and the intervals `--list-frameintervals` gives for the size as asked
    (as frame_intervals gives them; they are the tried size's only where the driver kept the size)."""
    characters, big_endian, _ = fourcc.partition("-BE")
    text = lab.run(["v4l2-ctl", "-d", node,
                    f"--try-fmt-video=width={width},height={height},pixelformat={pixel_format(fourcc)}",
                    f"--list-frameintervals=width={width},height={height},"
                    f"pixelformat={characters.ljust(4)}{big_endian}"], limit=30).stdout
    return _tried_in(text), _intervals_in(text)


def _tried_in(text):
    size = re.search(r"Width/Height\s*:\s*(\d+)/(\d+)", text)
    return {"width": int(size.group(1)), "height": int(size.group(2)),
            "field": re.search(r"Field\s*:\s*(\S+)", text).group(1),
            "size_image": int(re.search(r"Size Image\s*:\s*(\d+)", text).group(1))}


def tried_format(node, fourcc, width, height):
    """What the driver answers `v4l2-ctl --try-fmt-video` with (`fourcc` named as name_of names it):
    its size, field and image size."""
    text = lab.run(["v4l2-ctl", "-d", node, f"--try-fmt-video=width={width},height={height},"
                    f"pixelformat={pixel_format(fourcc)}"], limit=30).stdout
    return _tried_in(text)


def set_input(node, number):
    """Chooses the driver's video input (`v4l2-ctl -i`) and reads back the one in force (`-I`)."""
    lab.run(["v4l2-ctl", "-d", node, "-i", str(number)], limit=30)
    text = lab.run(["v4l2-ctl", "-d", node, "-I"], limit=30).stdout
    return int(re.search(r"Video input\s*:\s*(\d+)", text).group(1))


def input_names(node):
    """The name of each video input of the node (`v4l2-ctl --list-inputs`), by its number."""
    text = lab.run(["v4l2-ctl", "-d", node, "--list-inputs"], limit=30).stdout
    names, number = {}, None
    for line in text.splitlines():
        if m := re.match(r"\s*Input\s*:\s*(\d+)", line):
            number = int(m.group(1))
        elif (m := re.match(r"\s*Name\s*:\s*(.*)", line)) and number is not None:
            names[number] = m.group(1).strip()
    return names


def interval_text(fraction):
    """A fraction {"numerator", "denominator"} as v4l2-ctl prints an interval: seconds and fps."""
    numerator, denominator = fraction["numerator"], fraction["denominator"]
    return f"{numerator / denominator:.3f}", f"{denominator / numerator:.3f}"


@dataclass(frozen=True)
class Frame:
    sequence: int
    bytes: int
    seconds: float  # the driver's time stamp


_DQBUF = re.compile(r"seq:\s*(\d+) bytesused: (\d+) ts: ([0-9.]+)")


def capture(node, fourcc, width, height, fps, count):
    """v4l2-ctl's own capture (mmap) of `count` frames: each frame's sequence, size and time."""
    done = lab.run(["v4l2-ctl", "-d", node,
                    f"--set-fmt-video=width={width},height={height},pixelformat={fourcc}",
                    f"--set-parm={fps}", "--stream-mmap", f"--stream-count={count}",
                    "--stream-to=/dev/null", "--verbose"], limit=60)
    frames = [Frame(int(m.group(1)), int(m.group(2)), float(m.group(3)))
              for m in _DQBUF.finditer(done.stdout + done.stderr)]
    assert len(frames) == count, f"v4l2-ctl captured {len(frames)} frames, not {count}:\n{done.stderr}"
    return frames


def lines_as_they_come(args, limit):
    """Runs a command to its end within `limit` seconds, its output unbuffered (stdbuf): each line
    of its standard output and error, with the CLOCK_MONOTONIC instant (ns) it came."""
    process = subprocess.Popen(["stdbuf", "-o0", "-e0", *map(str, args)], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT)
    deadline = time.monotonic() + limit
    pending, lines = b"", []
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                raise lab.CommandFailed(f"{args} did not end within {limit} s; it printed:\n"
                                        + "\n".join(line for line, _ in lines))
            ready, _, _ = select.select([process.stdout], [], [], left)
            if not ready:
                continue
            chunk = os.read(process.stdout.fileno(), 65536)
            came = time.monotonic_ns()
            if not chunk:
                break
            pending += chunk
            *whole, pending = pending.split(b"\n")
            lines += [(line.decode(errors="replace"), came) for line in whole]
        status = process.wait(timeout=max(deadline - time.monotonic(), 1))
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
    if status != 0:
        raise lab.CommandFailed(f"{args} ended with status {status}:\n" + "\n".join(line for line, _ in lines))
    return lines


def dequeue_lags(node, fourcc, width, height, fps, count):
    """v4l2-ctl's own capture (mmap) of `count` frames: for each, how long (ns) after the time the
    driver stamped on it v4l2-ctl had it dequeued (the instant its line came), with the timestamp
    flags it printed ("ts-monotonic, ts-src-soe")."""
    lines = lines_as_they_come(["v4l2-ctl", "-d", node,
                                f"--set-fmt-video=width={width},height={height},pixelformat={fourcc}",
                                f"--set-parm={fps}", "--stream-mmap", f"--stream-count={count}",
                                "--stream-to=/dev/null", "--verbose"], limit=60 + 2 * count / float(fps))
    lags, flags = [], set()
    for line, came in lines:
        if m := _DQBUF.search(line):
            seconds, _, fraction = m.group(3).partition(".")
            stamped = int(seconds) * 1_000_000_000 + int(fraction.ljust(9, "0")[:9])
            lags.append(came - stamped)
            flags.update(re.findall(r"\bts-[\w-]+", line))
    assert len(lags) == count, f"v4l2-ctl dequeued {len(lags)} frames, not {count}:\n" + \
        "\n".join(line for line, _ in lines)
    return lags, flags


def seconds_per_frame(frames):
    """The driver's time per frame between each two frames in a row, per sequence number between
    them; two frames with one number (seen once on a loaded machine) give no step."""
    return [(b.seconds - a.seconds) / (b.sequence - a.sequence)
            for a, b in zip(frames, frames[1:]) if b.sequence != a.sequence]


def format_in_force(node):
    """The capture format and rate the driver has now (`--get-fmt-video --get-parm`)."""
    text = lab.run(["v4l2-ctl", "-d", node, "--get-fmt-video", "--get-parm"], limit=30).stdout
    size = re.search(r"Width/Height\s*:\s*(\d+)/(\d+)", text)
    return {
        "fourcc": re.search(r"Pixel Format\s*:\s*'([^']*)'", text).group(1).strip(),
        "width": int(size.group(1)),
        "height": int(size.group(2)),
        "size_image": int(re.search(r"Size Image\s*:\s*(\d+)", text).group(1)),
        "field": re.search(r"Field\s*:\s*(\S+)", text).group(1),
        "fps": re.search(r"Frames per second\s*:\s*([0-9.]+)", text).group(1),
    }


def card(node):
    text = lab.run(["v4l2-ctl", "-d", node, "--info"], limit=30).stdout
    return re.search(r"Card type\s*:\s*(.*)", text).group(1).strip()


def media_node_of(node):
    """The media device of a video node, as sysfs links them."""
    name = Path(node).name
    found = sorted(Path(f"/sys/class/video4linux/{name}/device").glob("media*"))
    assert len(found) == 1, f"{node}: media devices in sysfs: {found}"
    return "/dev/" + found[0].name


def media_graph(media):
    return lab.run(["media-ctl", "-d", media, "-p"], limit=30).stdout


def media_entities(media):
    """(id, name, device node or None) of each entity media-ctl prints, in its order."""
    entities = []
    for line in media_graph(media).splitlines():
        if m := re.match(r"- entity (\d+): (.+?) \(\d+ pads?, \d+ links?", line):
            entities.append([int(m.group(1)), m.group(2), None])
        elif m := re.match(r"\s*device node name (\S+)", line):
            entities[-1][2] = m.group(1)
    return [tuple(e) for e in entities]


def pixel_formats(node):
    """The node's pixel formats (`v4l2-ctl --list-formats`), in its order, each as name_of names it."""
    text = lab.run(["v4l2-ctl", "-d", node, "--list-formats"], limit=30).stdout
    return [name_of(m.group(1)) for line in text.splitlines() if (m := _FORMAT.match(line))]


@dataclass(frozen=True)
class FrameSizes:
    """A pixel format's sizes as `v4l2-ctl --list-framesizes` gives them: the kind ("discrete",
    "stepwise" or "continuous"), the discrete sizes in the driver's order, or the range."""
    kind: str
    discrete: tuple  # ((width, height), ...)
    range: object    # a SizeRange, or None for discrete sizes


def frame_sizes(node, fourcc):
    """What `v4l2-ctl --list-framesizes` says of the pixel format (named as name_of names it)."""
    characters, big_endian, _ = fourcc.partition("-BE")
    text = lab.run(["v4l2-ctl", "-d", node, f"--list-framesizes={characters.ljust(4)}{big_endian}"],
                   limit=30).stdout
    discrete, ranges = [], []
    for line in text.splitlines():
        if m := _SIZE.match(line):
            kind = m.group(1)
            if kind == "Discrete" and m.group(4) is None:
                discrete.append((int(m.group(2)), int(m.group(3))))
            elif kind in ("Stepwise", "Continuous") and m.group(4) is not None:
                step = (int(m.group(6)), int(m.group(7))) if kind == "Stepwise" else (1, 1)
                ranges.append(SizeRange(kind.lower(), int(m.group(2)), int(m.group(3)), int(m.group(4)),
                                        int(m.group(5)), *step))
            else:
                raise AssertionError(f"v4l2-ctl line not understood: {line!r}")
        elif line.strip().startswith("Size:"):
            raise AssertionError(f"v4l2-ctl line not understood: {line!r}")
    assert bool(discrete) != bool(ranges) and len(ranges) <= 1, f"v4l2-ctl --list-framesizes={fourcc}:\n{text}"
    if ranges:
        return FrameSizes(ranges[0].kind, (), ranges[0])
    return FrameSizes("discrete", tuple(discrete), None)
