"""The library's I2C roads on a real adapter: the kernel's i2c-stub behind i2c-dev's /dev/i2c-N.

i2c-stub does SMBus transfers only (byte, word and I2C-block data on an 8-bit register pointer);
every road of the library reaches a board's chips with plain I2C transfers (I2C_RDWR: a 16-bit
register address written, then the data read, in one transfer), which such an adapter refuses. So
the library must say that the board cannot be reached, and why, rather than read the refusal as a
board whose MCU is silent: the stub's chip answers the kernel's own tools (i2cget) at the very
address the library asks, and what the library does to it is seen with i2cdump (every register as
a word: a write over SMBus of any width shows).
"""
import re
import signal
import subprocess
from pathlib import Path

import pytest

import i2c_sdk
import lab

STUB_ADAPTER = "SMBus stub driver"
MCU = 0x48       # where the board MCU answers on the maker's MIPI boards
NO_CHIP = 0x49   # an address the stub does not answer
# Registers preset through the kernel's SMBus road before the library's calls (register: byte).
PRESET = {0x00: 0x18, 0x01: 0x08, 0x02: 0x01, 0xBB: 0x51}


def module_loaded(name):
    return Path("/sys/module", name).exists()


@pytest.fixture(scope="module")
def bus():
    """The stub's bus number, with a chip at the MCU's address holding PRESET."""
    assert not module_loaded("i2c_stub"), "i2c-stub is loaded already, with chips this module did not choose"
    had_i2c_dev = module_loaded("i2c_dev")
    lab.modprobe("i2c-dev")
    lab.modprobe("i2c-stub", f"chip_addr={MCU:#x}")
    try:
        number = stub_bus()
        lab.wait_for(lambda: Path(f"/dev/i2c-{number}").exists(), 10, f"/dev/i2c-{number}")
        for register, value in PRESET.items():
            lab.run(["i2cset", "-y", number, hex(MCU), hex(register), hex(value)], limit=10)
        yield number
    finally:
        lab.rmmod("i2c-stub")
        if not had_i2c_dev:
            lab.rmmod("i2c-dev")


def stub_bus():
    for adapter in Path("/sys/bus/i2c/devices").glob("i2c-*"):
        if (adapter / "name").read_text().strip() == STUB_ADAPTER:
            return int(adapter.name.split("-")[1])
    raise AssertionError(f"no adapter named {STUB_ADAPTER!r} after loading i2c-stub")


def functionality(number):
    """What `i2cdetect -F` says the adapter does: {"I2C": False, "SMBus Read Byte": True, ...}."""
    text = lab.run(["i2cdetect", "-F", number], limit=10).stdout
    return {m[1].strip(): m[2] == "yes" for m in re.finditer(r"^(.+?)\s+(yes|no)$", text, re.M)}


def i2cget(number, address, register):
    done = lab.run(["i2cget", "-y", number, hex(address), hex(register)], limit=10, check=False)
    return int(done.stdout, 16) if done.returncode == 0 else None


def i2cdump(number, address):
    """Every register of the chip as words: the stub keeps a word per register, whose high byte a
    byte-wide dump would not show (an SMBus word or block write reaches it)."""
    return lab.run(["i2cdump", "-y", number, hex(address), "w"], limit=20).stdout


def adapter_name(number):
    return Path(f"/sys/class/i2c-dev/i2c-{number}/name").read_text().strip()


# What each road answers for a board it cannot reach (the calls of i2c_sdk.CALLS).
REFUSED = {
    "state": lambda number: [-1, "Unknown", "KV_MCU_UNKNOWN"],
    "version": lambda number: [-1, ""],
    "check": lambda number: [-1, f"the board on I2C bus {number} cannot be reached"],
    "verify": lambda number: ["KV_UPGRADE_OTHER_ERROR", False],
    "upgrade": lambda number: "KV_UPGRADE_OTHER_ERROR",
}


ADDRESSES = {"chip": MCU, "no-chip": NO_CHIP}


@pytest.fixture(scope="module")
def stub_seen(bus):
    """What the kernel's tools see of the stub: its functionality, the preset registers as i2cget
    reads them at both addresses, and the chip's registers as i2cdump shows them."""
    return {"functionality": functionality(bus),
            "registers": {name: [i2cget(bus, address, register) for register in PRESET]
                          for name, address in ADDRESSES.items()},
            "dump": i2cdump(bus, MCU)}


@pytest.fixture(scope="module")
def answers(bus, stub_seen):
    """Every road at both addresses, in one process; then the chip's registers as i2cdump shows them."""
    image = i2c_sdk.mcu_image().hex()
    keys = [(road, name) for road in REFUSED for name in ADDRESSES]
    got = i2c_sdk.calls(*[(road, {"bus": bus, "address": ADDRESSES[name], "image": image}) for road, name in keys])
    return dict(zip(keys, got)), i2cdump(bus, MCU)


def test_the_stub_does_smbus_only_and_answers_at_the_mcus_address(bus, stub_seen):
    can = stub_seen["functionality"]
    assert can["SMBus Read Byte"] and can["SMBus Write Byte"] and not can["I2C"], f"i2cdetect -F {bus}: {can}"
    assert stub_seen["registers"] == {"chip": list(PRESET.values()), "no-chip": [None] * len(PRESET)}


@pytest.mark.parametrize("address", list(ADDRESSES))
@pytest.mark.parametrize("road", list(REFUSED))
def test_a_bus_without_plain_i2c_is_refused_not_read_as_a_silent_board(bus, answers, road, address):
    answer = answers[0][road, address]
    assert answer["result"] == REFUSED[road](bus), answer["log"]
    reason = (f"The board on I2C bus {bus} cannot be reached: the adapter of /dev/i2c-{bus} "
              f"({adapter_name(bus)}) does SMBus transfers only")
    assert any(reason in line for line in answer["log"]), answer["log"]
    assert answer["seconds"] < 5, "a refusal needs no retries"


def test_the_refused_roads_leave_the_chip_as_it_was(stub_seen, answers):
    assert answers[1] == stub_seen["dump"]


def test_the_chips_dump_shows_any_write_to_it(bus):
    """The yardstick of the test above: a word written over SMBus that keeps a register's low byte
    changes the dump, and written back leaves it as it was."""
    register = max(PRESET)
    before = i2cdump(bus, MCU)
    word = int(lab.run(["i2cget", "-y", bus, hex(MCU), hex(register), "w"], limit=10).stdout, 16)
    lab.run(["i2cset", "-y", bus, hex(MCU), hex(register), hex(word ^ 0x0100), "w"], limit=10)
    try:
        assert i2cdump(bus, MCU) != before
    finally:
        lab.run(["i2cset", "-y", bus, hex(MCU), hex(register), hex(word), "w"], limit=10)
    assert i2cdump(bus, MCU) == before


def test_a_bus_number_without_a_node_is_refused(bus):
    listed = {int(line.split()[0].split("-")[1]) for line in lab.run(["i2cdetect", "-l"], limit=10).stdout.splitlines()}
    missing = max(listed) + 1
    assert not Path(f"/dev/i2c-{missing}").exists()
    roads = ("state", "upgrade")
    got = i2c_sdk.calls(*[(road, {"bus": missing, "address": MCU, "image": i2c_sdk.mcu_image().hex()})
                          for road in roads])
    for road, answer in zip(roads, got):
        assert answer["result"] == REFUSED[road](missing), answer["log"]
        reason = f"/dev/i2c-{missing} cannot be opened: No such file or directory"
        assert any(reason in line for line in answer["log"]), answer["log"]


def test_the_write_lock_names_the_process_holding_the_bus_node(bus):
    node = f"/dev/i2c-{bus}"
    with open(node, "rb") as opened:
        holder = subprocess.Popen(["sleep", "60"], stdin=opened)
    try:
        users = lab.wait_for(lambda: lab.run(["fuser", node], limit=10, check=False).stdout.split(), 10,
                             f"fuser {node}")
        assert users == [str(holder.pid)]

        lock, upgrade = i2c_sdk.calls(("lock", {"bus": bus}),
                                      ("upgrade", {"bus": bus, "address": MCU, "image": i2c_sdk.mcu_image().hex()}))
    finally:
        holder.send_signal(signal.SIGKILL)
        holder.wait(timeout=10)

    lock = lock["result"]
    assert not lock["held"]
    assert lock["node"] == node
    assert f"sleep (pid {holder.pid})" in lock["holder"], lock
    assert upgrade["result"] == "KV_UPGRADE_WRITE_LOCKED", upgrade["log"]
    assert i2c_sdk.call("lock", bus=bus)["result"]["held"]
