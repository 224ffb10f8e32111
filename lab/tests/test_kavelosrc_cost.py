"""kavelosrc against v4l2src on vivid, the same device and caps, one run each: the frames a sink
that syncs on the clock, linked straight after the caps, receives in the time it runs. The sink
(fpsdisplaysink over a fakesink) measures the rate on the machine's own clock while the buffers'
offsets, the driver's sequence numbers, tell the frames that never reached it.
"""
import re
import shlex
from dataclasses import dataclass

import lab
from test_vivid import vivid  # noqa: F401  (the module's fixture, loaded here again)

# Three seconds at 30 fps.
FRAMES = 90
CAPS = "video/x-raw,format=YUY2,width=640,height=480,framerate=30/1"
SINK = "videoconvert ! fpsdisplaysink text-overlay=false silent=false sync=true 'video-sink=fakesink silent=false'"
# How far the element's rate may fall below v4l2src's: a few per cent, for the emulated machine's
# unevenness between two runs.
RATE_MARGIN = 0.05

_AVERAGE = re.compile(r"fpsdisplaysink0: last-message = rendered: (\d+), dropped: (\d+), current: [0-9.]+, "
                      r"average: ([0-9.]+)")
_OFFSET = re.compile(r"last-message = chain .*?offset: (\d+),")


@dataclass
class SinkRun:
    rate: float      # the sink's average frames per second over the run
    offsets: list    # the sequence number of each buffer that reached the sink, in order

    @property
    def missed(self):
        """Frames the driver sent between the first and the last buffer that the sink never got."""
        return self.offsets[-1] - self.offsets[0] + 1 - len(self.offsets)


def sink_run(source):
    done = lab.run(["gst-launch-1.0", "-v", *shlex.split(f"{source} num-buffers={FRAMES} ! {CAPS} ! {SINK}")],
                   limit=90)
    averages = _AVERAGE.findall(done.stdout)
    offsets = [int(n) for n in _OFFSET.findall(done.stdout)]
    assert averages and offsets, done.stdout[-3000:] + done.stderr[-3000:]
    return SinkRun(float(averages[-1][2]), offsets)


def test_a_sink_straight_after_kavelosrc_gets_the_cameras_rate(vivid):  # noqa: F811
    theirs = sink_run(f"v4l2src device={vivid.node}")
    ours = sink_run(f"kavelosrc camera={vivid.node}")
    assert (len(ours.offsets), len(theirs.offsets)) == (FRAMES, FRAMES)
    # Frames lost on the way: no more than v4l2src loses on the same machine, one at most besides.
    assert ours.missed <= theirs.missed + 1, (ours.offsets, theirs.offsets)
    assert ours.rate >= theirs.rate * (1 - RATE_MARGIN), (ours.rate, theirs.rate)
