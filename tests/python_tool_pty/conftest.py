"""The control tool end to end: the console command `pykaveloctl` of the installed package on a
pseudo-terminal, with the real `inquirer`, inside a simulated machine started by the launcher
(KAVELO_WORLD names it)."""

import os
import sys

import numpy as np
import pexpect
import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "python", "pytests"))
from world_folders import pytest_collection_modifyitems  # noqa: E402,F401

DOWN = "\x1b[B"
ENTER = "\r"
CTRL_C = "\x03"

# The home menu and the camera main menu of a camera that is not QAPE, in display order.
HOME = ["Device List", "Media Route", "exit"]
CAMERA_MENU = ["Device Information", "Camera Control", "List Formats", "Image operations",
               "OSP Profile management", "Timestamp operations", "Sensor config operations",
               " < Back to Device List", "exit"]


def command():
    """The console command that the wheel installed beside this interpreter."""
    path = os.path.join(os.path.dirname(sys.executable), "pykaveloctl")
    assert os.access(path, os.X_OK), path
    return path


def tool_env():
    env = dict(os.environ)
    env["TERM"] = "xterm-256color"
    # The terminal library waits for replies to its queries, which a pseudo-terminal never sends.
    env["BLESSED_QUERY_TIMEOUT_SECONDS"] = "0"
    env.pop("PYTHONPATH", None)
    return env


def expected_raw_frame(size, number, seed=None):
    """The bytes of raw frame `number` of the fake camera: the frame number in bytes 0..7
    (little-endian), then byte i = (i + 7 * number + seed) mod 251."""
    seed = int(os.environ["KAVELO_FAKE_SEED"]) if seed is None else seed
    frame = (np.arange(size, dtype=np.int64) + 7 * (number % 251) + seed) % 251
    frame = frame.astype(np.uint8)
    frame[:8] = np.frombuffer(int(number).to_bytes(8, "little"), dtype=np.uint8)
    return frame


class Tool(object):
    """One run of the tool on a pseudo-terminal."""

    def __init__(self, cwd, env=None):
        self.child = pexpect.spawn(command(), env=dict(tool_env(), **(env or {})), cwd=str(cwd), encoding="utf-8",
                                   codec_errors="replace", dimensions=(50, 160), timeout=30)

    def expect(self, text):
        self.child.expect_exact(text)

    def menu(self, message, choices, pick):
        """Waits for the list question `message` (None: a question without one) with `choices` on
        screen and picks the item `pick`."""
        if message is not None:
            self.expect(message)
        self.expect(choices[0])
        if len(choices) > 1:
            self.expect(choices[-1])
        self.child.send(DOWN * choices.index(pick) + ENTER)

    def typed(self, prompt, line):
        """Types `line` (a str, or bytes sent as they are) at `prompt`."""
        self.expect(prompt)
        if isinstance(line, bytes):
            os.write(self.child.child_fd, line + b"\r")
        else:
            self.child.sendline(line)

    def ends(self):
        """Waits for the end; returns the exit status."""
        self.child.expect(pexpect.EOF)
        self.child.close()
        assert self.child.signalstatus is None, "ended by a signal"
        return self.child.exitstatus

    def stop(self):
        if self.child.isalive():
            self.child.terminate(force=True)


@pytest.fixture
def tool(tmp_path):
    runs = []

    def start(env=None):
        t = Tool(tmp_path, env)
        runs.append(t)
        return t

    yield start
    for t in runs:
        t.stop()


@pytest.fixture(scope="session")
def world():
    return os.environ.get("KAVELO_WORLD", "")
