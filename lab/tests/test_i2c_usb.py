"""The library's I2C roads on an adapter that does plain I2C, on the kernel's own I2C core.

The build's kavelo-i2c-usbip serves a USB I2C adapter of the kind i2c-tiny-usb drives to vhci_hcd,
the kernel's USB/IP host controller: the USB core enumerates it, i2c-tiny-usb makes an I2C adapter
of it and i2c-dev its /dev/i2c-N. On its bus the board MCU of the simulated tests answers at 0x48.
Every message the adapter puts on the bus goes to the adapter's journal, so that what the library
sends is seen beside what the kernel's own tools send (i2ctransfer: plain I2C transfers, a
register's address written and its bytes read in one), and what the library reads is compared
with what i2ctransfer reads of the same registers.
"""
import json
import re
import select
import signal
import subprocess
from pathlib import Path

import pytest

import i2c_sdk
import lab

MODULES = ("vhci-hcd", "i2c-dev", "i2c-tiny-usb")
MCU = 0x48
VERSION_REGISTER = 0x3000
# Enumeration and the driver's probe under software emulation: seconds; generous for a loaded host.
ATTACH_LIMIT = 60


def loaded(module):
    return Path("/sys/module", module.replace("-", "_")).exists()


class Adapter:
    """kavelo-i2c-usbip serving the adapter until stop(): its bus number."""

    def __init__(self, journal):
        self.journal = Path(journal)
        self.process = subprocess.Popen([lab.BUILD / "lab" / "usbip" / "kavelo-i2c-usbip", "--journal", journal],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.report = None
        try:
            ready, _, _ = select.select([self.process.stdout], [], [], ATTACH_LIMIT)
            line = self.process.stdout.readline() if ready else ""
            assert re.fullmatch(r"attached \d+\n", line), f"kavelo-i2c-usbip did not attach: {line!r}"
            self.bus = lab.wait_for(self.i2c_bus, ATTACH_LIMIT, "i2c-tiny-usb's adapter")
            lab.wait_for(lambda: Path(f"/dev/i2c-{self.bus}").exists(), ATTACH_LIMIT, f"/dev/i2c-{self.bus}")
            lab.settle()
        except BaseException:
            self.stop()
            raise

    @staticmethod
    def i2c_bus():
        """The number of the adapter i2c-tiny-usb registered (its name says so)."""
        for adapter in Path("/sys/bus/i2c/devices").glob("i2c-*"):
            name = adapter / "name"
            if name.exists() and name.read_text().startswith("i2c-tiny-usb"):
                return int(adapter.name.split("-")[1])
        return None

    def messages(self):
        """The messages the adapter put on the bus so far, oldest first."""
        if not self.journal.exists():
            return []
        return [json.loads(line) for line in self.journal.read_text().splitlines()]

    def stop(self):
        if self.report is None:
            if self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
            try:
                out, log = self.process.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                out, log = self.process.communicate()
                raise AssertionError(f"kavelo-i2c-usbip did not end; it said:\n{log}")
            lines = out.strip().splitlines()
            assert lines, f"kavelo-i2c-usbip printed no report (status {self.process.returncode}):\n{log}"
            self.report = json.loads(lines[-1])
            lab.settle()
        return self.report


@pytest.fixture(scope="module")
def adapter(tmp_path_factory):
    before = [module for module in MODULES if loaded(module)]
    for module in MODULES:
        lab.modprobe(module)
    served = None
    try:
        served = Adapter(tmp_path_factory.mktemp("i2c-usbip") / "journal.jsonl")
        yield served
        assert served.stop()["stopped"], served.report
    finally:
        if served is not None:
            served.stop()
        for module in reversed(MODULES):
            if module not in before:
                lab.rmmod(module)


def functionality(number):
    """What `i2cdetect -F` says the adapter does: {"I2C": True, "SMBus Read Byte": True, ...}."""
    text = lab.run(["i2cdetect", "-F", number], limit=10).stdout
    return {m[1].strip(): m[2] == "yes" for m in re.finditer(r"^(.+?)\s+(yes|no)$", text, re.M)}


def i2ctransfer_read(bus, address, register, length):
    """The bytes i2ctransfer reads at a 16-bit register: its address written, then `length` bytes
    read, in one transfer."""
    done = lab.run(["i2ctransfer", "-y", bus, f"w2@{address:#x}", f"{register >> 8:#x}", f"{register & 0xFF:#x}",
                    f"r{length}"], limit=10)
    return bytes(int(word, 16) for word in done.stdout.split())


def transfers(messages):
    """The messages grouped into transfers (from a start to the next), each message as (read,
    address, bytes written or the count read)."""
    grouped = []
    for m in messages:
        if m["start"] or not grouped:
            grouped.append([])
        data = bytes.fromhex(m["data"])
        grouped[-1].append((m["read"], m["address"], len(data) if m["read"] else data.hex()))
    return grouped


def test_the_adapter_does_plain_i2c(adapter):
    can = functionality(adapter.bus)
    assert can["I2C"], f"i2cdetect -F {adapter.bus}: {can}"


def test_the_librarys_firmware_version_is_what_i2ctransfer_reads(adapter):
    seen = len(adapter.messages())
    version = i2ctransfer_read(adapter.bus, MCU, VERSION_REGISTER, 4)
    theirs = transfers(adapter.messages()[seen:])
    seen = len(adapter.messages())
    answer = i2c_sdk.call("version", bus=adapter.bus, address=MCU)
    ours = transfers(adapter.messages()[seen:])
    assert answer["result"] == [0, ".".join(f"{b:02d}" for b in version)], answer["log"]
    # The library asked the register as i2ctransfer did: the address written, the four bytes read,
    # in one transfer, acknowledged.
    assert theirs == [[(False, MCU, "3000"), (True, MCU, 4)]], theirs
    assert theirs[0] in ours, ours
    assert all(m["ack"] for m in adapter.messages()[seen:]), adapter.messages()[seen:]


def test_an_address_without_a_chip_reads_as_a_silent_board_with_the_kernels_reason(adapter):
    # No chip answers at 0x49: the kernel fails i2ctransfer's transfer there, saying why; the
    # library's version of a board that does not answer is all zeros, with the kernel's reason
    # in its log.
    free = MCU + 1
    done = lab.run(["i2ctransfer", "-y", adapter.bus, f"w2@{free:#x}", "0x30", "0x00", "r4"], limit=10, check=False)
    assert done.returncode != 0, done.stdout
    reason = re.search(r"failed: (.+)$", done.stderr.strip(), re.M)
    assert reason, done.stderr
    answer = i2c_sdk.call("version", bus=adapter.bus, address=free)
    assert answer["result"] == [0, "00.00.00.00"], answer
    assert any(reason.group(1) in line for line in answer["log"]), (reason.group(1), answer["log"])
    messages = [m for m in adapter.messages() if m["address"] == free]
    assert messages and not any(m["ack"] for m in messages), messages
