"""Interpreters the setup tests may hand a broken environment to: copies, in this session's temporary
folder, of the interpreters this machine has. An environment without pyvenv.cfg runs as the
interpreter it links to, so whatever setup.sh does there by fault lands in the copy, never in an
interpreter of the machine. The copies go when the session ends."""

import glob
import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

# Prefixes shared with the rest of the system, where the interpreter's own files are copied instead
# of the whole prefix.
SYSTEM_PREFIXES = ("/", "/usr", "/usr/local")

ASK = "import os, sys; print(sys.base_prefix); print(os.path.realpath(sys.executable)); print('%d.%d' % sys.version_info[:2])"


def copy_of_interpreter(python, to):
    """A copy of <python>'s prefix at <to> (its whole prefix, or its executable and standard
    library when the prefix is a system one); the copy's executable."""
    said = subprocess.run([python, "-c", ASK], capture_output=True, text=True, timeout=60, check=True)
    prefix, executable, version = said.stdout.split("\n")[:3]
    if prefix in SYSTEM_PREFIXES:
        (to / "bin").mkdir(parents=True)
        (to / "lib").mkdir()
        shutil.copy2(executable, str(to / "bin"))
        subprocess.run(["cp", "-a", os.path.join(prefix, "lib", "python" + version), str(to / "lib")], check=True,
                       timeout=600)
        return to / "bin" / os.path.basename(executable)
    subprocess.run(["cp", "-a", prefix, str(to)], check=True, timeout=600)
    return to / os.path.relpath(executable, prefix)


ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def environment_identity(venv):
    """What setup.sh changes when it makes an environment again or repairs its pip: whether it is
    there, the folder itself, its configuration, its interpreter and pip (not the packages the
    Python tests install into it meanwhile)."""
    if not os.path.lexists(venv):
        return None
    info = os.lstat(venv)
    identity = {"folder": (info.st_mode, info.st_ino)}
    if os.path.islink(venv):
        identity["link"] = os.readlink(venv)
    for name in ("pyvenv.cfg", "bin/python", "bin/pip"):
        path = os.path.join(venv, name)
        if os.path.lexists(path):
            info = os.lstat(path)
            identity[name] = (info.st_mode, info.st_ino, info.st_mtime_ns,
                              os.readlink(path) if os.path.islink(path) else None)
    for site in glob.glob(os.path.join(venv, "lib", "python3*", "site-packages")):
        identity[site] = sorted((name, os.lstat(os.path.join(site, name)).st_mtime_ns) for name in os.listdir(site)
                                if name.startswith(("pip", "~")))
    return identity


def checkout_identity():
    """The checkout's top entries, its scripts and its environment: where setup.sh, run on the
    checkout instead of a copy, would leave its mark."""
    state = {"top": sorted((name, os.path.isdir(os.path.join(ROOT, name))) for name in os.listdir(ROOT)
                           if not name.startswith("build")),
             "scripts": files_of(os.path.join(ROOT, "scripts")),
             ".venv": environment_identity(os.path.join(ROOT, ".venv"))}
    return state


@pytest.fixture(scope="session")
def checkout_left_alone():
    """The setup tests run scripts/setup.sh on copies only: the checkout they come from keeps its
    environment (or keeps having none), its scripts and its top folder as they were."""
    before = checkout_identity()
    yield
    after = checkout_identity()
    assert {k: v for k, v in after.items() if before[k] != v} == {}, "the setup tests changed the checkout"


def files_of(folder):
    """path -> (mode, size, modification time) of every entry below <folder>."""
    state = {}
    for parent, subfolders, names in os.walk(str(folder)):
        for name in subfolders + names:
            path = os.path.join(parent, name)
            info = os.lstat(path)
            state[os.path.relpath(path, str(folder))] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return state


@pytest.fixture(scope="session")
def sandbox(tmp_path_factory):
    folder = tmp_path_factory.mktemp("interpreters")
    yield folder
    shutil.rmtree(str(folder), ignore_errors=True)


@pytest.fixture(scope="session")
def base_python(sandbox):
    """A copy of the CPython 3.9 this environment was made from: the base of every environment the
    setup tests make."""
    return copy_of_interpreter(os.path.realpath(sys.executable), sandbox / "python3.9")


@pytest.fixture(scope="session")
def other_python(sandbox):
    """(a copy of a Python other than 3.9 that makes environments, its name as setup.sh reports it)."""
    for python in ("/usr/bin/python3", "/usr/bin/python3.11", "/usr/bin/python3.12", "/usr/bin/python3.10"):
        if os.path.exists(python):
            said = subprocess.run([python, "-c", "import platform; print(platform.python_implementation(), "
                                   "platform.python_version())"], capture_output=True, text=True, timeout=60)
            if said.returncode == 0 and not said.stdout.startswith("CPython 3.9."):
                return copy_of_interpreter(python, sandbox / "other-python"), said.stdout.strip()
    pytest.skip("no Python but 3.9 in /usr/bin to make an environment with")


@pytest.fixture(scope="session")
def shared_packages(sandbox):
    """A copy of this interpreter's packages but pip, for the environments the tests make to see
    (through a .pth file): setup.sh then finds what it wants installed and downloads nothing. A copy,
    not links, so that nothing setup.sh does reaches the packages of the interpreter running the
    tests."""
    shared = sandbox / "shared-packages"
    shared.mkdir()
    for source in (sysconfig.get_paths()["purelib"], sysconfig.get_paths()["platlib"]):
        for entry in os.listdir(source):
            if entry.startswith(("pip", "~", "_distutils_hack", "distutils-precedence", "__pycache__")) \
                    or (shared / entry).exists():
                continue
            path = os.path.join(source, entry)
            if os.path.isdir(path):
                shutil.copytree(path, str(shared / entry), symlinks=True)
            else:
                shutil.copy2(path, str(shared / entry))
    return shared
