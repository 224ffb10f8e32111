"""The maker's USB camera on Linux's own uvcvideo.

The build's kavelo-uvc-usbip serves a UVC camera to vhci_hcd, the kernel's USB/IP host controller:
the USB core enumerates it at high speed, udev announces it and uvcvideo drives it, streaming over
a bulk endpoint. Its extension unit, the MCU behind the unit's I2C tunnel and the AP1302 behind the
MCU are the device models of the simulated tests, so the SDK reaches the models through the real
UVCIOC_CTRL_QUERY path. What the SDK says is compared with what lsusb, udevadm, sysfs and v4l2-ctl
say of the same device, and what the camera received with its own journal.
"""
import json
import os
import re
import select
import signal
import statistics
import subprocess
import textwrap
from fractions import Fraction
from pathlib import Path

import pytest

import lab
import sdk_camera
import v4l2_reference as v4l2
from hotplug_streams import KaveloMonitor, UdevEvents

MODULES = ("vhci-hcd", "uvcvideo")
PRODUCT = "DRO Lab Simulated"
SERIAL = "LAB0001"
# Enumeration and uvcvideo's probe under software emulation: seconds; generous for a loaded host.
ATTACH_LIMIT = 60
FRAMES = 3
# The kernel's USB speeds as sysfs gives them (Mbit/s), by kavelo's names.
SPEED_OF_MBITS = {"1.5": "low", "12": "full", "480": "high", "5000": "super", "10000": "super_plus",
                  "20000": "super_plus"}


def loaded(module):
    return Path("/sys/module", module.replace("-", "_")).exists()


@pytest.fixture(scope="module", autouse=True)
def usb_stack():
    before = [module for module in MODULES if loaded(module)]
    for module in MODULES:
        lab.modprobe(module)
    yield
    for module in reversed(MODULES):
        if module not in before:
            lab.rmmod(module)


@pytest.fixture(scope="module")
def settings(tmp_path_factory):
    """The settings folder that names the camera a DRO (as an installed SDK's settings do), with
    the exposure ranges of its sensor, for every kavelo of this module."""
    folder = tmp_path_factory.mktemp("kvconfig")
    (folder / "KvConfig.conf").write_text(f"[DRO]\nproducts = {PRODUCT}\n")
    (folder / "KvExposure.yaml").write_text(
        "DRO:\n  sensors:\n    Simulated:\n      formats:\n        UYVY:\n          ranges:\n"
        "            - {width: 640, height: 480, min: 10, max: 33333}\n")
    before = os.environ.get("KAVELOSDK_CONFIG_PATH")
    os.environ["KAVELOSDK_CONFIG_PATH"] = str(folder)
    yield folder
    if before is None:
        del os.environ["KAVELOSDK_CONFIG_PATH"]
    else:
        os.environ["KAVELOSDK_CONFIG_PATH"] = before


def video_nodes_of(usb_device):
    """The capture nodes uvcvideo made for the USB device at the sysfs path."""
    nodes = []
    for name in sorted(Path("/sys/class/video4linux").glob("video*")):
        device = (name / "device").resolve()
        if device.parent == usb_device and (name / "index").read_text().strip() == "0":
            nodes.append(f"/dev/{name.name}")
    return nodes


class Camera:
    """kavelo-uvc-usbip serving the camera until stop(): the USB device, its capture node."""

    def __init__(self, journal):
        self.journal = journal
        self.trace = Path(journal).with_name("trace.log")
        # The board MCU's flash, as the camera leaves it when it is unplugged.
        self.flash = Path(journal).with_name("flash.bin")
        self.process = subprocess.Popen(
            [lab.BUILD / "lab" / "usbip" / "kavelo-uvc-usbip", "--product", PRODUCT, "--serial", SERIAL,
             "--journal", journal, "--trace", self.trace, "--flash", self.flash],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.report = None
        self.log = ""
        try:
            self.port = self.attached_port()
            self.usb = lab.wait_for(self.usb_device, ATTACH_LIMIT, "the camera on vhci_hcd's port")
            self.node = lab.wait_for(lambda: self.capture_node(), ATTACH_LIMIT, "uvcvideo's capture node")
            lab.settle()
        except BaseException:
            self.stop()
            raise

    def attached_port(self):
        ready, _, _ = select.select([self.process.stdout], [], [], ATTACH_LIMIT)
        line = self.process.stdout.readline() if ready else ""
        match = re.fullmatch(r"attached (\d+)\n", line)
        assert match, f"kavelo-uvc-usbip did not attach: {line!r} {self.process.stderr.read() if not ready else ''}"
        return int(match.group(1))

    def usb_device(self):
        """The sysfs folder of the USB device on the port: the one under vhci_hcd with our serial."""
        for serial in Path("/sys/devices/platform/vhci_hcd.0").glob("usb*/*/serial"):
            if serial.read_text().strip() == SERIAL:
                return serial.parent
        return None

    def capture_node(self):
        nodes = [node for node in video_nodes_of(self.usb) if Path(node).exists()]
        return nodes[0] if len(nodes) == 1 else None

    def requests(self):
        """The extension-unit requests the camera answered so far, oldest first."""
        return [json.loads(line) for line in Path(self.journal).read_text().splitlines()]

    def trace_tail(self, lines=60):
        """The last commands and answers the camera traced: what a failure shows."""
        return "\n".join(self.trace.read_text().splitlines()[-lines:]) if self.trace.exists() else ""

    def stop(self):
        """Unplugs the camera (the program detaches its port and ends); its report."""
        if self.report is None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
            try:
                out, self.log = self.process.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                out, self.log = self.process.communicate()
                raise AssertionError(f"kavelo-uvc-usbip did not end; it said:\n{self.log}")
            lines = out.strip().splitlines()
            assert lines, f"kavelo-uvc-usbip printed no report (status {self.process.returncode}):\n{self.log}"
            self.report = json.loads(lines[-1])
            lab.settle()
        return self.report


class Rig:
    """The camera of this module, plugged in once and again by the unplugging test."""

    def __init__(self, journal):
        self.journal = journal
        self.camera = Camera(journal)

    def replug(self):
        """Unplugs the camera and plugs in a new one with the same identity; the first one's report."""
        report = self.camera.stop()
        self.camera = Camera(self.journal)
        return report


@pytest.fixture(scope="module")
def rig(settings, tmp_path_factory):
    served = Rig(tmp_path_factory.mktemp("usbip") / "journal.jsonl")
    yield served
    report = served.camera.stop()
    assert report["stopped"], \
        f"the kernel let go of the camera before the end: {report}\n{served.camera.log}\n{served.camera.trace_tail()}"


@pytest.fixture
def camera(rig):
    return rig.camera


def lsusb_listing(camera):
    """lsusb -v of the camera's bus and device number."""
    bus = int((camera.usb / "busnum").read_text())
    device = int((camera.usb / "devnum").read_text())
    return lab.run(["lsusb", "-v", "-s", f"{bus}:{device}"], limit=30, check=False).stdout


def lsusb_field(listing, key):
    match = re.search(rf"^\s*{key}\s+(\S+)(?:\s+(.*))?$", listing, re.MULTILINE)
    assert match, f"lsusb -v shows no {key}:\n{listing}"
    return match.group(1), (match.group(2) or "").strip()


def udev_property(camera, name):
    text = lab.run(["udevadm", "info", "-q", "property", "-p", str(camera.usb)], limit=20).stdout
    match = re.search(rf"^{name}=(.*)$", text, re.MULTILINE)
    return match.group(1) if match else None


def kavelo_camera(camera):
    cameras = [c for c in lab.kavelo_json("list")["cameras"] if c["device_node"] == camera.node]
    assert len(cameras) == 1, f"kavelo list shows {camera.node} {len(cameras)} times"
    return cameras[0]


def test_kavelo_lists_the_camera_as_the_kernel_enumerated_it(camera):
    listed = kavelo_camera(camera)
    listing = lsusb_listing(camera)
    vendor = int(lsusb_field(listing, "idVendor")[0], 16)
    product = int(lsusb_field(listing, "idProduct")[0], 16)
    assert listed["interface"] == "usb"
    # uvcvideo names the node after the product string (its card, cut to V4L2's 31 characters).
    assert listed["name"] == v4l2.card(camera.node)
    assert listed["name"].startswith(lsusb_field(listing, "iProduct")[1])
    assert (listed["vendor_id"], listed["product_id"]) == (vendor, product), listed
    assert listed["serial_number"] == lsusb_field(listing, "iSerial")[1] == udev_property(camera, "ID_SERIAL_SHORT")
    # The settings name the camera a DRO: the maker's camera, not a generic one.
    assert listed["maker_camera"] is True and listed["product_type"] != "generic", listed
    # The speed the kernel negotiated (sysfs in Mbit/s), and the device's own sysfs folder.
    assert listed["usb_speed"] == SPEED_OF_MBITS[(camera.usb / "speed").read_text().strip()], listed
    assert listed["usb_location"] == str(camera.usb), listed


def test_kavelo_info_reads_the_bridge_and_board_through_the_extension_unit(camera):
    start = len(camera.requests())
    info = lab.kavelo_json("info", "-c", camera.node)
    answered = camera.requests()[start:]
    # The bridge's firmware version is what the camera answered to selector 1's GET_CUR.
    versions = [r["data"] for r in answered if (r["selector"], r["query"], r["error"]) == (1, 0x81, 0)]
    assert versions, f"kavelo info asked the bridge no version: {answered}"
    assert info["info"]["usb_firmware_version"] == ".".join(f"{b:02d}" for b in bytes.fromhex(versions[-1]))
    assert all(r["error"] == 0 for r in answered), [r for r in answered if r["error"]]
    # The hardware ID names the IDs lsusb reads from the device descriptor.
    listing = lsusb_listing(camera)
    assert info["info"]["hardware_id"] == \
        f"vid_{lsusb_field(listing, 'idVendor')[0][2:]}&pid_{lsusb_field(listing, 'idProduct')[0][2:]}"


@pytest.fixture(scope="module")
def driver_formats(rig):
    return v4l2.list_formats(rig.camera.node)


def test_formats_and_intervals_equal_the_drivers(camera, driver_formats):
    formats = lab.kavelo_json("formats", "-c", camera.node)["formats"]
    known = [(v4l2.SDK_FORMAT_OF_FOURCC[e.fourcc], e.width, e.height, e.whole_fps, (e.seconds, e.fps))
             for e in driver_formats]
    listed = [(f["fourcc"], f["width"], f["height"], f["frame_rate"],
               v4l2.interval_text(f["interval"]) if f["interval"] else None) for f in formats]
    assert listed == known
    # Both formats of the camera, with more than one size and interval each: a cut list shows.
    assert {e.fourcc for e in driver_formats} == {"YUYV", "MJPG"}
    assert len(driver_formats) > len({(e.fourcc, e.width, e.height) for e in driver_formats}) > 2


def reference_frames(node, fourcc, width, height, count, path):
    """v4l2-ctl's own capture (mmap) of `count` frames into `path`: each frame's bytes."""
    done = lab.run(["v4l2-ctl", "-d", node, f"--set-fmt-video=width={width},height={height},pixelformat={fourcc}",
                    "--set-parm=30", "--stream-mmap", f"--stream-count={count}", f"--stream-to={path}",
                    "--verbose"], limit=90)
    sizes = [int(n) for n in re.findall(r"bytesused: (\d+)", done.stdout + done.stderr)]
    data = Path(path).read_bytes()
    assert len(sizes) == count and sum(sizes) == len(data), (sizes, len(data))
    frames, at = [], 0
    for size in sizes:
        frames.append(data[at:at + size])
        at += size
    return frames


@pytest.mark.parametrize("name,fourcc", [("YUY2", "YUYV"), ("MJPG", "MJPG")])
def test_frames_are_the_bytes_v4l2_ctl_receives(camera, driver_formats, workdir, name, fourcc):
    width, height = min(((e.width, e.height) for e in driver_formats if e.fourcc == fourcc and e.fps == "30.000"),
                        key=lambda size: size[0] * size[1])
    reference = reference_frames(camera.node, fourcc, width, height, FRAMES, workdir / "reference.raw")
    summary = lab.kavelo_json("capture", "-c", camera.node, "--format", f"{name}:{width}x{height}@30",
                              "-n", FRAMES, "-o", "frame-#.raw", "--metadata", "frames.jsonl")
    lines = [json.loads(line) for line in Path("frames.jsonl").read_text().splitlines()]
    assert summary["frames"] == len(lines) == FRAMES
    captured = [Path(line["file"]).read_bytes() for line in lines]
    assert [len(frame) for frame in captured] == [line["bytes"] for line in lines]
    assert captured == reference
    if fourcc == "YUYV":
        assert {len(frame) for frame in reference} == {width * height * 2}
    else:
        assert all(frame[:2] == b"\xff\xd8" and frame[-2:] == b"\xff\xd9" for frame in reference)


def tunnel_writes(requests, address):
    """The I2C writes the camera's tunnel (selector 6) received for the chip at `address`."""
    return [r for r in requests if (r["selector"], r["query"], r["error"]) == (6, 0x01, 0)
            and bytes.fromhex(r["data"])[0] == address << 1]


def registers_written(requests, address):
    """What the tunnel's write messages stored in the chip at `address` (a 16-bit register pointer
    and the data after it, as the tunnel's payload carries them: address byte, register length 2,
    register, data length, data), by register: the last bytes each register was given."""
    stored = {}
    for request in tunnel_writes(requests, address):
        payload = bytes.fromhex(request["data"])
        assert payload[1] == 2, f"a write to the MCU with a {payload[1]}-byte register address: {payload.hex()}"
        register = int.from_bytes(payload[2:4], "big")
        length = int.from_bytes(payload[4:6], "big")
        for at, byte in enumerate(payload[6:6 + length]):
            stored[register + at] = byte
    return stored


def fixed_point(fraction_bits, offset=0):
    """The MCU's fixed-point word of a value given in tenths: the value plus the offset, its whole
    part above `fraction_bits` bits of its fraction."""
    def word(tenths):
        value = tenths / 10 + offset
        whole = int(value)
        return whole << fraction_bits | int((value - whole) * (1 << fraction_bits))
    return word


def table(*words):
    return lambda index: words[index]


# The DRO board MCU's registers behind each of the maker's controls, as its firmware reads them:
# the register of the 16-bit big-endian word (two for a 32-bit value, the upper word first) and
# the word a value (as kavelo gives it: tenths for the fractional ones) is stored as.
DRO_REGISTERS = {
    "Brightness": (0x313E, fixed_point(12, 1)),
    "Contrast": (0x3144, fixed_point(12, 5)),
    "Saturation": (0x314A, fixed_point(12)),
    "Gamma": (0x3150, fixed_point(12)),
    "Sharpness": (0x315C, fixed_point(12, 2)),
    "Backlight": (0x3130, fixed_point(8, 15)),
    "Noise": (0x3156, fixed_point(12, 2)),
    "White_Balance_Mode": (0x3136, table(0x0007, 0x000F)),
    "White_Balance_Temperature": (0x3138, int),
    "JPEG_Quality": (0x3180, int),
    "Exposure_Mode": (0x3116, table(0x0000, 0x000C, 0x0009)),
    "Exposure_Time": ((0x3118, 0x311A), int),
    "Exposure_Min_Time": ((0x310C, 0x310E), int),
    "Exposure_Max_Time": ((0x3110, 0x3112), int),
    "Exposure_Gain": (0x3124, int),
    "Flick_Mode": (0x317C, table(0x0000, 0x3201, 0x3C01, 0x000E)),
    "Special_Effect": (0x3164, table(0x0000, 0x0003, 0x0006, 0x0007, 0x000F)),
    "Flip_Mode": (0x3162, int),
    "Pan_Target": (0x316E, fixed_point(8)),
    "Tilt_Target": (0x3170, fixed_point(8)),
    "Zoom_Target": (0x3168, fixed_point(8)),
    "Throughput": (0x3108, int),
    "Max_FPS": (0x310A, int),
    "Trigger_mode": (0x317A, lambda mode: 0x0380 + mode),
}


def register_bytes(name, value):
    """The bytes, by register, that storing `value` in the control leaves in the MCU."""
    where, encode = DRO_REGISTERS[name]
    if isinstance(where, tuple):
        upper, lower = where
        return {**dict(zip(range(upper, upper + 2), (value >> 16 & 0xFFFF).to_bytes(2, "big"))),
                **dict(zip(range(lower, lower + 2), (value & 0xFFFF).to_bytes(2, "big")))}
    return dict(zip(range(where, where + 2), encode(value).to_bytes(2, "big")))


def test_every_control_written_reaches_the_board_as_the_bytes_asked_for(camera):
    controls = lab.kavelo_json("controls", "-c", camera.node)["controls"]
    writable = [c for c in controls if not c["read_only"]]
    assert writable and not [c for c in controls if c["uvc"]], controls
    assert sorted(set(c["name"] for c in writable) - set(DRO_REGISTERS)) == [], "controls of no known register"
    # Controls others follow (the modes) go last, so that none turns another read-only on the way.
    modes = {c["mode_control"] for c in controls if c["mode_control"]}
    writable.sort(key=lambda c: c["name"] in modes)
    before = {c["name"]: c["value"] for c in writable}
    wanted = {c["name"]: c["minimum"] if c["value"] != c["minimum"] else c["maximum"] for c in writable}
    start = len(camera.requests())
    try:
        lab.kavelo("set", "-c", camera.node, *[f"{name}={value}" for name, value in wanted.items()])
        # What the board's MCU was given through uvcvideo's extension-unit requests, register by
        # register: the bytes each value is stored as (a write sent as a read stores none).
        stored = registers_written(camera.requests()[start:], 0x48)
        expected = {name: register_bytes(name, value) for name, value in wanted.items()}
        got = {name: {register: stored.get(register) for register in registers}
               for name, registers in expected.items()}
        assert got == expected, camera.requests()[start:]
        # A new kavelo reads the values back from the board: the MCU holds what was written.
        read = lab.kavelo_json("get", "-c", camera.node, *wanted)["controls"]
        assert {c["name"]: c["value"] for c in read} == wanted
    finally:
        lab.kavelo("set", "-c", camera.node, *[f"{name}={value}" for name, value in reversed(before.items())])


# The kernel's USB speeds as lsusb -t shows them, by the library's names.
SPEED_OF_LSUSB = {"1.5M": "USB_DEVICE_SPEED_LOW", "12M": "USB_DEVICE_SPEED_FULL", "480M": "USB_DEVICE_SPEED_HIGH",
                  "5000M": "USB_DEVICE_SPEED_SUPER", "10000M": "USB_DEVICE_SPEED_SUPER_PLUS",
                  "20000M": "USB_DEVICE_SPEED_SUPER_PLUS"}


def lsusb_speed(camera):
    """The speed `lsusb -t` shows for the camera's device ("480M")."""
    bus = int((camera.usb / "busnum").read_text())
    device = int((camera.usb / "devnum").read_text())
    text = lab.run(["lsusb", "-t"], limit=30).stdout
    on_bus, speeds = False, set()
    for line in text.splitlines():
        if m := re.match(r"/:\s+Bus 0*(\d+)\.", line):
            on_bus = int(m.group(1)) == bus
        elif on_bus and (m := re.search(rf"\bDev 0*{device},.*, ([\d.]+M)\s*$", line)):
            speeds.add(m.group(1))
    assert len(speeds) == 1, f"lsusb -t shows bus {bus} device {device} at {speeds}:\n{text}"
    return speeds.pop()


def test_the_librarys_usb_speed_is_the_one_lsusb_shows(camera):
    with sdk_camera.opened(camera.node) as (sdk, opened):
        status, speed = sdk.KvGetUSBDeviceSpeed(opened)
    assert (status, speed.name) == (0, SPEED_OF_LSUSB[lsusb_speed(camera)])


def test_the_librarys_frame_sizes_are_the_drivers(camera):
    names = v4l2.pixel_formats(camera.node)
    assert sdk_camera.frame_sizes(camera.node, names) == {name: v4l2.frame_sizes(camera.node, name) for name in names}


def frame_records(path):
    return [json.loads(line) for line in Path(path).read_text().splitlines()] if Path(path).exists() else []


# kavelosrc's buffers taken by an appsink that does not wait on the clock: for each, its time as a
# reading of the pipeline's clock (the system clock on CLOCK_MONOTONIC), and the CLOCK_MONOTONIC
# instant (ns) the appsink handed it over.
KAVELOSRC_TIMES = textwrap.dedent("""
    import json, sys, time
    import gi
    gi.require_version("Gst", "1.0")
    from gi.repository import Gst
    Gst.init(None)
    node, caps, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    pipeline = Gst.parse_launch(f"kavelosrc camera={node} num-buffers={count} ! {caps} ! appsink name=sink sync=false")
    clock = Gst.SystemClock.obtain()
    assert clock.get_property("clock-type") == Gst.ClockType.MONOTONIC
    pipeline.use_clock(clock)
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    for _ in range(count):
        sample = sink.emit("try-pull-sample", 60 * Gst.SECOND)
        if sample is None:
            break
        received = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
        buffer = sample.get_buffer()
        print(json.dumps({"offset": buffer.offset, "pts": buffer.pts, "base": pipeline.get_base_time(),
                          "received": received}), flush=True)
    pipeline.set_state(Gst.State.NULL)
""")


def test_kavelosrc_stamps_each_buffer_with_the_time_the_driver_stamped_on_its_frame(camera, driver_formats, workdir):
    # The camera's slowest rate: its frames come whole half an interval after their start, which
    # uvcvideo stamps on them (start of exposure), so a buffer stamped on its arrival shows.
    slowest = max((e for e in driver_formats if e.fourcc == "YUYV"), key=lambda e: float(e.seconds))
    count = 6
    driver, flags = v4l2.dequeue_lags(camera.node, "YUYV", slowest.width, slowest.height, slowest.fps, count)
    assert "ts-monotonic" in flags, flags
    rate = Fraction(slowest.fps).limit_denominator(1001)
    caps = (f"video/x-raw,format=YUY2,width={slowest.width},height={slowest.height},"
            f"framerate={rate.numerator}/{rate.denominator}")
    Path("times.py").write_text(KAVELOSRC_TIMES)
    done = lab.run(["/usr/bin/python3", "times.py", camera.node, caps, count], limit=60 + 4 * count / float(slowest.fps))
    buffers = [json.loads(line) for line in done.stdout.splitlines() if line.startswith("{")]
    assert len(buffers) == count, done.stdout + done.stderr
    # The first buffers may have come before the pipeline played: stamped with its start, judged
    # from the third on.
    ours = [b["received"] - (b["base"] + b["pts"]) for b in buffers[2:]]
    # Never a time after the buffer was there, nor one further back than the driver's own frames
    # waited (with a second to spare for a loaded machine).
    assert all(0 < lag <= max(driver) + 1_000_000_000 for lag in ours), (ours, driver)
    # A buffer stamped on its arrival in kavelosrc came a moment after its time; one stamped with
    # its frame's start came as long after it as v4l2-ctl's frames did (half of that at least).
    assert statistics.median(ours) >= min(driver) / 2, (ours, driver)


def image_sections(image):
    """The sections of a QAPU firmware image, as its head lays them out (little-endian words):
    version, then the control and the boot-data section's flash address and length, the sections
    after the 20-byte head, then the product record (its address and length first); each as
    (flash address, bytes), in that order."""
    word = lambda at: int.from_bytes(image[at:at + 4], "little")  # noqa: E731
    sections, at = [], 20
    for address, length in ((word(4), word(8)), (word(12), word(16))):
        sections.append((address, image[at:at + length]))
        at += length
    if len(image) >= at + 8:
        sections.append((word(at), image[at + 8:at + 8 + word(at + 4)]))
    return sections


# Before the unplugging test: the camera it leaves is another one, whose MCU holds its old firmware.
def test_an_mcu_firmware_write_lands_in_the_boards_flash(rig, workdir):
    image = lab.BUILD / "samples" / "mcu-ti-24.08.01.00.bin"
    done = lab.kavelo("firmware", "upgrade", image, "-c", rig.camera.node, "--yes", "--json", limit=300,
                      env={"KAVELO_SYSTEM_STATE_DIR": str(workdir / "state")})
    answer = json.loads(done.stdout)
    assert (answer["road"], answer["written"], answer["verified"]) == ("mcu-usb", True, "contents"), answer
    # The camera's view: every section of the image at its address in the MCU's flash, as the
    # boot loader took the frames the extension unit's tunnel carried to it.
    # And the bridge's boot-loader switch (selector 12) set on the way and back off at the end.
    switched = [bytes.fromhex(r["data"])[0] for r in rig.camera.requests()
                if (r["selector"], r["query"], r["error"]) == (12, 0x01, 0)]
    assert switched[:1] == [1] and switched[-1:] == [0], switched
    flash_file = rig.camera.flash
    report = rig.replug()
    assert report["stopped"], report
    flash = flash_file.read_bytes()
    # The application and the ISP's boot data; the product record is the board's own, written by
    # firmware product-info alone.
    sections = image_sections(image.read_bytes())[:2]
    assert len(sections) == 2 and all(data for _, data in sections), sections
    for address, data in sections:
        assert flash[address:address + len(data)] == data, f"the flash at {address:#x} is not the image's section"


# Last in the module: the camera it leaves is another one (the same identity, plugged in again).
def test_a_camera_unplugged_mid_stream_comes_back_to_the_capture_and_monitor(rig, driver_formats, workdir):
    width, height = min(((e.width, e.height) for e in driver_formats if e.fourcc == "YUYV" and e.fps == "30.000"),
                        key=lambda size: size[0] * size[1])
    count = 40
    with UdevEvents() as udev, KaveloMonitor() as monitor:
        present = len(monitor.wait_for_events(1, "the --list lines"))
        capture = subprocess.Popen(
            [str(lab.KAVELO), "capture", "-c", SERIAL, "--format", f"YUY2:{width}x{height}@30", "-n", str(count),
             "--reconnect=60", "-o", "f-#.raw", "--metadata", "frames.jsonl", "--json"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            lab.wait_for(lambda: len(frame_records("frames.jsonl")) >= 3 or capture.poll() is not None,
                         ATTACH_LIMIT, "the capture's first frames")
            assert capture.poll() is None, capture.communicate()
            gone = rig.camera.node
            seen = len(udev.events())
            report = rig.replug()
            removal = udev.wait_for_event("remove", "/devices/platform/vhci_hcd.0/", after=seen, devname=gone)
            arrival = udev.wait_for_event("add", "/devices/platform/vhci_hcd.0/", after=seen,
                                          devname=rig.camera.node)
            out, err = capture.communicate(timeout=120)
        finally:
            if capture.poll() is None:
                capture.kill()
                capture.communicate()
        heard = monitor.wait_for_events(present + 2, "the removal and the return")[present:]
    assert report["stopped"] and report["frames"] >= 3, report
    assert capture.returncode == 0, err
    assert removal["DEVNAME"] == gone and arrival["DEVNAME"] == rig.camera.node
    assert [(e["event"], e["node"], e["serial_number"]) for e in heard[:2]] == [
        ("removed", gone, SERIAL), ("added", rig.camera.node, SERIAL)], heard

    # Every frame the capture asked for, across the gap, each the bytes of the camera's picture.
    summary = json.loads(out)
    assert summary["frames"] == count
    assert [r["device_node"] for r in summary["reconnections"]] == [rig.camera.node]
    frames = [r for r in frame_records("frames.jsonl") if "event" not in r]
    assert len(frames) == count
    reference = reference_frames(rig.camera.node, "YUYV", width, height, 1, workdir / "reference.raw")[0]
    assert {Path(f["file"]).read_bytes() == reference for f in frames} == {True}
