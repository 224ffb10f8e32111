"""How much a 30-frame run asks of the driver: the ioctls strace counts for `kavelo capture` and for
kavelosrc, each against GStreamer's v4l2src streaming the same frames of the same vivid node in the
same run. vivid lists some eighty pixel formats, each with its sizes and intervals: a program that
walks them more often than it must asks thousands of questions more.

kavelo streams through an inner v4l2src, which walks the pixel formats GStreamer knows as v4l2src
does on its own; the library may add a few questions of its own (its one look at the node, its
controls), not a second walk. kavelosrc offers caps of every format the camera lists, and so walks
the node's formats once itself: at most what `v4l2-ctl --list-formats-ext` asks to list them.
"""
import re

import pytest

import lab
from test_vivid import vivid  # noqa: F401  (vivid: the module's fixture, loaded here again)

FRAMES = 30
# The emulated machine runs a traced GStreamer start-up in about half a minute; a loaded one takes
# longer.
LIMIT = 240
# Within half as many questions again as v4l2src asks on its own.
RATIO = 1.5


def ioctls(args, workdir, name):
    """The ioctls strace counts for the program's run, all of its threads together."""
    summary = workdir / f"{name}.strace"
    done = lab.run(["strace", "-f", "-c", "-qq", "--seccomp-bpf", "-e", "trace=ioctl", "-o", summary, *args],
                   limit=LIMIT, check=False)
    assert done.returncode == 0, f"{name} ended with status {done.returncode}:\n{done.stderr[-3000:]}"
    found = re.search(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)(?:\s+\d+)?\s+ioctl$", summary.read_text(), re.MULTILINE)
    assert found, summary.read_text()
    return int(found.group(1))


@pytest.fixture(scope="module")
def v4l2src(vivid, tmp_path_factory):  # noqa: F811
    """What v4l2src asks to stream the frames into a fakesink."""
    return ioctls(["gst-launch-1.0", "-q", "v4l2src", f"device={vivid.node}", f"num-buffers={FRAMES}", "!",
                   "fakesink"], tmp_path_factory.mktemp("v4l2src"), "v4l2src")


def test_kavelo_capture_asks_little_more_than_v4l2src(vivid, v4l2src, workdir):  # noqa: F811
    ours = ioctls([lab.KAVELO, "capture", "-c", vivid.node, "-n", FRAMES, "-o", "/dev/null"], workdir, "kavelo")
    assert ours <= RATIO * v4l2src, f"kavelo capture: {ours} ioctls, v4l2src: {v4l2src}"


def test_kavelosrc_walks_the_formats_once_beside_v4l2src(vivid, v4l2src, workdir):  # noqa: F811
    walk = ioctls(["v4l2-ctl", "-d", vivid.node, "--list-formats-ext"], workdir, "v4l2-ctl")
    ours = ioctls(["gst-launch-1.0", "-q", "kavelosrc", f"device={vivid.node}", f"num-buffers={FRAMES}", "!",
                   "fakesink"], workdir, "kavelosrc")
    assert ours <= RATIO * v4l2src + walk, f"kavelosrc: {ours} ioctls, v4l2src: {v4l2src}, v4l2-ctl's walk: {walk}"
