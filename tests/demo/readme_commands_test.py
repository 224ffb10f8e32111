"""The commands of README.md's sections on Python and the control tool, run as written from where
the README says to run them: the top of a checkout (a folder holding the checkout's entries, with
`venv` and `.venv` standing for the environment the package was installed into and `build` for
this build), inside the simulated machine of `./dev tool` (a UVC camera and the maker's camera).

Two commands are not run here: `python3.9 -m venv venv && venv/bin/pip install .` (building the
wheel is what the fixture python.install does, through scripts/install-package.sh: the same package
from the same pyproject.toml, built with the project environment's tools instead of an isolated
build; install.PipAndDevBuildInFoldersOfTheirOwn runs the plain pip road) and `ctest --test-dir build -R 'python\\.tool'` (it runs tests of this suite)."""

import os
import re
import subprocess
import sys

import pexpect
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KAVELO_BUILD_DIR", os.path.join(ROOT, "build"))
SECTIONS = ("### Trying the control tool", "## Python", "### The control tool")
NOT_RUN = ("python3.9 -m venv venv && venv/bin/pip install .", "ctest --test-dir build -R 'python\\.tool'")
DOWN = "\x1b[B"
ENTER = "\r"


def readme_commands():
    """Every command of the sections: the lines of their sh blocks (without the comment after
    them) and the commands quoted inline as `python -c "..."`."""
    with open(os.path.join(ROOT, "README.md")) as f:
        text = f.read()
    parts = re.split(r"^(#{2,3} .*)$", text, flags=re.M)
    commands = []
    for heading, body in zip(parts[1::2], parts[2::2]):
        if not heading.startswith(SECTIONS):
            continue
        for block in re.findall(r"```sh\n(.*?)```", body, flags=re.S):
            for line in block.splitlines():
                command = re.sub(r"\s+#.*$", "", line).strip()
                if command:
                    commands.append(command)
        commands += re.findall(r'`(python -c "[^`]*")`', body)
    return commands


COMMANDS = readme_commands()


def test_the_sections_hold_the_commands_this_test_knows():
    assert set(NOT_RUN) <= set(COMMANDS)
    assert len(COMMANDS) == 7, COMMANDS


@pytest.fixture(scope="module")
def top(tmp_path_factory):
    """The top of a checkout as a user has it after `./dev tool` or the README's pip install."""
    folder = tmp_path_factory.mktemp("checkout")
    for entry in os.listdir(ROOT):
        if entry not in ("build", ".venv", "venv"):
            os.symlink(os.path.join(ROOT, entry), folder / entry)
    os.symlink(BUILD, folder / "build")
    os.symlink(sys.prefix, folder / ".venv")
    os.symlink(sys.prefix, folder / "venv")
    return folder


def environment():
    env = dict(os.environ)
    env["TERM"] = "xterm-256color"
    # The terminal library waits for replies to its queries, which a pseudo-terminal never sends.
    env["BLESSED_QUERY_TIMEOUT_SECONDS"] = "0"
    env.pop("PYTHONPATH", None)
    # `python` and `pykaveloctl` as with the environment activated.
    env["PATH"] = os.path.join(sys.prefix, "bin") + os.pathsep + env["PATH"]
    return env


def in_simulated_machine(command):
    """argv running `command` through the shell inside the simulated machine of ./dev tool."""
    return [os.path.join(ROOT, "tests", "umockdev-run"), os.path.join(BUILD, "tests", "kavelo_simulated_camera"),
            "--maker", "bash", "-c", command]


def kind(command):
    if command in NOT_RUN:
        return "not run"
    if "pytest" in command:
        return "tests"
    if "import pykavelosdk as kv" in command:
        return "discovery"
    return "tool"


@pytest.mark.parametrize("command", [c for c in COMMANDS if kind(c) == "discovery"])
def test_the_quick_start_lists_the_simulated_cameras(top, command):
    result = subprocess.run(in_simulated_machine(command), cwd=str(top), env=environment(), capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "(2, KvStringList[Simulated UVC Camera (/dev/video0), DRO Simulated-00001 (/dev/video1)])" \
        in result.stdout


@pytest.mark.parametrize("command", [c for c in COMMANDS if kind(c) == "tool"])
def test_the_tool_starts_and_ends(top, command):
    argv = ["bash", "-c", command] if command.startswith("scripts/try-tool.sh") else in_simulated_machine(command)
    child = pexpect.spawn(argv[0], argv[1:], cwd=str(top), env=environment(), encoding="utf-8",
                          codec_errors="replace", dimensions=(50, 160), timeout=60)
    try:
        child.expect_exact("pyKaveloCtl")
        child.expect_exact("exit")
        child.send(ENTER)  # "Device List"
        child.expect_exact("Cameras List")
        child.expect_exact("DRO Simulated")
        child.sendintr()
        child.expect_exact("Exiting...")
        child.expect(pexpect.EOF)
    finally:
        transcript = child.before
        child.close(force=True)
    assert "Traceback" not in (transcript or "")
    assert child.signalstatus is None and child.exitstatus == 0


@pytest.mark.parametrize("command", [c for c in COMMANDS if kind(c) == "tests"])
def test_the_tools_tests_run_on_the_installed_package(top, command):
    result = subprocess.run(["bash", "-c", command], cwd=str(top), env=environment(), capture_output=True,
                            text=True, timeout=900)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    assert " passed" in result.stdout
