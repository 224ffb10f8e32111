"""The README's plain `pip install .` and the package build of ./dev tool and the tests
(scripts/install-package.sh) configure CMake in build folders of their own: in a shared one, the
isolated build of the one and the project environment's build of the other reconfigure each other's
tree, and the next `./dev tool` rebuilds the library in full.

Both roads run through pip and scikit-build-core as they are, on a copy of the checkout, with a
stand-in `cmake` on PATH that answers the version queries as the real one and records, then fails,
the configure step (its first call). The plain road runs without build isolation here (no download); the build
folder does not depend on it."""

import os
import re
import shlex
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

CMAKE = """#!/bin/sh
case "$1" in
  -E|--version|--help) exec {real} "$@" ;;
esac
echo "$*" >> "{log}"
exit 1
"""


@pytest.fixture
def checkout(tmp_path):
    """A copy of the checkout without its build folders and environments, and the configure log."""
    copy = tmp_path / "checkout"
    copy.mkdir()
    for entry in os.listdir(ROOT):
        if not entry.startswith("build") and entry not in (".venv", "venv", ".git"):
            os.symlink(os.path.join(ROOT, entry), str(copy / entry))
    tools = tmp_path / "tools"
    tools.mkdir()
    log = tmp_path / "configure.log"
    real = subprocess.run(["sh", "-c", "command -v cmake"], capture_output=True, text=True).stdout.strip()
    (tools / "cmake").write_text(CMAKE.format(real=real, log=log))
    (tools / "cmake").chmod(0o755)
    return copy, tools, log


# Each installs into a folder of the test's (should the stand-in let the build through), never into
# the environment of the interpreter running the test.
ROADS = {
    "pip install .": lambda python, target: [python, "-m", "pip", "install", "--no-build-isolation", "--no-deps",
                                             "-q", "--target", target, "."],
    "scripts/install-package.sh": lambda python, target: ["scripts/install-package.sh", python, "--target", target],
}


def configured_build_folder(checkout, road):
    copy, tools, log = checkout
    if log.exists():
        log.unlink()
    env = dict(os.environ, PATH="{}:{}".format(tools, os.environ["PATH"]),
               PIP_CACHE_DIR=str(copy.parent / "pip-cache"))
    env.pop("PYTHONPATH", None)
    result = subprocess.run(ROADS[road](sys.executable, str(copy.parent / "target")), cwd=str(copy), env=env,
                            capture_output=True, text=True, timeout=300)
    assert result.returncode != 0 and log.exists(), result.stdout + result.stderr
    configure = shlex.split(log.read_text().splitlines()[0])
    given = next(a for a in configure if a.startswith("-B"))
    folder = given[2:] or configure[configure.index("-B") + 1]
    return os.path.realpath(os.path.join(str(copy), folder))


def test_plain_pip_and_the_project_s_package_build_use_folders_of_their_own(checkout):
    folders = {road: configured_build_folder(checkout, road) for road in ROADS}
    top = os.path.realpath(str(checkout[0]))
    for road, folder in folders.items():
        # Directly in the top, as ./dev's build/ (which the compiler cache then serves both from),
        # and a build* folder that git and ./dev test's check of the checkout leave out.
        assert os.path.dirname(folder) == top and os.path.basename(folder).startswith("build"), (road, folder)
    assert folders["pip install ."] != folders["scripts/install-package.sh"], folders


def test_the_package_builds_compile_the_library_as_the_normal_build_does(checkout):
    # The same build type as ./dev's build/: the compiler cache gives the package builds its objects.
    with open(os.path.join(ROOT, "dev")) as f:
        normal = re.search(r"-DCMAKE_BUILD_TYPE=(\w+) \"\$@\"", f.read()).group(1)
    for road in ROADS:
        configured_build_folder(checkout, road)
        types = [a.split("=", 1)[1] for a in shlex.split(checkout[2].read_text().splitlines()[0])
                 if a.startswith("-DCMAKE_BUILD_TYPE")]
        assert types and types[-1] == normal, (road, types)
