"""scripts/setup.sh on an environment that cannot be kept: its interpreter gone (pyenv removed the
3.9 release that made it) or no CPython 3.9, no pyvenv.cfg, scripts or a bin/activate of another
folder (the checkout moved or copied, also from a path with a space or a long one), no folder at
all. It is made again from the 3.9 found, with one line saying why, and a second run prints
nothing; without a 3.9, setup.sh says what it says on a machine without one and leaves the
environment alone. An environment whose python runs as the interpreter it was made from stops
setup.sh before it changes anything.

The Python step runs as in setup_repair_test.py (sourced, as ./dev runs it, on a copy, nothing
downloaded), on environments made from copies of the interpreters (conftest.py)."""

import os
import re
import shutil
import subprocess

import pytest

from conftest import files_of
from setup_repair_test import base, checkout, made_environments  # noqa: F401 (fixtures)

# The checkout these tests come from is left as it was (conftest.py): they never run setup.sh there.
pytestmark = pytest.mark.usefixtures("checkout_left_alone")


NOTE = ("Neither CPython 3.9 nor Debian's python3 found: the Python package, ./dev tool and ./dev test need one; "
        "install python3 and python3-venv with apt-get, or 3.9 with 'pyenv install 3.9', or set KAVELO_PYTHON39 "
        "to a python3.9")
# pip starts a script with "#!<python>" when that line fits in 127 bytes and holds no space, and
# otherwise with "#!/bin/sh" and "'''exec' <python> ...", the path in double quotes when it holds a
# space.
LONG = "a-folder-name-long-enough-that-the-scripts-of-an-environment-inside-it-start-their-python-through-sh"


def interpreter_gone(checkout, tmp_path, base):
    # Made by a 3.9 release that pyenv removed since (an upgrade to the next patch release).
    release = tmp_path / "3.9.17" / "bin"
    release.mkdir(parents=True)
    (release / "python3.9").symlink_to(base.python)
    venv, _ = base.make_venv(checkout, False, python=str(release / "python3.9"))
    shutil.rmtree(str(tmp_path / "3.9.17"))
    return "its interpreter {}/bin/python is gone".format(venv)


def made_by_another_python(checkout, tmp_path, base, other):
    python, said = other
    subprocess.run([str(python), "-m", "venv", "--without-pip", str(checkout / ".venv")], check=True, timeout=120)
    return "its interpreter is {}, not CPython 3.9".format(said)


def without_pyvenv_cfg(checkout, tmp_path, base):
    # Its python runs as the (copied) interpreter it links to.
    venv, _ = base.make_venv(checkout, False)
    (venv / "pyvenv.cfg").unlink()
    return "it has no pyvenv.cfg"


def a_link_to_an_interpreter_s_prefix(checkout, tmp_path, base):
    # Only the link goes when the environment is made again (the base fixture sees the copy whole).
    prefix = os.path.dirname(os.path.dirname(base.python))
    (checkout / ".venv").symlink_to(prefix)
    if not os.path.exists(os.path.join(prefix, "bin", "python")):  # a copy of a system interpreter's files
        return "its interpreter {}/bin/python is gone".format(checkout / ".venv")
    return "it has no pyvenv.cfg"


def started_python(script):
    """The interpreter a script of pip's starts, in either form pip writes."""
    with open(str(script)) as f:
        first, second = f.readline().strip(), f.readline()
    if first == "#!/bin/sh":
        quoted, bare = re.match(r"'''exec' (?:\"([^\"]+)\"|(\S+))", second).groups()
        return quoted or bare
    return first[2:]


def moved(checkout, tmp_path, base, keep_the_old=False, with_pip=True, old_name="old-place"):
    old = tmp_path / old_name
    shutil.copytree(str(checkout), str(old), symlinks=True)
    shutil.rmtree(str(checkout))
    venv, _ = base.make_venv(old, with_pip)
    started = started_python(venv / "bin" / "pip") if with_pip else None
    if keep_the_old:
        shutil.copytree(str(old), str(checkout), symlinks=True)
    else:
        shutil.move(str(old), str(checkout))
    if with_pip:
        return "its scripts start {} (the checkout was moved or copied)".format(started)
    return "its bin/activate is for {} (the checkout was moved or copied)".format(venv)


def copied(checkout, tmp_path, base):
    return moved(checkout, tmp_path, base, keep_the_old=True)


def moved_from_a_folder_with_a_space(checkout, tmp_path, base):
    return moved(checkout, tmp_path, base, old_name="old place")


def copied_from_a_folder_with_a_space(checkout, tmp_path, base):
    return moved(checkout, tmp_path, base, keep_the_old=True, old_name="old place")


def moved_from_a_long_path(checkout, tmp_path, base):
    return moved(checkout, tmp_path, base, old_name=LONG)


def copied_from_a_long_path(checkout, tmp_path, base):
    return moved(checkout, tmp_path, base, keep_the_old=True, old_name=LONG)


def moved_without_pip(checkout, tmp_path, base):
    return moved(checkout, tmp_path, base, with_pip=False)


def copied_without_pip(checkout, tmp_path, base):
    return moved(checkout, tmp_path, base, keep_the_old=True, with_pip=False)


def a_file(checkout, tmp_path, base):
    (checkout / ".venv").write_text("not an environment\n")
    return "it is no folder"


def a_link_to_nothing(checkout, tmp_path, base):
    (checkout / ".venv").symlink_to(tmp_path / "gone")
    return "it is no folder"


STALE = [interpreter_gone, made_by_another_python, without_pyvenv_cfg, a_link_to_an_interpreter_s_prefix, moved,
         copied, moved_from_a_folder_with_a_space, copied_from_a_folder_with_a_space, moved_from_a_long_path,
         copied_from_a_long_path, moved_without_pip, copied_without_pip, a_file, a_link_to_nothing]


def make_stale(request, stale, checkout, tmp_path, base):
    if stale is made_by_another_python:
        return stale(checkout, tmp_path, base, request.getfixturevalue("other_python"))
    return stale(checkout, tmp_path, base)


@pytest.mark.parametrize("stale", STALE, ids=[s.__name__ for s in STALE])
def test_an_environment_that_cannot_be_kept_is_made_again(request, checkout, base, tmp_path_factory, stale):
    why = make_stale(request, stale, checkout, tmp_path_factory.mktemp("elsewhere"), base)
    venv = checkout / ".venv"
    out = base.set_up(checkout)
    assert out.splitlines()[0] == "Making {} again with {}: {}.".format(venv, base.python, why), out
    assert "Making " not in "".join(out.splitlines()[1:]), out
    prefix = subprocess.run([str(venv / "bin" / "python"), "-c", "import sys; print(sys.prefix, sys.version_info[:2])"],
                            capture_output=True, text=True, timeout=60)
    assert prefix.stdout.strip() == "{} (3, 9)".format(venv), prefix.stdout + prefix.stderr
    assert started_python(venv / "bin" / "pip").startswith("{}/bin/python".format(venv))
    assert base.set_up(checkout) == ""


@pytest.mark.parametrize("stale", [interpreter_gone, made_by_another_python, a_file],
                         ids=["interpreter_gone", "made_by_another_python", "a_file"])
def test_without_a_python39_a_stale_environment_is_left_and_the_note_given(request, checkout, base, tmp_path_factory,
                                                                           stale):
    make_stale(request, stale, checkout, tmp_path_factory.mktemp("elsewhere"), base)
    venv = checkout / ".venv"
    before = sorted(os.listdir(str(venv))) if venv.is_dir() else venv.read_text()
    home = tmp_path_factory.mktemp("home")
    result = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; setup_python',
                             str(checkout / "scripts" / "setup.sh")],
                            env={"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8",
                                 "KAVELO_SYSTEM_PYTHON": str(home / "no-python3")},
                            capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout, result.stderr.splitlines()) == (3, "", [NOTE]), result.stderr
    assert (sorted(os.listdir(str(venv))) if venv.is_dir() else venv.read_text()) == before


def test_an_environment_reached_through_a_link_is_kept(checkout, base, tmp_path_factory):
    # Its scripts name the folder the link leads to: the same environment, not a moved one.
    elsewhere = tmp_path_factory.mktemp("environments")
    venv, _ = base.make_venv(elsewhere, True)
    (checkout / ".venv").symlink_to(venv)
    assert base.set_up(checkout) == ""
    assert os.readlink(str(checkout / ".venv")) == str(venv)


STARTS_ITS_BASE = """#!/bin/sh
exec "{python}" "$@"
"""


def test_setup_changes_nothing_in_an_interpreter_that_is_not_a_virtual_environment(checkout, base):
    # An environment setup.sh keeps (pyvenv.cfg, CPython 3.9, no scripts of another folder) whose
    # python starts the interpreter it was made from: sys.prefix is the interpreter's own, where pip
    # would repair and install. Neither the environment nor the copy of the interpreter (the base
    # fixture) changes.
    venv, _ = base.make_venv(checkout, False)
    (venv / "bin" / "python").unlink()
    (venv / "bin" / "python").write_text(STARTS_ITS_BASE.format(python=base.python))
    (venv / "bin" / "python").chmod(0o755)
    before = files_of(venv)
    result = base.run_setup(checkout)
    assert (result.returncode, result.stdout, result.stderr.splitlines()) == (1, "", [
        "{}/bin/python runs as the interpreter it was made from, not in a virtual environment: setup.sh installs, "
        "repairs and removes nothing there. Remove {} and run scripts/setup.sh again.".format(venv, venv)]), \
        result.stdout + result.stderr
    assert files_of(venv) == before


def test_without_a_39_the_environment_is_made_from_the_system_python3(checkout, base, other_python, tmp_path_factory):
    # A machine whose pyenv 3.9 went (the environment's interpreter is gone, and no other 3.9 is
    # there): the environment is made again from Debian's python3, which the next run keeps.
    system, said = other_python
    why = interpreter_gone(checkout, tmp_path_factory.mktemp("elsewhere"), base)
    venv = checkout / ".venv"
    home = tmp_path_factory.mktemp("home")
    env = {"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8", "PYENV_ROOT": str(home / "no-pyenv"),
           "KAVELO_SYSTEM_PYTHON": str(system), "PYTHONPATH": str(base.packages), "PIP_NO_INDEX": "1",
           "TMPDIR": str(tmp_path_factory.mktemp("tmp"))}

    def run():
        return subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; setup_python',
                               str(checkout / "scripts" / "setup.sh")], env=env, capture_output=True, text=True,
                              timeout=300)

    first = run()
    assert first.returncode == 0, first.stdout + first.stderr
    assert first.stdout.splitlines()[0] == "Making {} again with {}: {}.".format(venv, system, why), first.stdout
    made = subprocess.run([str(venv / "bin" / "python"), "-c", "import platform; print(platform.python_version())"],
                          capture_output=True, text=True, timeout=60)
    assert made.stdout.strip() == said.split()[1]
    second = run()
    assert (second.returncode, second.stdout, second.stderr) == (0, "", "")
