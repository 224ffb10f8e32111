"""The library's I2C roads from the lab's tests: each call runs in a Python process of its own with
a time limit, so that a hang fails the test that met it; it answers what the call returned, what
the library logged meanwhile and how long the call took.

The process loads the library of the build under test (LD_LIBRARY_PATH before the package's own
copy, which its RUNPATH names): in CI both come from the same checkout, and on a developer's
machine the build with the change is the one tested.

Run as a program, it is that process: `python i2c_sdk.py ANSWERS` with the calls as JSON on
standard input ([[name, {arguments}], ...]); it writes their answers as JSON to the file ANSWERS.
"""
import json
import struct
import sys
import tempfile
import time
from pathlib import Path

import lab

# The calls a test may make, by name: each takes the module and the arguments, and answers a JSON
# value (enumeration members by their names).
CALLS = {
    "state": lambda kv, a: kv.KvGetMCUStateByI2C(a["bus"], "", a["address"]),
    "version": lambda kv, a: kv.KvGetQAPUFirmwareVersionByI2C(a["bus"], "", a["address"]),
    "check": lambda kv, a: _status_and_problem(kv.KvCheckFirmwareImageDataForI2CBoard(a["bus"], "", a["address"],
                                                                                    _image(a))),
    "verify": lambda kv, a: kv.KvVerifySensorFWByI2CFromData(a["bus"], "", a["address"], _image(a)),
    "upgrade": lambda kv, a: kv.KvUpgradeSensorFWByI2CFromData(a["bus"], "", _image(a), None, "", a["address"]),
    "lock": lambda kv, a: _lock(kv.KvLockI2CBoardForWrite(a["bus"], "")),
}


def calls(*requested, limit=60):
    """Makes the calls in one process, in order: for each (name, {arguments}), {"result": ...,
    "log": [the lines logged during that call], "seconds": how long it took}."""
    with tempfile.NamedTemporaryFile("r", suffix=".json") as answers:
        lab.run([sys.executable, Path(__file__).resolve(), answers.name], limit=limit,
                input=json.dumps([[name, arguments] for name, arguments in requested]),
                env={"LD_LIBRARY_PATH": str(lab.BUILD)})
        return json.load(answers)


def call(name, limit=30, **arguments):
    """One call in a process of its own, as calls() answers it."""
    return calls((name, arguments), limit=limit)[0]


def mcu_image():
    """The bytes of a sound MCU image for a TI board: a 20-byte head (version, then the control and
    boot-data sections' addresses and lengths), 64 control bytes and a boot-data section that opens
    with a version-3 header naming a QAPU-AR0234 (both of its checksums summed as the firmware
    sums them), as the maker's images are laid out."""
    version = bytes([24, 8, 1, 0])
    control = bytes([0xC0]) * 64
    header = bytearray(125)
    header[0] = 3                                   # header version
    struct.pack_into("<H", header, 3, 0x0143)       # sensor type
    header[21:21 + 11] = b"QAPU-AR0234"             # product name
    header[103:105] = version[0:2]
    header[105] = version[2]
    header[107] = version[3]
    struct.pack_into("<H", header, 101, sum(header[:101]) % 0xFFFF)
    struct.pack_into("<H", header, 123, sum(header[:123]) % 0xFFFF)
    boot_data = bytes(header) + bytes([0xB0]) * 32
    head = version + struct.pack("<IIII", 0, len(control), 0x10000, len(boot_data))
    return head + control + boot_data


def _image(arguments):
    return bytes.fromhex(arguments["image"])


def _status_and_problem(answer):
    status, info = answer
    return [status, info.problem]


def _lock(lock):
    refusal = lock.refusal
    answer = {"held": bool(lock), "holder": refusal.holder, "node": refusal.node, "problem": refusal.problem}
    lock.release()
    return answer


def _plain(value):
    if isinstance(value, (tuple, list)):
        return [_plain(v) for v in value]
    if isinstance(value, dict):
        return {k: _plain(v) for k, v in value.items()}
    if hasattr(value, "name"):
        return value.name
    if isinstance(value, (int, float, str, bool)) or value is None:
        return value
    return str(value)


def _main(path):
    # The library logs to standard output too: the answers go to a file of their own.
    import pykavelosdk as kv
    lines = []
    kv.KvSetLogCallback(lambda level, line: lines.append(line))
    answers = []
    for name, arguments in json.load(sys.stdin):
        started = time.monotonic()
        result = CALLS[name](kv, arguments)
        seconds = time.monotonic() - started
        kv.KvClearLogCallback()  # returns once every line logged so far has been delivered
        answers.append({"result": _plain(result), "log": lines, "seconds": seconds})
        lines = []
        kv.KvSetLogCallback(lambda level, line: lines.append(line))
    kv.KvClearLogCallback()
    with open(path, "w") as file:
        json.dump(answers, file)


if __name__ == "__main__":
    _main(sys.argv[1])
