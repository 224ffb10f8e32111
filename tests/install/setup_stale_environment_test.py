"""scripts/setup.sh on an environment that cannot be kept: its interpreter gone (pyenv removed the
3.9 release that made it) or no CPython 3.9, no pyvenv.cfg, scripts that start another folder's
Python (the checkout moved or copied), no folder at all. It is made again from the 3.9 found, with
one line saying why, and a second run prints nothing; without a 3.9, setup.sh says what it says on a
machine without one and leaves the environment alone.

The Python step runs as in setup_repair_test.py (sourced, as ./dev runs it, on a copy, nothing
downloaded)."""

import os
import shutil
import subprocess

import pytest

from setup_repair_test import BASE, checkout, make_venv, set_up  # noqa: F401 (checkout: a fixture)


NOTE = ("CPython 3.9 not found: the Python package, ./dev tool and ./dev test need it; install it with "
        "'pyenv install 3.9' or set KAVELO_PYTHON39 to a python3.9")


def other_python():
    """A Python other than 3.9 that makes environments, with its name as setup.sh reports it."""
    for python in ("/usr/bin/python3", "/usr/bin/python3.11", "/usr/bin/python3.12", "/usr/bin/python3.10"):
        if os.path.exists(python):
            said = subprocess.run([python, "-c", "import platform; print(platform.python_implementation(), "
                                   "platform.python_version())"], capture_output=True, text=True, timeout=60)
            if said.returncode == 0 and not said.stdout.startswith("CPython 3.9."):
                return python, said.stdout.strip()
    pytest.skip("no Python but 3.9 in /usr/bin to make an environment with")


def interpreter_gone(checkout, tmp_path):
    # Made by a 3.9 release that pyenv removed since (an upgrade to the next patch release).
    release = tmp_path / "3.9.17" / "bin"
    release.mkdir(parents=True)
    (release / "python3.9").symlink_to(BASE)
    venv, _ = make_venv(checkout, False, python=str(release / "python3.9"))
    shutil.rmtree(str(tmp_path / "3.9.17"))
    return checkout, "its interpreter {}/bin/python is gone".format(venv)


def made_by_another_python(checkout, tmp_path):
    python, said = other_python()
    subprocess.run([python, "-m", "venv", "--without-pip", str(checkout / ".venv")], check=True, timeout=120)
    return checkout, "its interpreter is {}, not CPython 3.9".format(said)


def without_pyvenv_cfg(checkout, tmp_path):
    venv, _ = make_venv(checkout, False)
    (venv / "pyvenv.cfg").unlink()
    return checkout, "it has no pyvenv.cfg"


def moved(checkout, tmp_path, keep_the_old=False):
    old = tmp_path / "old-place"
    shutil.copytree(str(checkout), str(old), symlinks=True)
    shutil.rmtree(str(checkout))
    venv, _ = make_venv(old, True)
    with open(str(venv / "bin" / "pip")) as f:
        started = f.readline()[2:].strip()
    if keep_the_old:
        shutil.copytree(str(old), str(checkout), symlinks=True)
    else:
        shutil.move(str(old), str(checkout))
    return checkout, "its scripts start {} (the checkout was moved or copied)".format(started)


def copied(checkout, tmp_path):
    return moved(checkout, tmp_path, keep_the_old=True)


def a_file(checkout, tmp_path):
    (checkout / ".venv").write_text("not an environment\n")
    return checkout, "it is no folder"


def a_link_to_nothing(checkout, tmp_path):
    (checkout / ".venv").symlink_to(tmp_path / "gone")
    return checkout, "it is no folder"


STALE = [interpreter_gone, made_by_another_python, without_pyvenv_cfg, moved, copied, a_file, a_link_to_nothing]


@pytest.mark.parametrize("stale", STALE, ids=[s.__name__ for s in STALE])
def test_an_environment_that_cannot_be_kept_is_made_again(checkout, tmp_path_factory, stale):
    checkout, why = stale(checkout, tmp_path_factory.mktemp("elsewhere"))
    venv = checkout / ".venv"
    out = set_up(checkout)
    assert out.splitlines()[0] == "Making {} again with {}: {}.".format(venv, BASE, why), out
    assert "Making " not in "".join(out.splitlines()[1:]), out
    prefix = subprocess.run([str(venv / "bin" / "python"), "-c", "import sys; print(sys.prefix, sys.version_info[:2])"],
                            capture_output=True, text=True, timeout=60)
    assert prefix.stdout.strip() == "{} (3, 9)".format(venv), prefix.stdout + prefix.stderr
    with open(str(venv / "bin" / "pip")) as f:
        assert f.readline().startswith("#!{}/bin/python".format(venv))
    assert set_up(checkout) == ""


@pytest.mark.parametrize("stale", [interpreter_gone, made_by_another_python, a_file],
                         ids=["interpreter_gone", "made_by_another_python", "a_file"])
def test_without_a_python39_a_stale_environment_is_left_and_the_note_given(checkout, tmp_path_factory, stale):
    checkout, _ = stale(checkout, tmp_path_factory.mktemp("elsewhere"))
    venv = checkout / ".venv"
    before = sorted(os.listdir(str(venv))) if venv.is_dir() else venv.read_text()
    home = tmp_path_factory.mktemp("home")
    result = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; setup_python',
                             str(checkout / "scripts" / "setup.sh")],
                            env={"PATH": "/usr/bin:/bin", "HOME": str(home), "LANG": "C.UTF-8"},
                            capture_output=True, text=True, timeout=120)
    assert (result.returncode, result.stdout, result.stderr.splitlines()) == (3, "", [NOTE]), result.stderr
    assert (sorted(os.listdir(str(venv))) if venv.is_dir() else venv.read_text()) == before


def test_an_environment_reached_through_a_link_is_kept(checkout, tmp_path_factory):
    # Its scripts name the folder the link leads to: the same environment, not a moved one.
    elsewhere = tmp_path_factory.mktemp("environments")
    venv, _ = make_venv(elsewhere, True)
    (checkout / ".venv").symlink_to(venv)
    assert set_up(checkout) == ""
    assert os.readlink(str(checkout / ".venv")) == str(venv)
