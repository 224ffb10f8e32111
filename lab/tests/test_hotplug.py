"""Cameras that really come and go: vivid's platform device unbound from its driver and bound again
through sysfs, and its module removed and loaded again, with systemd-udevd announcing it. The SDK's
device events (Python), `kavelo monitor` and `kavelo capture --reconnect` are compared with what
udev itself announces (`udevadm monitor --udev --property`): the same node, each step once, in order.
"""
import json
import queue
import re
import subprocess
import time
from pathlib import Path

import pytest

import lab
import media_reference
from hotplug_streams import KaveloMonitor, UdevEvents

# One vivid instance with a video capture node only.
VIVID_OPTIONS = ("n_devs=1", "node_types=0x1")
DRIVER = Path("/sys/bus/platform/drivers/vivid")
# After the last event, how long nothing more may come (each step is announced once).
QUIET_SECONDS = 1.0


class Vivid:
    """The vivid instance of this module: its platform device, its capture node as udev names it."""

    def __init__(self):
        names = [p.name for p in DRIVER.iterdir() if re.fullmatch(r"vivid\.\d+", p.name)]
        assert len(names) == 1, f"vivid's platform devices: {names}"
        self.device = names[0]
        self.devpath = f"/devices/platform/{self.device}"

    def bound(self):
        return (DRIVER / self.device).exists()

    def loaded(self):
        return Path("/sys/module/vivid").exists()

    def node(self):
        """The capture node udev's database holds for the device's video4linux child."""
        children = sorted(Path("/sys" + self.devpath, "video4linux").glob("video*"))
        assert len(children) == 1, f"video4linux below {self.devpath}: {children}"
        info = lab.run(["udevadm", "info", "--query=property", f"--path={children[0]}"]).stdout
        return dict(line.split("=", 1) for line in info.splitlines() if "=" in line)

    def unbind(self):
        (DRIVER / "unbind").write_text(self.device)

    def bind(self):
        (DRIVER / "bind").write_text(self.device)

    def unload(self):
        lab.run(["modprobe", "-r", "vivid"], limit=60)

    def load(self):
        lab.run(["modprobe", "vivid", *VIVID_OPTIONS], limit=60)

    def restore(self):
        """Loaded and bound again, whatever a failed test left."""
        if not self.loaded():
            self.load()
        elif not self.bound():
            self.bind()
        lab.settle()


@pytest.fixture(scope="module")
def vivid():
    # Options shape the devices: a vivid another module left loaded is loaded again with ours.
    if Path("/sys/module/vivid").exists():
        lab.rmmod("vivid")
    lab.modprobe("vivid", *VIVID_OPTIONS)
    device = Vivid()
    try:
        yield device
    finally:
        lab.rmmod("vivid")


@pytest.fixture
def present(vivid):
    """vivid loaded, bound and settled before the test and after it."""
    vivid.restore()
    yield vivid
    vivid.restore()


# How the device goes and comes back.
WAYS = [
    pytest.param(Vivid.unbind, Vivid.bind, id="unbind-bind"),
    pytest.param(Vivid.unload, Vivid.load, id="module-reload"),
]


def go_and_come(vivid, udev, go, come):
    """Drives the device away and back; udev's removal and addition of its capture node."""
    seen = len(udev.events())
    go(vivid)
    removal = udev.wait_for_event("remove", vivid.devpath + "/video4linux/", after=seen)
    come(vivid)
    arrival = udev.wait_for_event("add", vivid.devpath + "/video4linux/", after=seen)
    assert int(removal["SEQNUM"]) < int(arrival["SEQNUM"])
    return removal, arrival


def wait_for_events(heard, count, limit=30):
    """The library's events, once `count` came (at most `limit` s) and QUIET_SECONDS passed without more."""
    events = []
    deadline = time.monotonic() + limit
    while len(events) < count and time.monotonic() < deadline:
        try:
            events.append(heard.get(timeout=0.5))
        except queue.Empty:
            pass
    time.sleep(QUIET_SECONDS)
    while not heard.empty():
        events.append(heard.get())
    return events


def listed_camera_nodes(sdk):
    count, devices = sdk.KvListDevices()
    assert count == len(devices)
    return [d.node for d in devices if d.kind == sdk.KvDeviceKind.Camera]


@pytest.mark.parametrize("go,come", WAYS)
def test_library_events_say_each_step_once_with_the_node_udev_gives(present, go, come):
    import pykavelosdk as sdk
    heard = queue.Queue()
    before = present.node()
    with UdevEvents() as udev:
        listener = sdk.KvAddDeviceEventListener(heard.put)
        assert listener >= 1
        try:
            removal, arrival = go_and_come(present, udev, go, come)
            events = wait_for_events(heard, 2)
        finally:
            assert sdk.KvRemoveDeviceEventListener(listener) == 0
    described = [(e.kind, e.device.kind, e.device.node, e.device.productName) for e in events]
    assert described == [
        (sdk.KvDeviceEventKind.Removed, sdk.KvDeviceKind.Camera, removal["DEVNAME"], removal["ID_V4L_PRODUCT"]),
        (sdk.KvDeviceEventKind.Added, sdk.KvDeviceKind.Camera, arrival["DEVNAME"], arrival["ID_V4L_PRODUCT"]),
    ]
    assert removal["DEVNAME"] == before["DEVNAME"]
    # The list after it holds the camera where udev's database has it.
    assert present.node()["DEVNAME"] in listed_camera_nodes(sdk)


@pytest.mark.parametrize("go,come", WAYS)
def test_a_camera_that_went_while_no_one_listened_is_unlisted_and_announced_back(present, go, come):
    """A program that lists cameras, lets the camera go unheard, then listens while it comes back."""
    import pykavelosdk as sdk
    before = present.node()
    assert before["DEVNAME"] in listed_camera_nodes(sdk)
    heard = queue.Queue()
    with UdevEvents() as udev:
        seen = len(udev.events())
        go(present)
        removal = udev.wait_for_event("remove", present.devpath + "/video4linux/", after=seen)
        assert removal["DEVNAME"] not in listed_camera_nodes(sdk)
        listener = sdk.KvAddDeviceEventListener(heard.put)
        assert listener >= 1
        try:
            come(present)
            arrival = udev.wait_for_event("add", present.devpath + "/video4linux/", after=seen)
            events = wait_for_events(heard, 1)
        finally:
            assert sdk.KvRemoveDeviceEventListener(listener) == 0
    assert [(e.kind, e.device.kind, e.device.node, e.device.productName) for e in events] == [
        (sdk.KvDeviceEventKind.Added, sdk.KvDeviceKind.Camera, arrival["DEVNAME"], arrival["ID_V4L_PRODUCT"]),
    ]
    assert present.node()["DEVNAME"] in listed_camera_nodes(sdk)


@pytest.mark.parametrize("go,come", WAYS)
def test_kavelo_monitor_prints_the_removal_and_the_return_once_each(present, go, come):
    listed = lab.kavelo_json("list")
    present_count = len(listed["cameras"]) + len(listed["waiting_as_bridges"])
    node = present.node()
    with UdevEvents() as udev, KaveloMonitor() as monitor:
        first = monitor.wait_for_events(present_count, "the --list lines")
        # A line for each capture node the kernel has (v4l2-ctl's Device Caps).
        assert sorted(e["node"] for e in first if e["kind"] == "camera") == capture_nodes()
        assert node["DEVNAME"] in [e["node"] for e in first]
        removal, arrival = go_and_come(present, udev, go, come)
        monitor.wait_for_events(present_count + 2, "the removal and the return")
        time.sleep(QUIET_SECONDS)
        heard = monitor.events()[present_count:]
    assert [(e["event"], e["kind"], e["node"], e["name"]) for e in heard] == [
        ("removed", "camera", removal["DEVNAME"], removal["ID_V4L_PRODUCT"]),
        ("added", "camera", arrival["DEVNAME"], arrival["ID_V4L_PRODUCT"]),
    ]
    # A platform camera: no serial number, no USB port.
    assert all(e["serial_number"] is None and e["usb_location"] is None for e in heard)


def capture_nodes():
    """The video nodes v4l2-ctl lists whose device capabilities include video capture, sorted."""
    return sorted(node for node in media_reference.list_devices()
                  if node.startswith("/dev/video") and "Video Capture" in media_reference.device_caps(node))


def small_fast_yuyv(node):
    """The smallest YUYV size v4l2-ctl lists for `node`, at its fastest rate up to 60 frames a second."""
    listing = lab.run(["v4l2-ctl", "-d", node, "--list-formats-ext"]).stdout
    sizes, current, in_yuyv = {}, None, False
    for line in listing.splitlines():
        if re.search(r"\[\d+\]: '", line):
            in_yuyv = "'YUYV'" in line
        elif in_yuyv and (size := re.search(r"Size: Discrete (\d+)x(\d+)", line)):
            current = (int(size.group(1)), int(size.group(2)))
            sizes[current] = []
        elif in_yuyv and current and (rate := re.search(r"\(([\d.]+) fps\)", line)):
            sizes[current].append(float(rate.group(1)))
    assert sizes, f"no YUYV size on {node}:\n{listing}"
    width, height = min(sizes, key=lambda s: s[0] * s[1])
    fps = max(r for r in sizes[(width, height)] if r <= 60 and r == int(r))
    return width, height, int(fps)


def frame_lines(path):
    return [json.loads(line) for line in Path(path).read_text().splitlines()] if Path(path).exists() else []


# The module cannot be removed while a capture holds the node open: only unbind and bind.
def test_capture_reconnect_outlives_an_unbind_and_bind(present, workdir):
    node = present.node()["DEVNAME"]
    width, height, fps = small_fast_yuyv(node)
    count = 2 * fps  # about two seconds of frames, the gap apart
    with UdevEvents() as udev:
        capture = subprocess.Popen(
            [str(lab.KAVELO), "capture", "-c", node, "--format", f"YUY2:{width}x{height}@{fps}", "-n", str(count),
             "--reconnect=20", "-o", "f-#.raw", "--metadata", "frames.jsonl", "--json"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            lab.wait_for(lambda: len(frame_lines("frames.jsonl")) >= 3 or capture.poll() is not None, 30,
                         "the capture's first frames")
            assert capture.poll() is None, capture.communicate()
            removal, arrival = go_and_come(present, udev, Vivid.unbind, Vivid.bind)
            out, err = capture.communicate(timeout=60)
        finally:
            if capture.poll() is None:
                capture.kill()
                capture.communicate()
    assert capture.returncode == 0, (err, removal, arrival)
    assert removal["DEVNAME"] == node
    assert f"({node}) went: waiting up to 20 s for it (--reconnect)" in err
    assert f"is back as 0 {arrival['ID_V4L_PRODUCT']} ({arrival['DEVNAME']}): the capture goes on" in err

    summary = json.loads(out)
    assert (summary["format"]["width"], summary["format"]["height"], summary["format"]["frame_rate"]) == \
        (width, height, fps)
    assert summary["frames"] == count
    assert [r["device_node"] for r in summary["reconnections"]] == [arrival["DEVNAME"]]
    assert 3 <= summary["reconnections"][0]["after_frames"] < count

    # Every frame in a file of its own, numbered on across the gap, of the size the driver gives.
    records = frame_lines("frames.jsonl")
    gaps = [r for r in records if r.get("event") == "reconnected"]
    frames = [r for r in records if "event" not in r]
    assert [g["device_node"] for g in gaps] == [arrival["DEVNAME"]]
    assert len(frames) == count
    sequences = [f["sequence"] for f in frames]
    assert sequences == sorted(set(sequences))
    assert sorted(summary["files"]) == sorted(f["file"] for f in frames)
    size_image = int(re.search(r"Size Image\s*:\s*(\d+)",
                               lab.run(["v4l2-ctl", "-d", arrival["DEVNAME"], "--get-fmt-video"]).stdout).group(1))
    assert {(workdir / name).stat().st_size for name in summary["files"]} == {size_image}
