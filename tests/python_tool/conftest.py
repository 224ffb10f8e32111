"""Rig of the control tool's in-process tests.

The tool is loaded by `tool_rig` (scripted prompt first, then the installed package or a stand-in).
Every library function the tool calls is replaced, per test, by a scripted camera world.

The checkout's source folder pykavelosdk, found first from the checkout's top, hands over to the
installed package when one is there; PYKAVELOCTL_TEST_INSTALLED=1 makes the run fail unless the installed package, binding
module included, is the one tested.
"""

import importlib.machinery
import os
import sys

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
if HERE not in sys.path:
    sys.path.insert(0, HERE)

import tool_prompt  # noqa: E402
import tool_rig  # noqa: E402
from tool_world import World  # noqa: E402

pykavelosdk, REAL_BINDING = tool_rig.prepare()
tool = tool_rig.load_tool()
SOURCE_PACKAGE = tool_rig.SOURCE_PACKAGE

# Set where the installed package is to be tested, so that a checkout's source can never stand in
# for it unnoticed.
if os.environ.get("PYKAVELOCTL_TEST_INSTALLED") == "1":
    if not REAL_BINDING or os.path.dirname(os.path.abspath(tool.__file__)) == SOURCE_PACKAGE:
        raise ImportError("the installed pykavelosdk with its binding module is not the one imported")
    if not tool.__file__.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
        raise ImportError("the tool imported is not the compiled module: " + tool.__file__)


@pytest.fixture
def pk():
    return pykavelosdk


@pytest.fixture
def prompts():
    """The scripted prompt of this test."""
    return tool_prompt.reset()


class Clears(object):
    def __init__(self):
        self.commands = []

    def __call__(self, command):
        self.commands.append(command)
        print("<clear>")
        return 0


@pytest.fixture
def clears(monkeypatch):
    marker = Clears()
    monkeypatch.setattr(os, "system", marker)
    return marker


class Typed(object):
    """Typed input: the lines are written to a pipe that becomes standard input."""

    def __init__(self, monkeypatch):
        self.monkeypatch = monkeypatch
        self.files = []
        self.lines([])

    def lines(self, lines):
        read_fd, write_fd = os.pipe()
        data = "".join(line + "\n" for line in lines).encode()
        assert len(data) < 60000, "keep typed input within one pipe buffer"
        os.write(write_fd, data)
        os.close(write_fd)
        stdin = os.fdopen(read_fd, "r")
        self.files.append(stdin)
        self.monkeypatch.setattr(sys, "stdin", stdin)
        return stdin

    def close(self):
        for f in self.files:
            f.close()


@pytest.fixture
def typed(monkeypatch):
    t = Typed(monkeypatch)
    yield t
    t.close()


@pytest.fixture
def world(pk, monkeypatch):
    w = World(pk)
    w.install(monkeypatch)
    return w


@pytest.fixture
def rig(prompts, clears, typed, world, pk, capsys):
    """Everything a screen test needs: the prompt, the clear marker, typed input, the camera world."""
    return Rig(prompts, clears, typed, world, pk, capsys)


class Rig(object):
    def __init__(self, prompts, clears, typed, world, pk, capsys):
        self.prompts = prompts
        self.clears = clears
        self.typed = typed
        self.world = world
        self.pk = pk
        self.capsys = capsys
        self.tool = tool

    def ctl(self):
        return tool.pyKaveloCtl(tool.main)

    def camera(self, **kw):
        from tool_world import Camera
        return Camera(self.pk, **kw)

    def handle(self, camera):
        """A handle on `camera` as the device list would have made it."""
        self.world.cameras = [camera]
        return self.world.KvInitialCameraDevice(0)

    def run_main(self):
        """Runs the tool until it ends; returns (exit status, printed text)."""
        with pytest.raises(SystemExit) as ended:
            tool.main()
        code = ended.value.code
        return (0 if code is None else code), self.capsys.readouterr().out

    def run_screen(self, screen, *args):
        """Runs one screen and the screens it hands on until the chain ends or the tool ends.

        Returns (exit status or None, printed text, what the chain's last screen returned)."""
        step = (screen, args)
        try:
            while step is not None:
                method, margs = step
                step = method(*margs)
        except SystemExit as ended:
            code = ended.code
            return (0 if code is None else code), self.capsys.readouterr().out, None
        return None, self.capsys.readouterr().out, step

    def out(self):
        return self.capsys.readouterr().out
