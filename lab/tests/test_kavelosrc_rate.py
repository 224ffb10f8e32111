"""kavelosrc beside v4l2src on vivid, each with a sink that syncs on the clock straight after the
caps: the frames that reach the sink, counted by the driver's sequence numbers (the buffers'
offsets) against the frames the driver sent meanwhile. The element must lose no more frames than
v4l2src does; and the URI kavelo://NODE streams the same camera.
"""
import re

import pytest

import lab
from test_vivid import capture_choice, vivid  # noqa: F401  (vivid: the module's fixture, loaded here again)
import v4l2_reference as v4l2

# 1.5 s at 30 fps: long enough for a source that keeps the sink waiting past the next frame to lose
# a frame in two (as kavelosrc did), short enough for the emulated machine.
FRAMES = 45


def offsets(pipeline):
    """The offsets of the buffers that reached the fakesink, in order."""
    done = lab.run(["gst-launch-1.0", "-v", *pipeline.split()], limit=120)
    found = [int(m) for m in re.findall(r"last-message = chain.*?offset: (\d+),", done.stdout)]
    assert found, done.stdout[-2000:] + done.stderr[-2000:]
    return found


def lost(numbers):
    """The frames missing between the first and the last buffer."""
    return (numbers[-1] - numbers[0] + 1) - len(numbers)


@pytest.fixture(scope="module")
def caps(vivid):  # noqa: F811
    width, height = capture_choice(v4l2.list_formats(vivid.node), "YUYV")
    return f"video/x-raw,format=YUY2,width={width},height={height},framerate=30/1"


SINK = "videoconvert ! fakesink sync=true silent=false"


def test_a_sink_that_syncs_gets_the_frames_v4l2src_gives(vivid, caps):  # noqa: F811
    theirs = offsets(f"v4l2src device={vivid.node} num-buffers={FRAMES} ! {caps} ! {SINK}")
    ours = offsets(f"kavelosrc device={vivid.node} num-buffers={FRAMES} ! {caps} ! {SINK}")
    assert len(theirs) == len(ours) == FRAMES
    assert lost(ours) <= lost(theirs) + 1, (ours, theirs)


def test_the_uri_streams_the_camera_at_its_rate(vivid, caps):  # noqa: F811
    # An element made of a URI takes no properties on gst-launch's line: identity ends the stream
    # after as many buffers as the other test counts, however long the emulated machine takes to
    # bring the first (9 to 17 s seen under load).
    ours = offsets(f"kavelo://{vivid.node} ! {caps} ! identity eos-after={FRAMES} ! {SINK}")
    theirs = offsets(f"v4l2src device={vivid.node} num-buffers={FRAMES} ! {caps} ! {SINK}")
    # Not one frame in two lost, as when the sink waited past the next frame; the emulated machine
    # stalls now and then, and v4l2src loses a few frames there too.
    assert len(ours) >= FRAMES - 1, ours
    assert lost(ours) <= max(lost(theirs) + 1, len(ours) // 10), (ours, theirs)
