"""scripts/setup.sh on an environment that an interrupted pip left behind: one without pip, one whose
pip self-upgrade was cut after the new pip went in (pip imports, bin/pip* gone, the old copy in
"~ip" folders), one whose upgrade was cut before (bin/pip there, pip no longer imports), one holding
only the "~ip" leftovers that every later pip call warns about, one whose bin/pip works while
`python -m pip` does not. Each is repaired, offline, so that bin/pip and `python -m pip` work, and a
second run finds nothing to do; a pip that cannot be repaired stops setup.sh with a message saying
so.

setup.sh's Python step runs as ./dev runs it (sourced, the function called), on a copy. The
environments are made from a copy of this interpreter (conftest.py), which must be unchanged
afterwards, and see a copy of its packages through a .pth file (those setup.sh makes again through
PYTHONPATH), so setup.sh finds what it wants installed and nothing is downloaded (pip excepted: each
has its own or none; no package index is reachable)."""

import glob
import os
import shutil
import subprocess

import pytest

from conftest import files_of

# The checkout these tests come from is left as it was (conftest.py): they never run setup.sh there.
pytestmark = pytest.mark.usefixtures("checkout_left_alone")

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture
def checkout(tmp_path):
    """A checkout holding scripts/setup.sh only; its environment is <checkout>/.venv."""
    (tmp_path / "scripts").mkdir()
    shutil.copy(os.path.join(ROOT, "scripts", "setup.sh"), str(tmp_path / "scripts" / "setup.sh"))
    return tmp_path


@pytest.fixture(scope="session")
def made_environments(base_python, sandbox):
    """Environments made once by the copy of 3.9, with pip and without, that the tests copy instead
    of making each anew (pip's own install is most of an environment's making)."""
    made = {}
    for with_pip in (True, False):
        venv = sandbox / ("made-" + ("with" if with_pip else "without") + "-pip") / ".venv"
        subprocess.run([str(base_python), "-m", "venv"] + ([] if with_pip else ["--without-pip"]) + [str(venv)],
                       check=True, timeout=300)
        made[with_pip] = venv
    return made


@pytest.fixture
def base(base_python, shared_packages, made_environments):
    """The copy of CPython 3.9 the environments are made from, and the packages they see. The copy
    is the same when the test ends: setup.sh never touches the interpreter an environment was made
    from."""
    before = files_of(base_python.parent.parent)
    yield Base(base_python, shared_packages, made_environments)
    after = files_of(base_python.parent.parent)
    assert sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p)) == []


def scripts_start_python_directly(venv):
    """Whether pip's scripts in <venv> start with "#!<venv>/bin/python": a path without a space whose
    line fits in 127 bytes (otherwise they start with "#!/bin/sh")."""
    line = "#!{}/bin/python".format(venv)
    return " " not in line and len(line.encode()) <= 127


def copy_environment(made, venv):
    """<made> copied to <venv> as venv would have made it there: the scripts and activation files
    name the new folder."""
    shutil.copytree(str(made), str(venv), symlinks=True)
    for name in os.listdir(str(venv / "bin")):
        path = venv / "bin" / name
        if path.is_symlink() or not path.is_file():
            continue
        text = path.read_bytes()
        if str(made).encode() in text:
            path.write_bytes(text.replace(str(made).encode(), str(venv).encode()))


class Base:
    def __init__(self, python, packages, made_environments):
        self.python = str(python)
        self.packages = packages
        self.made = made_environments

    def make_venv(self, checkout, with_pip, python=None):
        venv = checkout / ".venv"
        # A copy of the one made already, where venv would write the scripts alike.
        if python is None and scripts_start_python_directly(venv) and \
                scripts_start_python_directly(self.made[with_pip]):
            copy_environment(self.made[with_pip], venv)
        else:
            args = [python or self.python, "-m", "venv"] + ([] if with_pip else ["--without-pip"]) + [str(venv)]
            subprocess.run(args, check=True, timeout=120)
        packages = venv / "lib" / "python3.9" / "site-packages"
        if packages.exists():
            (packages / "shared-packages.pth").write_text(str(self.packages) + "\n")
        return venv, packages

    def run_setup(self, checkout):
        """setup.sh's Python step as ./dev runs it, with the copy of 3.9 as KAVELO_PYTHON39, in a home
        of its own (pip's cache would be there) and without a package index: it finds all it wants."""
        home = checkout.parent / (checkout.name + "-home")
        home.mkdir(exist_ok=True)
        temporary = checkout.parent / (checkout.name + "-tmp")
        temporary.mkdir(exist_ok=True)
        env = dict(os.environ, PYTHONPATH=str(self.packages), KAVELO_PYTHON39=self.python, HOME=str(home),
                   PIP_NO_INDEX="1", TMPDIR=str(temporary))
        for name in ("PIP_CACHE_DIR", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "PYENV_VERSION"):
            env.pop(name, None)
        result = subprocess.run(["bash", "-c", 'set -euo pipefail; source "$0"; setup_python',
                                 str(checkout / "scripts" / "setup.sh")], env=env, capture_output=True, text=True,
                                timeout=300)
        assert not (home / ".cache").exists(), "setup.sh wrote into the home's cache"
        assert list(temporary.iterdir()) == [], "setup.sh left temporary files behind"
        return result

    def set_up(self, checkout):
        result = self.run_setup(checkout)
        assert result.returncode == 0, result.stdout + result.stderr
        return result.stdout


def pip_warnings(venv):
    result = subprocess.run([str(venv / "bin" / "pip"), "list"], capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stderr


def pip_dist_info(packages):
    return os.path.basename(glob.glob(str(packages / "pip-*.dist-info"))[0])


def upgrade_cut_after_the_new_pip_went_in(venv, packages):
    # pip moved the old copy aside ("~ip"), installed the new one and was stopped before it wrote
    # its scripts: pip imports, bin/pip* are gone.
    info = pip_dist_info(packages)
    shutil.copytree(str(packages / "pip"), str(packages / "~ip"))
    shutil.copytree(str(packages / info), str(packages / ("~" + info[1:])))
    for script in glob.glob(str(venv / "bin" / "pip*")):
        os.remove(script)


def upgrade_cut_before_the_new_pip_went_in(venv, packages):
    # pip moved itself aside and was stopped: bin/pip and pip's metadata are there, pip is not.
    os.rename(str(packages / "pip"), str(packages / "~ip"))


def leftovers_only(venv, packages):
    (packages / "~ip").mkdir()
    (packages / "~ip-22.0.4.dist-info").mkdir()
    (packages / "~ip-22.0.4.dist-info" / "METADATA").write_text("Name: pip\nVersion: 22.0.4\n")
    assert "invalid distribution" in pip_warnings(venv)


def module_run_lost(venv, packages):
    # bin/pip imports pip and works; `python -m pip` needs pip/__main__.py, which is gone.
    os.remove(str(packages / "pip" / "__main__.py"))
    assert subprocess.run([str(venv / "bin" / "pip"), "--version"], capture_output=True, timeout=120).returncode == 0


STATES = [
    # (name, with pip, what happened, pip repaired)
    ("no pip", False, None, True),
    ("upgrade cut after the new pip", True, upgrade_cut_after_the_new_pip_went_in, True),
    ("upgrade cut before the new pip", True, upgrade_cut_before_the_new_pip_went_in, True),
    ("leftovers only", True, leftovers_only, False),
    ("python -m pip fails, bin/pip works", True, module_run_lost, True),
]


@pytest.mark.parametrize("with_pip,damage,repaired", [s[1:] for s in STATES], ids=[s[0] for s in STATES])
def test_an_environment_an_interrupted_pip_left_is_repaired(checkout, base, with_pip, damage, repaired):
    venv, packages = base.make_venv(checkout, with_pip)
    if damage:
        damage(venv, packages)
    out = base.set_up(checkout)
    assert ("Repairing pip in " in out) == repaired, out
    for pip in ([str(venv / "bin" / "pip")], [str(venv / "bin" / "python"), "-m", "pip"]):
        version = subprocess.run(pip + ["--version"], capture_output=True, text=True, timeout=120)
        assert version.returncode == 0 and version.stdout.startswith("pip "), (pip, version.stdout + version.stderr)
    assert sorted(p.name for p in packages.iterdir() if p.name.startswith("~")) == []
    assert pip_warnings(venv) == ""
    # A second run finds nothing to do.
    assert base.set_up(checkout) == ""


def test_a_pip_that_cannot_be_repaired_stops_setup(checkout, base):
    venv, packages = base.make_venv(checkout, with_pip=True)
    # A broken pip ahead of the environment's own on the search path: no repair of the environment
    # can make bin/pip work.
    shadow = checkout / "shadow"
    (shadow / "pip").mkdir(parents=True)
    (shadow / "pip" / "__init__.py").write_text("raise ImportError('a broken pip')\n")
    (packages / "0-shadow.pth").write_text("import sys; sys.path.insert(0, {!r})\n".format(str(shadow)))
    result = base.run_setup(checkout)
    assert result.returncode != 0
    assert "Repairing pip in " in result.stdout
    assert "pip in {} could not be repaired: {}/bin/pip --version still fails.".format(venv, venv) in result.stderr

