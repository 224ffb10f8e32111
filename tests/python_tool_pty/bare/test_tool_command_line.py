"""The console command's own options: `--help` and `--version` answer on standard output and end
with status 0 before the tool touches the terminal or the cameras."""

import importlib.metadata
import subprocess

import pytest

from conftest import command, tool_env


@pytest.fixture(autouse=True)
def bare_world(world):
    if world != "bare":
        pytest.skip("needs the world without cameras")


@pytest.mark.parametrize("option, first_line", [
    ("--help", "usage: pykaveloctl [--help | --version]"),
    ("-h", "usage: pykaveloctl [--help | --version]"),
    ("--version", "pykaveloctl "),
])
def test_an_option_answers_and_ends_without_the_terminal(option, first_line):
    # No terminal to read from or clear: the tool must not ask for either.
    done = subprocess.run([command(), option], stdin=subprocess.DEVNULL, capture_output=True, env=tool_env(),
                          timeout=120)
    assert done.returncode == 0, done.stderr
    out = done.stdout.decode("utf-8")
    assert out.startswith(first_line)
    assert "\x1b" not in out  # no clearing or cursor sequences
    assert done.stderr == b""


def test_the_version_is_the_packages():
    done = subprocess.run([command(), "--version"], stdin=subprocess.DEVNULL, capture_output=True, env=tool_env(),
                          timeout=120)
    # The command was installed beside this interpreter, with the package.
    version = importlib.metadata.version("pykavelosdk")
    assert done.stdout.decode() == "pykaveloctl " + version + "\n"
