"""Frames as dma-buf descriptors on a real driver: vivid's capture node exports its buffers (as
v4l2-compliance's VIDIOC_EXPBUF test says), so KvGetImageFd and KvGetImageFdWithInfo hand out the
driver's own buffers. With vivid's on-screen text off its picture is the same in every frame: each
descriptor's bytes, and each frame KvGetImage copies, must equal a frame of v4l2-ctl's own capture.
"""
import hashlib
import json
import re
import sys
import textwrap
from pathlib import Path

import lab
import v4l2_reference as v4l2
from sdk_camera import YUY2_STREAM_START
from test_vivid import vivid  # noqa: F401  (the module's fixture, loaded here again)

FRAMES = 4
WIDTH, HEIGHT, FPS = 320, 180, 30  # vivid's smallest webcam size, which runs at 30 fps

PYTHON_FETCH = YUY2_STREAM_START + textwrap.dedent("""
    count, = numbers
    frame_bytes = width * height * 2

    answer["descriptors"] = []
    for n in range(count):
        if n % 2:
            result, frame = kv.KvGetImageFd(camera=camera, timeoutMs=5000)
            size, sequence = frame_bytes, None
        else:
            result, frame, info = kv.KvGetImageFdWithInfo(camera=camera, timeoutMs=5000)
            size, sequence = (info.size, info.sequence) if info else (0, None)
        entry = {"result": int(result), "size": size, "sequence": sequence}
        if frame is not None:
            with frame:
                entry["sha256"] = digest_of(frame.fileno(), size)
        answer["descriptors"].append(entry)
    answer["copies"] = []
    for _ in range(count):
        result, image, info = kv.KvGetImageWithInfo(camera=camera, timeoutMs=5000, format=chosen[0])
        data = bytes(image.tobytes()[:info.size]) if image is not None else b""
        answer["copies"].append({"result": int(result), "size": len(data),
                                 "sha256": hashlib.sha256(data).hexdigest()})
    answer["stop"] = kv.KvStopStreaming(camera=camera)
    answer["close"] = kv.KvClose(camera=camera)
    print(json.dumps(answer))
""")

# Descriptors held while the driver streams on: each one's bytes when it came and again once many
# later frames went by, and the later frames KvGetImage copied meanwhile.
PYTHON_HOLD = YUY2_STREAM_START + textwrap.dedent("""
    held_count, later_count = numbers

    held = []
    answer["held"] = []
    for _ in range(held_count):
        result, frame, info = kv.KvGetImageFdWithInfo(camera=camera, timeoutMs=5000)
        entry = {"result": int(result)}
        if frame is not None:
            held.append((frame, info.size))
            entry.update(sequence=info.sequence, sha256=digest_of(frame.fileno(), info.size))
        answer["held"].append(entry)
    answer["later"] = []
    for _ in range(later_count):
        result, image, info = kv.KvGetImageWithInfo(camera=camera, timeoutMs=5000, format=chosen[0])
        entry = {"result": int(result)}
        if image is not None:
            entry.update(sequence=info.sequence, sha256=hashlib.sha256(bytes(image.tobytes()[:info.size])).hexdigest())
        answer["later"].append(entry)
    answer["again"] = [digest_of(frame.fileno(), size) for frame, size in held]
    for frame, _ in held:
        frame.close()
    answer["stop"] = kv.KvStopStreaming(camera=camera)
    answer["close"] = kv.KvClose(camera=camera)
    print(json.dumps(answer))
""")

_EXPBUF = re.compile(r"test VIDIOC_EXPBUF: (OK(?: \(Not Supported\))?|FAIL)")


def driver_exports(node):
    """Whether the node exports its buffers, as v4l2-compliance's own VIDIOC_EXPBUF test finds."""
    done = lab.run(["v4l2-compliance", "-d", node], limit=180, check=False)
    # One test per I/O mode it tries: every one must have exported.
    found = _EXPBUF.findall(done.stdout + done.stderr)
    assert found, f"v4l2-compliance ran no VIDIOC_EXPBUF test:\n{done.stdout}{done.stderr}"
    return all(answer == "OK" for answer in found)


def set_osd_text(node, mode):
    # vivid's "OSD Text Mode" menu: 0 All (its default: times and counters change every frame), 2 None.
    lab.run(["v4l2-ctl", "-d", node, f"--set-ctrl=osd_text_mode={mode}"], limit=30)


def drivers_frames(node, count):
    """The sha256 of each frame of v4l2-ctl's own mmap capture, and the driver's image size."""
    lab.run(["v4l2-ctl", "-d", node, f"--set-fmt-video=width={WIDTH},height={HEIGHT},pixelformat=YUYV",
             f"--set-parm={FPS}", "--stream-mmap", f"--stream-count={count}", "--stream-to=reference.raw"],
            limit=60)
    size = v4l2.format_in_force(node)["size_image"]
    data = Path("reference.raw").read_bytes()
    assert len(data) == size * count, f"v4l2-ctl wrote {len(data)} bytes for {count} frames of {size}"
    return [hashlib.sha256(data[i * size:(i + 1) * size]).hexdigest() for i in range(count)], size


def test_descriptors_hold_the_drivers_frames(vivid, workdir):  # noqa: F811
    node = vivid.node
    # v4l2-compliance first: it tries every control, and the text goes off after it.
    assert driver_exports(node), "vivid's capture node exports no buffers: nothing to hand out"
    set_osd_text(node, 2)
    try:
        reference, size = drivers_frames(node, 3)
        assert len(set(reference)) == 1, "vivid's frames differ with its text off: no reference picture"
        Path("fetch.py").write_text(PYTHON_FETCH)
        done = lab.run([sys.executable, "fetch.py", node, WIDTH, HEIGHT, FPS, FRAMES], limit=120)
    finally:
        set_osd_text(node, 0)
    answer = json.loads(done.stdout.splitlines()[-1])
    assert (answer["open"], answer["set"], answer["start"], answer["stop"], answer["close"]) == (0,) * 5, answer

    descriptors = answer["descriptors"]
    assert [d["result"] for d in descriptors] == [0] * FRAMES, descriptors
    assert [d["size"] for d in descriptors] == [size] * FRAMES, descriptors
    assert [d["sha256"] for d in descriptors] == reference[:1] * FRAMES, descriptors
    sequences = [d["sequence"] for d in descriptors if d["sequence"] is not None]
    assert sequences == sorted(set(sequences)), descriptors

    copies = answer["copies"]
    assert [c["result"] for c in copies] == [0] * FRAMES, copies
    assert [(c["size"], c["sha256"]) for c in copies] == [(size, reference[0])] * FRAMES, copies


HELD, LATER = 4, 24  # later frames: the driver's buffers go round several times


def test_a_held_descriptors_frame_is_not_filled_again_while_the_driver_streams_on(vivid, workdir):  # noqa: F811
    node = vivid.node
    assert driver_exports(node), "vivid's capture node exports no buffers: nothing to hand out"
    # vivid's text on (its default): the time and the frame's number make every frame differ.
    set_osd_text(node, 0)
    Path("hold.py").write_text(PYTHON_HOLD)
    done = lab.run([sys.executable, "hold.py", node, WIDTH, HEIGHT, FPS, HELD, LATER], limit=120)
    answer = json.loads(done.stdout.splitlines()[-1])
    assert (answer["open"], answer["set"], answer["start"], answer["stop"], answer["close"]) == (0,) * 5, answer

    held, later = answer["held"], answer["later"]
    assert [h["result"] for h in held] == [0] * HELD, held
    assert [c["result"] for c in later] == [0] * LATER, later
    sequences = [h["sequence"] for h in held] + [c["sequence"] for c in later]
    assert sequences == sorted(set(sequences)), sequences
    first = [h["sha256"] for h in held]
    assert len(set(first)) == HELD, "vivid's frames do not differ: the test sees nothing"
    assert len({c["sha256"] for c in later}) == LATER, later
    # Each descriptor still shows the frame it came with, and none shows a later one.
    assert answer["again"] == first
    assert not set(first) & {c["sha256"] for c in later}
