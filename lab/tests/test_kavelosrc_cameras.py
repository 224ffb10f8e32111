"""Two cameras in one pipeline on one time line, kavelosrc beside v4l2src: each on a capture node of
the kernel's virtual video driver vivid (two devices, each its own frame timer), each with a sink
that syncs on the clock. A buffer's time must be its frame's capture time (the driver's
CLOCK_MONOTONIC stamp on the pipeline clock), as v4l2src stamps it: between two frames of one
camera their times differ by the driver's time per frame (as v4l2-ctl's own capture gives it) for
each sequence number between them, no further off than v4l2src's; a time taken on each frame's
arrival is off by however late the machine handed it on (times paced by the driver's stamps from
an arrival are not: they are late by as much every frame, which test_usb_uvc.py's time test
shows). And each frame of one camera lies within a frame's time of one of the other's, taken at
about the same instant.
"""
import re
from pathlib import Path

import pytest

import lab
from test_vivid import capture_choice
import v4l2_reference as v4l2

FRAMES = 30
INTERVAL_NS = 1_000_000_000 // 30


@pytest.fixture(scope="module")
def two_cameras():
    lab.modprobe("vivid", "n_devs=2", "node_types=0x1,0x1")
    try:
        nodes = sorted(f"/dev/{p.parent.name}" for p in Path("/sys/class/video4linux").glob("video*/name")
                       if re.match(r"vivid-00[01]-vid-cap", p.read_text().strip()))
        assert len(nodes) == 2, f"vivid's capture nodes: {nodes}"
        for node in nodes:
            lab.wait_for(lambda node=node: Path(node).exists(), 10, node)
        yield nodes
    finally:
        lab.rmmod("vivid")


def times_by_sink(output):
    """The running times (ns) of the buffers each fakesink took, by the sink's name, in the order of
    the buffers' offsets (the driver's sequence). gst-launch prints a sink's last message as it
    notices it changed: one may be printed twice, or a later one in place of one it missed."""
    found = {}
    pattern = r"GstFakeSink:(\w+): last-message = chain.*?pts: (\d+):(\d\d):(\d\d)\.(\d{9}).*?offset: (\d+),"
    for sink, hours, minutes, seconds, nanoseconds, offset in re.findall(pattern, output):
        time = ((int(hours) * 60 + int(minutes)) * 60 + int(seconds)) * 1_000_000_000 + int(nanoseconds)
        found.setdefault(sink, {})[int(offset)] = time
    return {sink: [times[offset] for offset in sorted(times)] for sink, times in found.items()}


def times_of(pipeline):
    done = lab.run(["gst-launch-1.0", "-v", *pipeline.split()], limit=120)
    times = times_by_sink(done.stdout)
    assert sorted(times) == ["first", "second"], done.stdout[-2000:] + done.stderr[-2000:]
    return done.stdout, times


def offsets_by_sink(output):
    """The offsets (the driver's sequence numbers) of the buffers each fakesink took, ascending."""
    found = {}
    for sink, offset in re.findall(r"GstFakeSink:(\w+): last-message = chain.*?offset: (\d+),", output):
        found.setdefault(sink, set()).add(int(offset))
    return {sink: sorted(offsets) for sink, offsets in found.items()}


def farthest_off(times, offsets, seconds_per_frame):
    """How far (ns) the time between two buffers in a row strays from the driver's time per frame
    for the sequence numbers between them, at most; from the third buffer on (the first ones may
    be stamped with the pipeline's start)."""
    pairs = list(zip(zip(offsets, times), zip(offsets[1:], times[1:])))[2:]
    return max(abs((t2 - t1) - (o2 - o1) * seconds_per_frame * 1e9) for (o1, t1), (o2, t2) in pairs)


def test_the_buffers_of_two_cameras_are_on_one_time_line(two_cameras):
    first, second = two_cameras
    width, height = capture_choice(v4l2.list_formats(first), "YUYV")
    caps = f"video/x-raw,format=YUY2,width={width},height={height},framerate=30/1"
    sink = "fakesink sync=true silent=false"
    # The driver's own time per frame at this format, as v4l2-ctl captures it.
    driver = v4l2.seconds_per_frame(v4l2.capture(first, "YUYV", width, height, 30, 6))
    seconds_per_frame = sorted(driver)[len(driver) // 2]
    output, times = times_of(f"kavelosrc device={first} num-buffers={FRAMES} ! {caps} ! {sink} name=first "
                             f"v4l2src device={second} num-buffers={FRAMES} ! {caps} ! {sink} name=second")
    offsets = offsets_by_sink(output)
    # Buffers that came before the pipeline played are stamped with its start (v4l2src stamps
    # several so on a slow machine): each camera judged from its first buffer after them on.
    for name in times:
        start = next((i for i, t in enumerate(times[name]) if t != times[name][0]), 1) - 1
        times[name], offsets[name] = times[name][start:], offsets[name][start:]
    for name, own in times.items():
        assert len(own) >= FRAMES - 8, (name, own)
        assert all(a < b for a, b in zip(own, own[1:])), (name, own)
        assert len(offsets[name]) == len(own), (name, offsets[name], own)
    ours = farthest_off(times["first"], offsets["first"], seconds_per_frame)
    theirs = farthest_off(times["second"], offsets["second"], seconds_per_frame)
    # v4l2src carries the driver's stamp onto the clock reading the clock twice: some microseconds.
    assert ours <= max(2 * theirs, theirs + 500_000), (ours, theirs, times)
    # The first frames of the two may be captured before the pipeline played (stamped with its
    # start): judged from the third on. Each that lies within the other camera's span of frames (the
    # two start and stop apart) lies within a frame's time of the other camera's nearest frame, or
    # within half the gap where the other camera's timer skipped one (the emulated machine's timers
    # are late now and then); most of them lie within it, or the times are not on one line at all.
    theirs = times["second"]
    ours_judged = [time for time in times["first"][2:] if theirs[0] <= time <= theirs[-1]]
    assert len(ours_judged) >= (len(times["first"]) - 2) // 2, (times["first"], theirs)
    for time in ours_judged:
        after = next(i for i, other in enumerate(theirs) if other >= time)
        before = max(after - 1, 0)
        gap = theirs[after] - theirs[before]
        nearest = min(abs(theirs[after] - time), abs(time - theirs[before]))
        assert nearest <= max(INTERVAL_NS, gap // 2), (time, theirs)
