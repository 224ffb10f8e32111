"""./dev on a machine without CPython 3.9 (neither pyenv's nor python3.9 on PATH, KAVELO_PYTHON39
unset): `./dev run` and `./dev tsan` go on to the build with one line saying what needs 3.9 and how
to get it; `./dev tool` and `./dev test` stop with that line before building. The lookup takes
pyenv's newest working 3.9 release, whichever it is.

The checkout is a copy of ./dev and scripts/setup.sh; a stand-in `cmake` on PATH records what it is
asked and "builds" an example program that says it ran."""

import os
import shutil
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NOTE = ("CPython 3.9 not found: the Python package, ./dev tool and ./dev test need it; install it with "
        "'pyenv install 3.9' or set KAVELO_PYTHON39 to a python3.9")

CMAKE = """#!/bin/sh
echo "$*" >> "{log}"
if [ "$1" = --build ]; then
  mkdir -p "$2/examples"
  printf '#!/bin/sh\\necho "the example ran"\\n' > "$2/examples/kavelo_hello"
  chmod +x "$2/examples/kavelo_hello"
fi
"""

CTEST = """#!/bin/sh
echo "ctest $*" >> "{log}"
"""


@pytest.fixture
def machine(tmp_path):
    """(checkout, environment, cmake log) of a machine that has Debian's tools and no CPython 3.9."""
    checkout = tmp_path / "checkout"
    (checkout / "scripts").mkdir(parents=True)
    shutil.copy(os.path.join(ROOT, "dev"), str(checkout / "dev"))
    shutil.copy(os.path.join(ROOT, "scripts", "setup.sh"), str(checkout / "scripts" / "setup.sh"))
    tools = tmp_path / "tools"
    tools.mkdir()
    log = tmp_path / "cmake.log"
    for name, text in (("cmake", CMAKE), ("ctest", CTEST)):
        (tools / name).write_text(text.format(log=log))
        (tools / name).chmod(0o755)
    env = {"PATH": "{}:/usr/bin:/bin".format(tools), "HOME": str(tmp_path / "home"), "LANG": "C.UTF-8"}
    for program in ("python3.9", "pyenv"):
        found = shutil.which(program, path="/usr/bin:/bin")
        assert found is None, "this machine has {} in /usr/bin or /bin: {}".format(program, found)
    return checkout, env, log


@pytest.mark.parametrize("command,goes_on", [("run", True), ("tsan", True), ("tool", False), ("test", False)])
def test_dev_without_python39(machine, command, goes_on):
    checkout, env, log = machine
    result = subprocess.run([str(checkout / "dev"), command], cwd=str(checkout), env=env, capture_output=True,
                            text=True, timeout=120)
    assert result.stderr.splitlines().count(NOTE) == 1, result.stderr
    built = log.read_text() if log.exists() else ""
    if goes_on:
        assert result.returncode == 0, result.stdout + result.stderr
        assert "--build" in built
    else:
        assert result.returncode != 0
        assert built == "" and "the example ran" not in result.stdout
    assert ("the example ran" in result.stdout) == (command == "run")
    assert not (checkout / ".venv").exists()


def test_setup_names_a_kavelo_python39_that_is_none(machine):
    checkout, env, _ = machine
    other = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else "/bin/true"
    result = subprocess.run(["bash", str(checkout / "scripts" / "setup.sh")], env=dict(env, KAVELO_PYTHON39=other),
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 3
    assert result.stderr.splitlines() == ["KAVELO_PYTHON39={} is no CPython 3.9 interpreter.".format(other), NOTE]


def find_python39(env):
    result = subprocess.run(["bash", "-c", 'source "$0"; find_python39 || echo none',
                             os.path.join(ROOT, "scripts", "setup.sh")], env=env, capture_output=True, text=True,
                            timeout=60)
    assert result.returncode == 0, result.stderr
    return result.stdout.strip()


@pytest.mark.parametrize("releases,broken,expected", [
    (["3.9.18"], [], "3.9.18"),
    (["3.9.2", "3.9.10", "3.8.18", "3.10.13"], [], "3.9.10"),  # newest by version, not by name
    (["3.9.7", "3.9.21"], ["3.9.21"], "3.9.7"),                 # one that does not run is passed over
    (["3.8.18", "3.10.13"], [], None),
])
def test_pyenv_s_newest_working_39_is_taken(machine, tmp_path, releases, broken, expected):
    _, env, _ = machine
    root = tmp_path / "pyenv"
    for release in releases:
        (root / "versions" / release / "bin").mkdir(parents=True)
        python = root / "versions" / release / "bin" / "python3.9"
        if release in broken:
            python.write_text("#!/bin/sh\nexit 1\n")
            python.chmod(0o755)
        elif release.startswith("3.9."):
            python.symlink_to(os.path.realpath(sys.executable))
        else:
            python.symlink_to("/bin/false")
    found = find_python39(dict(env, PYENV_ROOT=str(root)))
    assert found == (str(root / "versions" / expected / "bin" / "python3.9") if expected else "none")
