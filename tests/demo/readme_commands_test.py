"""The commands of the sections on Python and the control tool (README.md's, docs/python.md's and
docs/development.md's), run as written from where they say to run them, on a machine whose
`python3` is pyenv's (a stand-in of pyenv's shims, which only hands out versions, first on PATH,
its global version 3.9 with 3.11 installed beside it; no environment activated). They run from
the top of a checkout (a copy of the checkout's files, with `build` standing for this build and
`.venv` for the project's environment, which the package was installed into), the camera commands
inside the simulated machine of `./dev tool` (a UVC camera and the maker's camera).

The first command makes `venv` in that folder and installs the package into it with pip, as a user
does (an isolated build in the folder's build-pip-<wheel tag>/, whose library stays built from one
run to the next, its objects from the compiler cache this build filled); the commands on `venv` run
after it. The user's home is a folder of its own, which nothing writes into: pip's cache is this
build's pip-cache/, and pip takes the packages it installs (the build's requirements, the package's
dependencies) from this build's wheels/ (the fixture python.wheels fetched them), not from the package
index. One command is not run: `ctest --test-dir build -R
'python\\.tool'` (it runs tests of this suite)."""

import functools
import os
import pathlib
import re
import shutil
import subprocess
import sys

import pexpect
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("KAVELO_BUILD_DIR", os.path.join(ROOT, "build"))
# (file, heading) of each section whose commands are run; a command shown twice runs once.
SECTIONS = (("README.md", "## Python"), ("docs/python.md", "## Installing and using the package"),
            ("docs/python.md", "### The control tool"), ("docs/development.md", "### Trying the control tool"))
NOT_RUN = ("ctest --test-dir build -R 'python\\.tool'",)
DOWN = "\x1b[B"
ENTER = "\r"
PATH = "/usr/local/bin:/usr/bin:/bin"

# pyenv's shims as far as handing out versions goes: the version PYENV_VERSION names (a release, or
# a prefix such as 3.9 for its newest release), else the global one.
SHIM = """#!/bin/sh
root=$(dirname "$(dirname "$0")")
name=$(basename "$0")
version=${PYENV_VERSION:-$(cat "$root/version")}
for release in $(ls "$root/versions" | sort -rV); do
  case "$release" in
    "$version"|"$version".*)
      if [ -x "$root/versions/$release/bin/$name" ]; then exec "$root/versions/$release/bin/$name" "$@"; fi ;;
  esac
done
echo "pyenv: $name: command not found" >&2
exit 127
"""


def readme_commands():
    """Every command of the sections: the lines of their sh blocks (without the comment after
    them) and the commands quoted inline as `[venv/bin/]python -c "..."`, each once."""
    commands = []
    for name, wanted in SECTIONS:
        with open(os.path.join(ROOT, name)) as f:
            text = f.read()
        parts = re.split(r"^(#{2,3} .*)$", text, flags=re.M)
        bodies = [body for heading, body in zip(parts[1::2], parts[2::2]) if heading.startswith(wanted)]
        assert len(bodies) == 1, (name, wanted)
        found = []
        for block in re.findall(r"```sh\n(.*?)```", bodies[0], flags=re.S):
            for line in block.splitlines():
                command = re.sub(r"\s+#.*$", "", line).strip()
                if command:
                    found.append(command)
        found += re.findall(r'`((?:venv/bin/)?python -c "[^`]*")`', bodies[0])
        commands += [command for command in found if command not in commands]
    return commands


COMMANDS = readme_commands()


def test_the_sections_hold_the_commands_this_test_knows():
    assert set(NOT_RUN) <= set(COMMANDS)
    assert len(COMMANDS) == 7, COMMANDS


@pytest.fixture(scope="module")
def pyenv(tmp_path_factory):
    """The shims folder of a pyenv whose global version is 3.9.18 (this interpreter), with 3.11.7
    (Debian's python3) installed beside it."""
    root = tmp_path_factory.mktemp("pyenv")
    releases = {"3.9.18": os.path.realpath(sys.executable), "3.11.7": "/usr/bin/python3"}
    for release, python in releases.items():
        (root / "versions" / release / "bin").mkdir(parents=True)
        if os.path.exists(python):
            for name in ("python", "python3", "python" + release.rsplit(".", 1)[0]):
                (root / "versions" / release / "bin" / name).symlink_to(python)
    (root / "version").write_text("3.9.18\n")
    (root / "home").mkdir()
    (root / "shims").mkdir()
    for name in ("python", "python3", "python3.9", "python3.11"):
        (root / "shims" / name).write_text(SHIM)
        (root / "shims" / name).chmod(0o755)
    for program in ("python3.9", "pyenv"):
        assert shutil.which(program, path=PATH) is None, "this machine has {} on {}".format(program, PATH)
    return root / "shims"


@pytest.fixture(scope="module")
def top():
    """The top of a checkout as a user has it after `./dev tool`: a copy of the checkout's files in
    this build's folder readme-checkout/ (kept, with the files' times and the package's build folder
    build-pip-<wheel tag>, so that the README's package build there is incremental), its build/ this
    build's entries."""
    folder = os.path.join(BUILD, "readme-checkout")
    os.makedirs(folder, exist_ok=True)
    for entry in os.listdir(folder):
        if entry != "build" and not entry.startswith("build-pip-"):
            path = os.path.join(folder, entry)
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)
    for entry in os.listdir(ROOT):
        if entry.startswith("build") or entry in (".venv", "venv", ".git"):
            continue
        source, target = os.path.join(ROOT, entry), os.path.join(folder, entry)
        if os.path.isdir(source):
            shutil.copytree(source, target, symlinks=True, ignore=shutil.ignore_patterns("__pycache__"))
        else:
            shutil.copy2(source, target)
    build = os.path.join(folder, "build")
    os.makedirs(build, exist_ok=True)
    for entry in os.listdir(BUILD):
        link = os.path.join(build, entry)
        if entry not in ("pip", "readme-checkout") and not os.path.lexists(link):
            os.symlink(os.path.join(BUILD, entry), link)
    os.symlink(sys.prefix, os.path.join(folder, ".venv"))
    return pathlib.Path(folder)


def environment(shims):
    """A user's environment, in a home of its own (which stays empty) and with pip's cache in this
    build's folder."""
    env = dict(os.environ)
    env["HOME"] = str(home_of(shims))
    env["PIP_CACHE_DIR"] = os.path.join(BUILD, "pip-cache")
    env["PIP_NO_INDEX"] = "1"
    env["PIP_FIND_LINKS"] = os.path.join(BUILD, "wheels")
    # A compiler launcher the caller's environment names (ccache) keeps its cache where it is.
    if "CCACHE_DIR" not in env and compiler_cache():
        env["CCACHE_DIR"] = compiler_cache()
    env["TERM"] = "xterm-256color"
    # The terminal library waits for replies to its queries, which a pseudo-terminal never sends.
    env["BLESSED_QUERY_TIMEOUT_SECONDS"] = "0"
    for name in ("PYTHONPATH", "PYTHONHOME", "VIRTUAL_ENV", "PYENV_VERSION", "PYENV_ROOT"):
        env.pop(name, None)
    env["PATH"] = "{}:{}".format(shims, PATH)
    return env


@functools.lru_cache(maxsize=None)
def compiler_cache():
    """ccache's cache folder as the caller has it, or None."""
    if shutil.which("ccache") is None:
        return None
    said = subprocess.run(["ccache", "--get-config", "cache_dir"], capture_output=True, text=True, timeout=60)
    return said.stdout.strip() if said.returncode == 0 and said.stdout.strip() else None


def home_of(shims):
    return shims.parent / "home"


def assert_the_home_is_untouched(shims):
    home = home_of(shims)
    assert sorted(str(p.relative_to(home)) for p in home.rglob("*")) == []


INSTALLED = {}


@pytest.fixture(scope="module")
def venv(top, pyenv):
    """`venv` made and the package installed into it by the README's first command (run once)."""
    if not INSTALLED:
        command = next(c for c in COMMANDS if kind(c) == "install")
        result = subprocess.run(["bash", "-c", command], cwd=str(top), env=environment(pyenv), capture_output=True,
                                text=True, timeout=1500)
        INSTALLED["said"] = (result.returncode, result.stdout[-3000:] + result.stderr[-3000:])
    status, said = INSTALLED["said"]
    assert status == 0, said
    assert_the_home_is_untouched(pyenv)
    return top / "venv"


def test_the_first_command_makes_venv_with_39_and_installs_the_package(venv):
    said = subprocess.run([str(venv / "bin" / "python"), "-c", "import sys, pykavelosdk; "
                           "print(sys.version_info[:2], sys.prefix, pykavelosdk.__file__)"],
                          cwd="/", capture_output=True, text=True, timeout=120)
    assert said.returncode == 0, said.stderr
    assert said.stdout.split() == ["(3,", "9)", str(venv),
                                   str(venv / "lib" / "python3.9" / "site-packages" / "pykavelosdk" / "__init__.py")]


def setting(request, command):
    """The environment to run a command in, after the first command when it uses `venv`."""
    if re.search(r"(^|[\s\"'])venv/", command):
        request.getfixturevalue("venv")
    return environment(request.getfixturevalue("pyenv"))


def in_simulated_machine(command):
    """argv running `command` through the shell inside the simulated machine of ./dev tool."""
    return [os.path.join(ROOT, "tests", "umockdev-run"), os.path.join(BUILD, "tests", "kavelo_simulated_camera"),
            "--maker", "bash", "-c", command]


def kind(command):
    if command in NOT_RUN:
        return "not run"
    if " -m venv venv" in command:
        return "install"
    if "pytest" in command:
        return "tests"
    if "import pykavelosdk as kv" in command:
        return "discovery"
    return "tool"


@pytest.mark.parametrize("command", [c for c in COMMANDS if kind(c) == "discovery"])
def test_the_quick_start_lists_the_simulated_cameras(request, top, command):
    result = subprocess.run(in_simulated_machine(command), cwd=str(top), env=setting(request, command),
                            capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "(2, KvStringList[Simulated UVC Camera (/dev/video0), DRO Simulated-00001 (/dev/video1)])" \
        in result.stdout
    assert_the_home_is_untouched(request.getfixturevalue("pyenv"))


@pytest.mark.parametrize("command", [c for c in COMMANDS if kind(c) == "tool"])
def test_the_tool_starts_and_ends(request, top, command):
    argv = ["bash", "-c", command] if command.startswith("scripts/try-tool.sh") else in_simulated_machine(command)
    child = pexpect.spawn(argv[0], argv[1:], cwd=str(top), env=setting(request, command), encoding="utf-8",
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
    assert_the_home_is_untouched(request.getfixturevalue("pyenv"))


@pytest.mark.parametrize("command", [c for c in COMMANDS if kind(c) == "tests"])
def test_the_tools_tests_run_on_the_installed_package(request, top, command):
    result = subprocess.run(["bash", "-c", command], cwd=str(top), env=setting(request, command), capture_output=True,
                            text=True, timeout=900)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    assert " passed" in result.stdout
    assert_the_home_is_untouched(request.getfixturevalue("pyenv"))
