"""scripts/setup.sh on an environment that an interrupted pip left behind: one without bin/pip, and
one holding the half-moved old pip ("~ip" folders) that every later pip call warns about. Both are
repaired. The environments see this interpreter's packages through a .pth file, so setup.sh finds
what it wants installed and nothing is downloaded (pip excepted: each has its own or none)."""

import os
import shutil
import subprocess
import sys
import sysconfig

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def checkout(tmp_path):
    """A checkout holding scripts/setup.sh only; its environment is <checkout>/.venv."""
    (tmp_path / "scripts").mkdir()
    shutil.copy(os.path.join(ROOT, "scripts", "setup.sh"), tmp_path / "scripts" / "setup.sh")
    return tmp_path


def make_venv(checkout, with_pip):
    venv = checkout / ".venv"
    base = os.path.realpath(sys.executable)
    args = [base, "-m", "venv"] + ([] if with_pip else ["--without-pip"]) + [str(venv)]
    subprocess.run(args, check=True)
    packages = venv / "lib" / "python3.9" / "site-packages"
    shared = checkout / "shared-packages"
    shared.mkdir()
    for source in (sysconfig.get_paths()["purelib"], sysconfig.get_paths()["platlib"]):
        for entry in os.listdir(source):
            if not entry.startswith(("pip", "~", "_distutils_hack", "distutils-precedence")) \
                    and not (shared / entry).exists():
                (shared / entry).symlink_to(os.path.join(source, entry))
    (packages / "shared-packages.pth").write_text(str(shared) + "\n")
    return venv, packages


def run_setup(checkout):
    env = dict(os.environ, KAVELO_PYTHON39=os.path.realpath(sys.executable))
    env.pop("PYTHONPATH", None)
    result = subprocess.run(["bash", str(checkout / "scripts" / "setup.sh")], env=env, capture_output=True,
                            text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


def pip_warnings(venv):
    result = subprocess.run([str(venv / "bin" / "pip"), "list"], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return result.stderr


def test_an_environment_without_pip_gets_it_back(checkout):
    venv, _ = make_venv(checkout, with_pip=False)
    assert not (venv / "bin" / "pip").exists()
    out = run_setup(checkout)
    assert "Repairing pip" in out
    assert pip_warnings(venv) == ""


def test_leftovers_of_an_interrupted_pip_upgrade_are_removed(checkout):
    venv, packages = make_venv(checkout, with_pip=True)
    # What pip leaves when it is stopped while it replaces itself.
    (packages / "~ip").mkdir()
    (packages / "~ip-22.0.4.dist-info").mkdir()
    (packages / "~ip-22.0.4.dist-info" / "METADATA").write_text("Name: pip\nVersion: 22.0.4\n")
    assert "invalid distribution" in pip_warnings(venv)
    run_setup(checkout)
    assert sorted(p.name for p in packages.iterdir() if p.name.startswith("~")) == []
    assert pip_warnings(venv) == ""
    # A second run finds nothing to do.
    assert run_setup(checkout) == ""
