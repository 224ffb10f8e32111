"""scripts/install-package.sh and tests/with-python run an interpreter's pip only in a virtual
environment: an interpreter that runs in none (a base interpreter, an environment whose pyvenv.cfg is
gone, a program that is no Python) is refused with one line saying how to make an environment, and
nothing runs or is installed. A build configured with -DKAVELO_PYTHON=<a base interpreter> fails
its package install (python.install) with that line.

The base interpreter is a copy of the one this environment was made from (conftest.py), unchanged
when the test ends. pip is told to refuse what is no environment too (PIP_REQUIRE_VIRTUALENV): should
a guard let a base interpreter through, pip stops at once, and the test fails on the missing line
instead of installing."""

import os
import subprocess
import sys

import pytest

from conftest import files_of

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HOW = ("make the project's environment with ./dev test (scripts/setup.sh makes .venv), or configure the build "
       "with -DKAVELO_PYTHON=<a CPython 3.9 to 3.13 environment's python> (see docs/python.md).")


def refusal(python):
    return "{} runs in no virtual environment (its sys.prefix is its base's): nothing is installed there; {}".format(
        python, HOW)


def not_a_python(python):
    return "{} does not run as a Python interpreter: {}".format(python, HOW)


@pytest.fixture(scope="module")
def interpreters(base_python, tmp_path_factory):
    """name -> interpreter: the copy of the base, an environment made from it without its
    pyvenv.cfg (its python then runs as the base), a program that is no Python, this environment's."""
    stripped = tmp_path_factory.mktemp("stripped-environment")
    subprocess.run([str(base_python), "-m", "venv", "--without-pip", str(stripped)], check=True, timeout=120)
    (stripped / "pyvenv.cfg").unlink()
    return {"base": str(base_python), "environment without pyvenv.cfg": str(stripped / "bin" / "python"),
            "no python": "/bin/true", "environment": sys.executable}


def run(command):
    env = dict(os.environ, PIP_REQUIRE_VIRTUALENV="1")
    return subprocess.run(command, env=env, capture_output=True, text=True, timeout=120)


# Each road runs with an option pip does not know: pip, once reached, stops at once saying so.
ROADS = {
    "scripts/install-package.sh": lambda python, mark: [os.path.join(ROOT, "scripts", "install-package.sh"), python,
                                                        "--no-such-option"],
    "tests/with-python": lambda python, mark: [os.path.join(ROOT, "tests", "with-python"), python, "touch", mark],
}

# (road, interpreter, the one line it is refused with, or None when the road goes on)
CASES = [
    ("scripts/install-package.sh", "base", refusal),
    ("tests/with-python", "base", refusal),
    ("scripts/install-package.sh", "environment without pyvenv.cfg", refusal),
    ("tests/with-python", "environment without pyvenv.cfg", refusal),
    ("scripts/install-package.sh", "no python", not_a_python),
    ("tests/with-python", "no python", not_a_python),
    ("scripts/install-package.sh", "environment", None),
    ("tests/with-python", "environment", None),
]


@pytest.mark.parametrize("road,name,refused", CASES, ids=["{} {}".format(c[0], c[1]) for c in CASES])
def test_an_interpreter_in_no_environment_is_refused(interpreters, base_python, tmp_path, road, name, refused):
    python = interpreters[name]
    base_before = files_of(base_python.parent.parent)
    mark = tmp_path / "ran"
    result = run(ROADS[road](python, str(mark)))
    if refused:
        assert (result.returncode, result.stdout, result.stderr) == (1, "", refused(python) + "\n")
        assert not mark.exists()
    elif road == "tests/with-python":
        assert result.returncode == 0 and mark.exists(), result.stderr
    else:
        assert result.returncode == 2 and "no such option: --no-such-option" in result.stderr, result.stderr
    assert files_of(base_python.parent.parent) == base_before


def test_a_build_given_a_base_interpreter_fails_its_package_install(base_python, tmp_path):
    build = tmp_path / "build"
    base_before = files_of(base_python.parent.parent)
    configured = run(["cmake", "-S", ROOT, "-B", str(build), "-G", "Ninja", "-DKAVELO_BUILD_BENCH=OFF",
                      "-DKAVELO_PYTHON={}".format(base_python)])
    assert configured.returncode == 0, configured.stdout[-3000:] + configured.stderr[-3000:]
    result = run(["ctest", "--test-dir", str(build), "-R", r"^python\.install$", "--output-on-failure"])
    assert result.returncode != 0 and "python.install" in result.stdout, result.stdout
    assert refusal(base_python) in result.stdout.splitlines(), result.stdout[-3000:]
    assert files_of(base_python.parent.parent) == base_before
