"""Python started at the top of a checkout finds the source folder pykavelosdk/ first. With the
package installed for that Python, the import hands over the installed package whole (its
initialisation, binding module and tool from one folder); with nothing installed, it fails with an
ImportError that says so, names that Python's version and tells how to install the package."""

import json
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCE = os.path.join(ROOT, "pykavelosdk")

WHERE = """
import importlib, json, os, sys
import pykavelosdk
from pykavelosdk import KvOpen
import pykavelosdk.pykaveloctl as tool
folder = lambda f: os.path.dirname(os.path.realpath(f))
print(json.dumps({
    "package": folder(pykavelosdk.__file__),
    "path": [os.path.realpath(p) for p in pykavelosdk.__path__],
    "module": folder(pykavelosdk.pyKaveloSDK.__file__),
    "tool": folder(tool.__file__),
    "one package": sys.modules["pykavelosdk"] is pykavelosdk is importlib.import_module("pykavelosdk")
                   and tool.pykavelosdk is pykavelosdk,
    "functions": KvOpen is pykavelosdk.KvOpen is pykavelosdk.pyKaveloSDK.KvOpen,
    "doc": pykavelosdk.__doc__,
}))
"""


def environment():
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    return env


def where(python, cwd):
    result = subprocess.run([python, "-c", WHERE], cwd=cwd, env=environment(), capture_output=True, text=True,
                            timeout=120)
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout.splitlines()[-1])


def test_the_installed_package_is_handed_over_whole(tmp_path):
    elsewhere = where(sys.executable, str(tmp_path))
    installed = elsewhere["package"]
    assert installed != os.path.realpath(SOURCE)
    at_top = where(sys.executable, ROOT)
    assert at_top == elsewhere
    assert at_top["path"] == [installed] and at_top["module"] == installed and at_top["tool"] == installed
    assert at_top["one package"] and at_top["functions"]
    assert at_top["doc"] == "Python bindings for KaveloSDK"


@pytest.fixture(scope="module")
def bare_python(tmp_path_factory):
    """The interpreter of an environment without the package (a fresh venv of this Python)."""
    venv = tmp_path_factory.mktemp("bare") / "venv"
    subprocess.run([os.path.realpath(sys.executable), "-m", "venv", "--without-pip", str(venv)], check=True,
                   timeout=120)
    return str(venv / "bin" / "python")


def other_pythons():
    """Interpreters of other versions, for which nothing is installed (Debian's own, when there)."""
    return [p for p in ("/usr/bin/python3",) if os.path.exists(p)]


@pytest.mark.parametrize("statement", ["import pykavelosdk", "from pykavelosdk import KvOpen",
                                       "import pykavelosdk.pykaveloctl"])
@pytest.mark.parametrize("which", ["bare 3.9"] + other_pythons())
def test_without_an_install_the_import_says_so(bare_python, which, statement):
    python = bare_python if which == "bare 3.9" else which
    version = subprocess.run([python, "-c", "import platform; print(platform.python_version())"],
                             capture_output=True, text=True, timeout=60).stdout.strip()
    result = subprocess.run([python, "-c", statement], cwd=ROOT, env=environment(), capture_output=True, text=True,
                            timeout=120)
    assert result.returncode != 0
    last = result.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: pykavelosdk is not installed for this Python ({} at ".format(version)), \
        result.stderr
    assert "the folder {} is the package's source".format(SOURCE) in last
    assert "install the package with `pip install .` from {} first".format(ROOT) in last
    assert "circular import" not in result.stderr

