"""The pips the tests start write nothing into the home of the user running the tests, and keep
pip's cache where PIP_CACHE_DIR says (the build folder, for ctest) and the compiler cache of the
package build (ccache's) where the caller keeps it.

pip asks `rustc --version` for its user agent, and rustup's proxy then writes its settings into
~/.rustup (or $RUSTUP_HOME). A stand-in rustc, first on PATH, does the same, writes a cache where
XDG_CACHE_HOME says, and notes each run. The
pips run as the tests run them, through tests/with-python: the project's package install
(scripts/install-package.sh, as python.install) and a pip that a Python test starts, each on a small
package of the test's own (its build backend in its folder, so nothing is downloaded or compiled),
installed into a folder of the test's. The caller's home is a folder of the test's too."""

import os
import shutil
import subprocess
import sys

import pytest

from conftest import files_of

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# rustup's proxy writes its settings; a program that keeps a cache writes it where XDG_CACHE_HOME says.
RUSTC = """#!/bin/sh
echo "$HOME" >>'{log}'
settings=${{RUSTUP_HOME:-$HOME/.rustup}}
mkdir -p "$settings" && echo 'profile = "default"' >"$settings/settings.toml"
cache=${{XDG_CACHE_HOME:-$HOME/.cache}}
mkdir -p "$cache" && echo "$0" >"$cache/stand-in-rustc"
echo "rustc 1.80.0 (stand-in)"
"""

PYPROJECT = """[build-system]
requires = []
build-backend = "backend"
backend-path = ["."]
"""

# A build backend that makes the wheel of a one-module package.
BACKEND = '''import base64, hashlib, os, zipfile

NAME, VERSION = "homecheck", "1.0"
FILES = {
    "homecheck.py": "ANSWER = 42\\n",
    "homecheck-1.0.dist-info/METADATA": "Metadata-Version: 2.1\\nName: homecheck\\nVersion: 1.0\\n",
    "homecheck-1.0.dist-info/WHEEL": "Wheel-Version: 1.0\\nGenerator: backend\\nRoot-Is-Purelib: true\\nTag: py3-none-any\\n",
}


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = "homecheck-1.0-py3-none-any.whl"
    record = []
    with zipfile.ZipFile(os.path.join(wheel_directory, name), "w") as wheel:
        for path, text in FILES.items():
            data = text.encode()
            digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
            record.append("{},sha256={},{}".format(path, digest, len(data)))
            wheel.writestr(path, data)
        record.append("homecheck-1.0.dist-info/RECORD,,")
        wheel.writestr("homecheck-1.0.dist-info/RECORD", "\\n".join(record) + "\\n")
    return name
'''


@pytest.fixture
def machine(tmp_path):
    """(the caller's home, a PATH whose first rustc is the stand-in, the stand-in's log, a package's
    checkout with the project's install script, the folder pip installs into)."""
    home = tmp_path / "home"
    (home / ".config").mkdir(parents=True)
    (home / ".profile").write_text("# the caller's\n")
    tools = tmp_path / "tools"
    tools.mkdir()
    log = tmp_path / "rustc.log"
    (tools / "rustc").write_text(RUSTC.format(log=log))
    (tools / "rustc").chmod(0o755)
    package = tmp_path / "package"
    (package / "scripts").mkdir(parents=True)
    (package / "pyproject.toml").write_text(PYPROJECT)
    (package / "backend.py").write_text(BACKEND)
    for script in ("install-package.sh", "python-environment.sh"):
        shutil.copy2(os.path.join(ROOT, "scripts", script), str(package / "scripts"))
    return home, "{}:{}".format(tools, os.environ["PATH"]), log, package, tmp_path / "target"


WITH_PYTHON = [os.path.join(ROOT, "tests", "with-python"), sys.executable]

# The pips the tests start, each installing the package into <target>.
ROADS = {
    "package install": lambda package, target: WITH_PYTHON + [str(package / "scripts" / "install-package.sh"),
                                                              sys.executable, "--target", str(target)],
    "pip of a test": lambda package, target: WITH_PYTHON + [sys.executable, "-m", "pip", "install", "-q", "--no-index",
                                                            "--no-deps", "--no-build-isolation", "--target",
                                                            str(target), str(package)],
}

# The caller's variables naming folders of its home, besides HOME.
CALLERS = {
    "home": {},
    "rustup and cargo folders named": {"RUSTUP_HOME": ".rustup", "CARGO_HOME": ".cargo"},
    "cache and settings folders named": {"XDG_CACHE_HOME": ".cache", "XDG_CONFIG_HOME": ".config",
                                         "XDG_DATA_HOME": ".local/share", "XDG_STATE_HOME": ".local/state"},
}


def caller_environment(home, path, named):
    env = dict(os.environ, HOME=str(home), PATH=path, PIP_DISABLE_PIP_VERSION_CHECK="1")
    for name in ("PIP_CACHE_DIR", "CCACHE_DIR", "RUSTUP_HOME", "CARGO_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME",
                 "XDG_DATA_HOME", "XDG_STATE_HOME"):
        env.pop(name, None)
    env.update({name: str(home / folder) for name, folder in named.items()})
    return env


@pytest.mark.parametrize("caller", CALLERS)
@pytest.mark.parametrize("road", ROADS)
def test_the_pips_of_the_tests_leave_the_caller_s_home_alone(machine, road, caller):
    home, path, log, package, target = machine
    before = files_of(home)
    result = subprocess.run(ROADS[road](package, target), env=caller_environment(home, path, CALLERS[caller]),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    assert (target / "homecheck.py").is_file()
    ran_in = log.read_text().splitlines() if log.exists() else []
    assert ran_in, "pip asked no rustc: the stand-in shows nothing"
    assert str(home) not in ran_in
    assert files_of(home) == before


def said_under_with_python(command, env):
    said = subprocess.run(WITH_PYTHON + command, env=env, capture_output=True, text=True, timeout=120)
    assert said.returncode == 0, said.stderr
    return said.stdout.strip()


PIP_CACHE = [sys.executable, "-m", "pip", "cache", "dir"]
CCACHE = ["ccache", "-k", "cache_dir"]

# (cache, the caller's variables naming folders of the test's, the command saying where the cache
# is, the folder it names)
CACHES = [
    ("pip's, named", {"PIP_CACHE_DIR": "pip-cache"}, PIP_CACHE, "pip-cache"),
    ("ccache's, named", {"CCACHE_DIR": "ccache"}, CCACHE, "ccache"),
    ("ccache's, in the caller's home", {}, CCACHE, "home/.cache/ccache"),
]


@pytest.mark.parametrize("named,command,folder", [c[1:] for c in CACHES], ids=[c[0] for c in CACHES])
def test_the_caches_stay_where_the_caller_keeps_them(machine, tmp_path, named, command, folder):
    if command == CCACHE and shutil.which("ccache") is None:
        pytest.skip("no ccache on this machine")
    home, path, _, _, _ = machine
    env = caller_environment(home, path, {})
    env.update({name: str(tmp_path / value) for name, value in named.items()})
    assert said_under_with_python(command, env) == str(tmp_path / folder)


def test_the_tests_pip_cache_is_the_build_folder_s():
    if "KAVELO_BUILD_DIR" not in os.environ:
        pytest.skip("run by ctest only, which names the build folder")
    assert said_under_with_python(PIP_CACHE, dict(os.environ)) == os.path.join(os.environ["KAVELO_BUILD_DIR"], "pip-cache")
