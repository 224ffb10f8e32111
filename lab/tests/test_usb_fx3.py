"""An FX3 in its USB boot loader on the kernel's own USB stack.

dummy_hcd joins a host controller to a device controller in the guest; a configfs gadget with one
FunctionFS function, served by the build's kavelo-fx3-gadget, plays the boot loader 04b4:00f3 on it.
kavelo reaches it as it reaches a real bridge: libusb, the kernel's usbfs, enumeration and udev.
The gadget judges every request and byte it receives against the image the test hands it, and
re-enumerates after the jump as the real chip does, with the started firmware's IDs. What kavelo
says is compared with what lsusb and udevadm say of the same device.
"""
import grp
import json
import os
import pwd
import re
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import threading
from pathlib import Path

import pytest

import lab

MODULES = ("dummy_hcd", "libcomposite", "usb_f_fs")
CONFIGFS = "/sys/kernel/config"
GOOD_IMAGE = "fx3-24.08.03.01.img"
# Enumeration under software emulation: a few seconds at most.
ENUMERATION_LIMIT = 20
RULES = Path(__file__).resolve().parents[2] / "udev" / "70-kavelo.rules"


def loaded(module):
    return Path("/sys/module", module).exists()


def configfs_mounted():
    return lab.run(["mountpoint", "-q", CONFIGFS], limit=10, check=False).returncode == 0


@pytest.fixture(scope="module", autouse=True)
def usb_stack():
    """The gadget stack, loaded for this module and removed after it when it was not loaded before.

    configfs is a module of its own in Debian's kernel, loaded with libcomposite: its mount point
    appears only then.
    """
    before = [module for module in MODULES if loaded(module)]
    for module in MODULES:
        lab.modprobe(module)
    mounted = not configfs_mounted()
    if mounted:
        lab.run(["mount", "-t", "configfs", "configfs", CONFIGFS], limit=10)
    yield
    if mounted:
        lab.run(["umount", CONFIGFS], limit=10)
    for module in reversed(MODULES):
        if module not in before:
            lab.rmmod(module)


def sample(name):
    return lab.BUILD / "samples" / name


def lsusb_devices():
    """lsusb's devices: (bus, device, vendor, product), IDs as lower-case hex."""
    found = []
    for line in lab.run(["lsusb"], limit=20).stdout.splitlines():
        match = re.match(r"Bus (\d+) Device (\d+): ID ([0-9a-f]{4}):([0-9a-f]{4})", line)
        if match:
            found.append(match.groups())
    return found


def lsusb_find(vendor, product):
    """The one device lsusb lists with these IDs, as (bus, device); None when there is none."""
    matches = [(bus, device) for bus, device, v, p in lsusb_devices() if (v, p) == (vendor, product)]
    assert len(matches) <= 1, f"lsusb lists {vendor}:{product} more than once: {matches}"
    return matches[0] if matches else None


def lsusb_strings(bus, device):
    """The string descriptors lsusb -v reads from the device: {"iProduct": "FX3 BootLoader", ...}."""
    text = lab.run(["lsusb", "-v", "-s", f"{bus}:{device}"], limit=20, check=False).stdout
    strings = {}
    for key in ("iManufacturer", "iProduct", "iSerial"):
        match = re.search(rf"^\s*{key}\s+\d+\s*(.*)$", text, re.MULTILINE)
        strings[key] = match.group(1).strip() if match else ""
    return strings


def udev_path(node):
    """The device's sysfs path as udev knows it (/sys/devices/...)."""
    return "/sys" + lab.run(["udevadm", "info", "-q", "path", "-n", node], limit=20).stdout.strip()


class Gadget:
    """kavelo-fx3-gadget running for one test: the boot loader on the bus until stop().

    It judges what it receives against `image`: in its RAM, or with `programmer` (the flash
    programmer's image, then what its RAM receives) in the EEPROM the programmer writes. With
    `vanish_after` it leaves the bus, as a device pulled out, at the RAM write that would carry it
    past that many bytes.
    """

    def __init__(self, image, programmer=None, vanish_after=None):
        self.image = image
        args = [lab.BUILD / "lab" / "gadget" / "kavelo-fx3-gadget", image]
        if programmer:
            args += ["--programmer", programmer]
        if vanish_after is not None:
            args += ["--vanish-after", str(vanish_after)]
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.report = None
        self.log = ""

    def wait_attached(self):
        """(bus, device) of the boot loader once lsusb lists it and udev has handled it."""
        found = lab.wait_for(lambda: self.process.poll() is None and lsusb_find("04b4", "00f3"),
                             ENUMERATION_LIMIT, "the boot loader in lsusb")
        lab.settle()
        return found

    def stop(self):
        """Ends the program (it takes the device off the bus); its report."""
        if self.report is None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
            try:
                out, self.log = self.process.communicate(timeout=20)
            except subprocess.TimeoutExpired:
                self.process.kill()
                out, self.log = self.process.communicate()
                raise AssertionError(f"kavelo-fx3-gadget did not end; it said:\n{self.log}")
            lines = out.strip().splitlines()
            assert lines, f"kavelo-fx3-gadget printed no report (status {self.process.returncode}):\n{self.log}"
            self.report = json.loads(lines[-1])
            lab.settle()
        return self.report


def serve(image, programmer=None, vanish_after=None):
    """The boot loader on the bus (a generator for a fixture): it ends with no fault found."""
    gadget = Gadget(image, programmer, vanish_after)
    try:
        bus, device = gadget.wait_attached()
        gadget.bus, gadget.device = bus, device
        gadget.node = f"/dev/bus/usb/{bus}/{device}"
        yield gadget
    finally:
        judged = gadget.report is not None  # by the test itself, which said what it found
        report = gadget.stop()
        assert judged or report["faults"] == [], f"the boot loader found faults: {report}\n{gadget.log}"
    lab.wait_for(lambda: not Path(gadget.node).exists(), ENUMERATION_LIMIT, f"{gadget.node} removed")


@pytest.fixture
def boot_loader():
    """The boot loader, judging what its RAM receives against the good sample image."""
    yield from serve(sample(GOOD_IMAGE))


@pytest.fixture
def pulled_boot_loader():
    """The boot loader, pulled out when its RAM has taken 4 KiB of the good sample image."""
    yield from serve(sample(GOOD_IMAGE), vanish_after=4096)


@pytest.fixture
def kavelo_rules():
    """The project's udev rules file, loaded for one test as udev's runtime rules."""
    folder = Path("/run/udev/rules.d")
    folder.mkdir(parents=True, exist_ok=True)
    loaded_rules = folder / RULES.name
    shutil.copy(RULES, loaded_rules)
    lab.run(["udevadm", "control", "--reload"], limit=20)
    yield
    loaded_rules.unlink()
    lab.run(["udevadm", "control", "--reload"], limit=20)


@pytest.fixture
def ruled_boot_loader(kavelo_rules):
    """The boot loader, plugged in once the project's udev rules are loaded."""
    yield from serve(sample(GOOD_IMAGE))


def programmer_image(path):
    """A flash programmer's boot image: at its entry point the device descriptor it enumerates with,
    04b4:4720 (version 1.00, strings 1-3), padded to whole words."""
    descriptor = struct.pack("<BBHBBBBHHHBBBB", 18, 1, 0x0200, 0, 0, 0, 64, 0x04B4, 0x4720, 0x0100, 1, 2, 3, 1)
    data = descriptor + bytes(-len(descriptor) % 4)
    entry = 0x40003000
    words = struct.unpack(f"<{len(data) // 4}I", data)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"CY\x0c\xb0" + struct.pack("<II", len(words), entry) + data
                     + struct.pack("<III", 0, entry, sum(words) & 0xFFFFFFFF))


@pytest.fixture
def cyusb_root(tmp_path):
    """A folder holding the flash programmer's image where the library looks for it."""
    programmer_image(tmp_path / "fx3_images" / "cyfxflashprog.img")
    return tmp_path


@pytest.fixture
def boot_loader_with_programmer(cyusb_root):
    """The boot loader, judging its RAM against the programmer's image and the EEPROM the programmer
    writes against the good sample image."""
    yield from serve(sample(GOOD_IMAGE), cyusb_root / "fx3_images" / "cyfxflashprog.img")


class UdevMonitor:
    """udevadm monitor's USB device events (after udev's rules), collected as they come."""

    def __init__(self):
        self.process = subprocess.Popen(
            ["udevadm", "monitor", "--udev", "--property", "--subsystem-match=usb/usb_device"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.events = []
        self.lines = []
        self.ready = threading.Event()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()
        if not self.ready.wait(15):
            self.stop()
            raise AssertionError("udevadm monitor did not start")

    def read(self):
        event = {}
        for line in self.process.stdout:
            line = line.rstrip("\n")
            self.lines.append(line)
            if line.startswith("UDEV - the event"):
                self.ready.set()
            if "=" in line:
                key, _, value = line.partition("=")
                event[key] = value
            elif not line and event:
                self.events.append(event)
                event = {}

    def seen(self, action, devpath, product=None):
        """The event of `action` on the sysfs path, with PRODUCT starting with `product` when given."""
        for event in list(self.events):
            if (event.get("ACTION") == action and "/sys" + event.get("DEVPATH", "") == devpath
                    and (product is None or event.get("PRODUCT", "").startswith(product))):
                return event
        return None

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.reader.join(5)



@pytest.fixture
def open_folder():
    """A folder every user may write (pytest's own are root's alone), removed after the test."""
    folder = Path(tempfile.mkdtemp(prefix="kavelo-usb-", dir="/tmp"))
    folder.chmod(0o777)
    yield folder
    shutil.rmtree(folder)


def as_nobody(groups, *args, home):
    """kavelo run as user nobody with only these supplementary groups.

    Camera discovery starts GStreamer, which scans every plugin of the system for a user whose
    registry it cannot read (root's is root's alone): 10 s under emulation, for each run. The
    plugins play no part in listing USB bridges, so none are given.
    """
    nobody = pwd.getpwnam("nobody")
    ids = ",".join(str(grp.getgrnam(group).gr_gid) for group in groups)
    return lab.run(["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}",
                    f"--groups={ids}" if ids else "--clear-groups", lab.KAVELO, *args],
                   env={"HOME": str(home), "KAVELO_STATE_DIR": str(home / "state"),
                        "GST_REGISTRY_1_0": str(home / "gst-registry.bin"),
                        "GST_PLUGIN_SYSTEM_PATH_1_0": "", "GST_PLUGIN_PATH_1_0": ""})


def bridges_json():
    return lab.kavelo_json("firmware", "bridges")["bridges"]


def test_bridges_lists_the_boot_loader_as_lsusb_and_udev_see_it(boot_loader):
    node, path = boot_loader.node, udev_path(boot_loader.node)
    strings = lsusb_strings(boot_loader.bus, boot_loader.device)
    rows = [row for row in bridges_json() if row["usb_node"] == node]
    assert len(rows) == 1, f"kavelo firmware bridges --json lists {node} {len(rows)} times"
    row = rows[0]
    ids = [(vendor, product) for bus, device, vendor, product in lsusb_devices()
           if (bus, device) == (boot_loader.bus, boot_loader.device)]
    assert [(f"{row['vendor_id']:04x}", f"{row['product_id']:04x}")] == ids
    assert row["location"] == path
    assert row["name"] == strings["iProduct"]
    assert row["serial_number"] == strings["iSerial"]
    assert (row["kind"], row["state"], row["needs"]) == ("fx3_boot_loader", "boot_loader", "bridge_firmware")

    text = lab.kavelo("firmware", "bridges").stdout
    port = Path(path).name
    table_rows = [line.split() for line in text.splitlines() if node in line.split()]
    assert len(table_rows) == 1, f"the table lists {node} {len(table_rows)} times:\n{text}"
    assert path in table_rows[0] and "%s:%s" % ids[0] in table_rows[0], text
    assert f"{port}: in its boot loader" in text
    assert f"--bridge {port}" in text


def test_ram_download_reaches_the_boot_loader_and_it_comes_back_as_the_firmware(boot_loader, tmp_path):
    path = udev_path(boot_loader.node)
    port = Path(path).name
    env = {"KAVELO_SYSTEM_STATE_DIR": str(tmp_path / "state")}
    monitor = UdevMonitor()
    try:
        answer = json.loads(lab.kavelo("firmware", "upgrade", sample(GOOD_IMAGE), "--bridge", port,
                                       "--target", "ram", "--yes", "--json", env=env).stdout)
        assert answer["written"] is True, answer
        back = lab.wait_for(lambda: monitor.seen("add", path, "2b03/1234/"), ENUMERATION_LIMIT,
                            f"udev's add of the started firmware at {path}")
        assert monitor.seen("remove", path, "4b4/f3/"), "\n".join(monitor.lines)
    finally:
        monitor.stop()
    lab.settle()
    bus, device = lab.wait_for(lambda: lsusb_find("2b03", "1234"), ENUMERATION_LIMIT, "2b03:1234 in lsusb")
    assert back["DEVNAME"] == f"/dev/bus/usb/{bus}/{device}"
    assert lsusb_find("04b4", "00f3") is None
    assert [row for row in bridges_json() if row["location"] == path] == []

    report = boot_loader.stop()
    assert report["faults"] == [], boot_loader.log
    assert report["ram_bytes"] == report["image_bytes"] > 0
    assert report["entry"] is not None
    assert report["started_as"] == "2b03:1234"


def test_eeprom_write_runs_through_the_flash_programmer_the_boot_loader_starts(boot_loader_with_programmer,
                                                                              cyusb_root, tmp_path):
    gadget = boot_loader_with_programmer
    path = udev_path(gadget.node)
    env = {"CYUSB_ROOT": str(cyusb_root), "KAVELO_SYSTEM_STATE_DIR": str(tmp_path / "state")}
    monitor = UdevMonitor()
    try:
        answer = json.loads(lab.kavelo("firmware", "upgrade", sample(GOOD_IMAGE), "--bridge", Path(path).name,
                                       "--target", "eeprom", "--yes", "--json", env=env).stdout)
        assert (answer["written"], answer["verified"]) == (True, "contents"), answer
        programmer = lab.wait_for(lambda: monitor.seen("add", path, "4b4/4720/"), ENUMERATION_LIMIT,
                                  f"udev's add of the flash programmer at {path}")
        assert monitor.seen("remove", path, "4b4/f3/"), "\n".join(monitor.lines)
    finally:
        monitor.stop()
    lab.settle()
    bus, device = lab.wait_for(lambda: lsusb_find("04b4", "4720"), ENUMERATION_LIMIT, "04b4:4720 in lsusb")
    node = f"/dev/bus/usb/{bus}/{device}"
    assert programmer["DEVNAME"] == node
    listed = json.loads(lab.kavelo("firmware", "bridges", "--json", env=env).stdout)["bridges"]
    rows = [row for row in listed if row["usb_node"] == node]
    assert len(rows) == 1, listed
    assert rows[0]["location"] == path
    assert rows[0]["name"] == lsusb_strings(bus, device)["iProduct"]
    assert (rows[0]["kind"], rows[0]["state"], rows[0]["needs"]) == ("fx3_programmer", "flash_programmer", "replug")

    report = gadget.stop()
    assert report["faults"] == [], gadget.log
    assert report["started_as"] == "04b4:4720"
    assert report["eeprom_holds_image"] is True, report
    assert report["eeprom_reads"] > 0, "the write was not read back"


@pytest.mark.parametrize("image", [
    "fx3-24.08.03.01-truncated.img",
    "fx3-24.08.03.01-bad-checksum.img",
    "fx3-24.08.03.01-other-product.img",
])
def test_a_refused_image_sends_nothing_to_the_boot_loader(boot_loader, image):
    port = Path(udev_path(boot_loader.node)).name
    done = lab.kavelo("firmware", "upgrade", sample(image), "--bridge", port, "--target", "ram", "--yes",
                      check=False)
    assert done.returncode == 4, done
    assert lsusb_find("04b4", "00f3") == (boot_loader.bus, boot_loader.device)
    report = boot_loader.stop()
    assert (report["ram_writes"], report["entry"], report["stalls"]) == (0, None, 0), report


def test_a_boot_loader_pulled_out_during_the_download_fails_the_write(pulled_boot_loader, tmp_path):
    gadget = pulled_boot_loader
    port = Path(udev_path(gadget.node)).name
    env = {"KAVELO_SYSTEM_STATE_DIR": str(tmp_path / "state")}
    done = lab.kavelo("firmware", "upgrade", sample(GOOD_IMAGE), "--bridge", port, "--target", "ram", "--yes",
                      "--json", check=False, env=env)
    assert done.returncode == 1, done
    assert json.loads(done.stdout)["written"] is False, done.stdout
    lab.wait_for(lambda: lsusb_find("04b4", "00f3") is None, ENUMERATION_LIMIT, "the boot loader gone from lsusb")
    report = gadget.stop()
    assert (report["vanished"], report["ram_bytes"], report["entry"]) == (True, 4096, None), report


def test_a_program_holding_the_usb_node_keeps_the_write_from_starting(boot_loader):
    port = Path(udev_path(boot_loader.node)).name
    with open(boot_loader.node, "rb") as node:
        holder = subprocess.Popen(["sleep", "60"], stdin=node)
    try:
        done = lab.kavelo("firmware", "upgrade", sample(GOOD_IMAGE), "--bridge", port, "--target", "ram", "--yes",
                          check=False)
    finally:
        holder.kill()
        holder.wait()
    assert done.returncode == 1, done
    assert f"pid {holder.pid}" in done.stderr and boot_loader.node in done.stderr, done.stderr
    report = boot_loader.stop()
    assert (report["ram_writes"], report["entry"]) == (0, None), report



def test_the_udev_rules_give_the_boot_loader_to_group_plugdev_and_the_seat(ruled_boot_loader, open_folder):
    node = ruled_boot_loader.node
    status = os.stat(node)
    assert (grp.getgrgid(status.st_gid).gr_name, oct(stat.S_IMODE(status.st_mode))) == ("plugdev", "0o660")
    properties = lab.run(["udevadm", "info", "-q", "property", "-n", node], limit=20).stdout
    assert re.search(r"^TAGS=.*:uaccess:", properties, re.MULTILINE), properties

    member = as_nobody(["plugdev"], "firmware", "bridges", "--json", home=open_folder)
    assert "no permission" not in member.stderr, member.stderr
    rows = [row for row in json.loads(member.stdout)["bridges"] if row["usb_node"] == node]
    assert [row["serial_number"] for row in rows] == [lsusb_strings(ruled_boot_loader.bus,
                                                                    ruled_boot_loader.device)["iSerial"]]
    outsider = as_nobody([], "firmware", "bridges", home=open_folder)
    assert f"no permission to read and write {node}" in outsider.stderr, outsider.stderr
