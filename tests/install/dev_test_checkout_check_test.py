"""`./dev test` (and so CI) fails when the tests leave the checkout other than they found it
outside build*/ and .venv/: a file or folder new, changed (content, mode, link target) or gone,
each named. The tests run with Python's byte code on, whatever the caller's environment says, so
byte code beside the sources shows.

The checkout is a copy of ./dev with a stand-in scripts/setup.sh (nothing to set up) and a few
files; stand-ins of cmake and ctest are first on PATH, and the stand-in ctest does to the checkout
what the case says and notes the byte-code variables it runs with."""

import os
import shutil
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

SETUP = """install_debian_packages() { :; }
setup_python() { :; }
"""

CMAKE = """#!/bin/sh
exit 0
"""

CTEST = """#!/bin/sh
echo "PYTHONDONTWRITEBYTECODE=${{PYTHONDONTWRITEBYTECODE-unset}} PYTHONPYCACHEPREFIX=${{PYTHONPYCACHEPREFIX-unset}}" \\
  >> "{log}"
{action}
"""

HEADING = "./dev test: the checkout is not as the tests found it (outside build*/ and .venv/):"

CASES = [
    # (name, what the tests do in the checkout, status, what the run names)
    ("only build folders and the environment", "mkdir -p build/a build-asan/b .venv/c && touch build/a/f .venv/c/f",
     0, []),
    ("byte code beside a test", "mkdir -p tests/__pycache__ && touch tests/__pycache__/a_test.cpython-39.pyc", 1,
     ["new: tests/__pycache__", "new: tests/__pycache__/a_test.cpython-39.pyc"]),
    ("pytest's cache at the top", "mkdir -p .pytest_cache && touch .pytest_cache/README.md", 1,
     ["new: .pytest_cache", "new: .pytest_cache/README.md"]),
    ("the README's environment", "mkdir -p venv", 1, ["new: venv"]),
    ("a file written again", "echo more >> README.md", 1, ["changed: README.md"]),
    ("a file made executable", "chmod +x README.md", 1, ["changed: README.md"]),
    ("a link pointed elsewhere", "ln -sfn README.md tests/link", 1, ["changed: tests/link"]),
    ("a file gone", "rm -f tests/a_test.py", 1, ["gone: tests/a_test.py"]),
    ("a failing run that leaves a file", "touch left-over; exit 8", 8, ["new: left-over"]),
]


@pytest.fixture
def checkout(tmp_path):
    top = tmp_path / "checkout"
    (top / "scripts").mkdir(parents=True)
    (top / "tests").mkdir()
    shutil.copy(os.path.join(ROOT, "dev"), str(top / "dev"))
    (top / "scripts" / "setup.sh").write_text(SETUP)
    (top / "README.md").write_text("# A checkout\n")
    (top / "tests" / "a_test.py").write_text("def test_nothing():\n    pass\n")
    (top / "tests" / "link").symlink_to("a_test.py")
    return top


@pytest.mark.parametrize("action,status,named", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_dev_test_names_what_the_tests_left_in_the_checkout(checkout, tmp_path, action, status, named):
    tools = tmp_path / "tools"
    tools.mkdir()
    log = tmp_path / "ctest.log"
    (tools / "cmake").write_text(CMAKE)
    (tools / "ctest").write_text(CTEST.format(log=log, action=action))
    for tool in ("cmake", "ctest"):
        (tools / tool).chmod(0o755)
    env = {"PATH": "{}:/usr/bin:/bin".format(tools), "HOME": str(tmp_path / "home"), "LANG": "C.UTF-8",
           "PYTHONDONTWRITEBYTECODE": "1", "PYTHONPYCACHEPREFIX": str(tmp_path / "pycache")}
    result = subprocess.run([str(checkout / "dev"), "test"], cwd=str(checkout), env=env, capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == status, result.stdout + result.stderr
    report = result.stderr.splitlines()
    if named:
        assert report[report.index(HEADING) + 1:] == ["  " + line for line in named], result.stderr
    else:
        assert HEADING not in report, result.stderr
    assert set(log.read_text().splitlines()) == {"PYTHONDONTWRITEBYTECODE=unset PYTHONPYCACHEPREFIX=unset"}


# (entry, how it is made) of what a checkout holds besides its files, which git must not offer to add.
NOT_THE_CHECKOUT_S = [
    (".venv", "a folder"), (".venv", "a link"), ("venv", "a folder"), ("build", "a folder"),
    ("build-asan", "a folder"), ("tests/__pycache__", "a folder"),
]


@pytest.mark.parametrize("entry,kind", NOT_THE_CHECKOUT_S, ids=["{} as {}".format(*e) for e in NOT_THE_CHECKOUT_S])
def test_git_ignores_the_environments_and_build_folders(tmp_path, entry, kind):
    if shutil.which("git") is None:
        pytest.skip("no git")
    top = tmp_path / "checkout"
    top.mkdir()
    shutil.copy(os.path.join(ROOT, ".gitignore"), str(top / ".gitignore"))
    subprocess.run(["git", "init", "-q", str(top)], check=True, timeout=60)
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "bin").mkdir(parents=True)
    (elsewhere / "bin" / "python").write_text("")
    if kind == "a link":
        (top / entry).symlink_to(elsewhere)
    else:
        (top / entry).mkdir(parents=True)
        (top / entry / "file").write_text("")
    status = subprocess.run(["git", "-C", str(top), "status", "--porcelain", "--untracked-files=all"],
                            capture_output=True, text=True, timeout=60, check=True)
    assert status.stdout.splitlines() == ["?? .gitignore"]
