"""The install tests that run the project's scripts, run by ctest as a user of `ctest --test-dir
build` runs them: on a checkout whose build was configured by hand and which has no `.venv`. They
leave no `.venv`, and no file or folder outside the build folders (build*/) new, changed or gone.

The checkout is a copy of this one's files (those git lists, or all but build folders and
environments); its build is configured only (the tests run here need nothing built), with this
interpreter for KAVELO_PYTHON. Left out: this test, those that need the built library or the
installed package, and the setup tests, which run scripts/setup.sh on copies only and judge for
themselves that they leave the checkout they come from alone (conftest.py): run here they would
only make their few dozen environments a second time.

Configured by hand without .venv and without KAVELO_PYTHON, the tests that need the interpreter
(label "python") fail, each with a line saying how to make the environment."""

import os
import re
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
NEED_A_BUILD = ("install.ApplicationsBuildAgainstTheInstalledSdk", "install.PythonPackageIsStrippedAndSmall",
                "install.LibraryExportsOnlyThePublicInterface", "install.NoRunpathHasAnEmptyEntry")
THIS = "install.TestsLeaveTheCheckoutAsTheyFoundIt"
JUDGED_BY_THEMSELVES = ("install.SetupRepairsAnInterruptedEnvironment", "install.SetupMakesAStaleEnvironmentAgain")
SKIPPED = ("build", "build-asan", "build-tsan", ".venv", "venv", ".git")


def checkout_files():
    """The files of this checkout, relative to its top."""
    listed = subprocess.run(["git", "-C", ROOT, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, timeout=60)
    if listed.returncode == 0:
        return [f for f in listed.stdout.decode().split("\0") if f and os.path.lexists(os.path.join(ROOT, f))]
    files = []
    for folder, subfolders, names in os.walk(ROOT):
        subfolders[:] = [s for s in subfolders if not (folder == ROOT and s in SKIPPED) and s != "__pycache__"]
        files += [os.path.relpath(os.path.join(folder, n), ROOT) for n in names]
    return files


def copy_of_the_checkout(to):
    for name in checkout_files():
        source, target = os.path.join(ROOT, name), os.path.join(str(to), name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if os.path.islink(source):
            os.symlink(os.readlink(source), target)
        else:
            shutil.copy2(source, target)


def everything_but_build(top):
    """path -> (kind, size, modification time) of every entry outside the build folders (build/ and
    the Python package's build-python-<tag>/ and build-pip-<tag>/ beside it)."""
    state = {}
    for folder, subfolders, names in os.walk(str(top)):
        if folder == str(top):
            subfolders[:] = [s for s in subfolders if not s.startswith("build")]
        for name in subfolders + names:
            path = os.path.join(folder, name)
            info = os.lstat(path)
            state[os.path.relpath(path, str(top))] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return state


def test_a_ctest_run_of_the_install_tests_leaves_the_checkout_as_it_found_it(tmp_path):
    top = tmp_path / "checkout"
    copy_of_the_checkout(top)
    assert not (top / ".venv").exists()
    configured = subprocess.run(["cmake", "-S", str(top), "-B", str(top / "build"), "-G", "Ninja",
                                 "-DKAVELO_PYTHON=" + sys.executable, "-DKAVELO_BUILD_BENCH=OFF"],
                                capture_output=True, text=True, timeout=300)
    assert configured.returncode == 0, configured.stdout[-3000:] + configured.stderr[-3000:]
    before = everything_but_build(top)
    env = dict(os.environ)
    # As a user runs them: Python writes byte code (beside the sources, unless told otherwise).
    for name in ("PYTHONPATH", "PYTHONDONTWRITEBYTECODE", "PYTHONPYCACHEPREFIX"):
        env.pop(name, None)
    result = subprocess.run(["ctest", "--test-dir", str(top / "build"), "-j4", "--output-on-failure",
                             "-R", r"^install\.",
                             "-E", "^({})$".format("|".join((THIS,) + NEED_A_BUILD + JUDGED_BY_THEMSELVES))],
                            env=env, capture_output=True, text=True, timeout=2100)
    after = everything_but_build(top)
    assert not os.path.lexists(str(top / ".venv"))
    assert sorted(set(after) - set(before)) == [], "new"
    assert sorted(set(before) - set(after)) == [], "gone"
    assert sorted(p for p in before if before[p] != after[p]) == [], "changed"
    assert result.returncode == 0, result.stdout[-5000:] + result.stderr[-3000:]
    assert "install.DevWithoutPython39" in result.stdout and "install.DevTestFailsOnWhatTestsLeave" in result.stdout
    assert "install.Setup" not in result.stdout


def test_without_an_environment_the_python_tests_fail_saying_how_to_make_one(tmp_path):
    # A by-hand build of a checkout without .venv and without -DKAVELO_PYTHON: every test that needs
    # the interpreter (label "python") runs, and fails with one line saying how to get one.
    top = tmp_path / "checkout"
    copy_of_the_checkout(top)
    configured = subprocess.run(["cmake", "-S", str(top), "-B", str(top / "build"), "-G", "Ninja"],
                                capture_output=True, text=True, timeout=300)
    assert configured.returncode == 0, configured.stdout[-3000:] + configured.stderr[-3000:]
    hint = ("{}/.venv/bin/python is missing: make the project's environment with ./dev test (scripts/setup.sh makes "
            ".venv), or configure the build with -DKAVELO_PYTHON=<a CPython 3.9 to 3.13 environment's python> "
            "(see docs/python.md).").format(top)
    listed = subprocess.run(["ctest", "--test-dir", str(top / "build"), "-N", "-L", "^python$"], capture_output=True,
                            text=True, timeout=120)
    names = re.findall(r"^\s*Test\s+#\d+: (\S+)$", listed.stdout, flags=re.M)
    assert {"python.install", "python.wheels", "install.SetupRepairsAnInterruptedEnvironment"} <= set(names), \
        listed.stdout
    # Those that need the package installed or the wheels fetched run on their own (-FA, and without
    # python.install and python.wheels, whose failure would keep them from running), those two after them.
    outputs = ""
    fixtures = r"^python\.(install|wheels)$"
    for selection in (["-E", fixtures, "-FA", ".*"], ["-R", fixtures]):
        result = subprocess.run(["ctest", "--test-dir", str(top / "build"), "-L", "^python$", "-j4",
                                 "--output-on-failure"] + selection, capture_output=True, text=True, timeout=300)
        outputs += result.stdout
    assert "Not Run" not in outputs and "Unable to find executable" not in outputs, outputs
    failed = re.findall(r"Test\s+#\d+: (\S+) \.*\*\*\*Failed", outputs)
    assert sorted(failed) == sorted(names), outputs
    assert outputs.count(hint) == len(names), outputs[-3000:]


def test_a_python_test_gets_a_temporary_folder_of_its_own_that_goes_with_it(tmp_path):
    # pip and pytest leave temporary files behind (an unpacked certificate bundle, pytest's numbered
    # folders): tests/with-python runs each Python test with a TMPDIR of its own inside the caller's,
    # removes it when the test ends, and keeps the test's exit status.
    script = ('test "$TMPDIR" != "$1" && case "$TMPDIR" in "$1"/*) ;; *) exit 99;; esac; '
              'test -d "$TMPDIR" && echo kept > "$TMPDIR/left.pem" && mkdir "$TMPDIR/sub" && exit "$2"')
    for status in (0, 1, 3):
        outer = tmp_path / "outer{}".format(status)
        outer.mkdir()
        env = dict(os.environ, TMPDIR=str(outer))
        ran = subprocess.run([os.path.join(ROOT, "tests", "with-python"), sys.executable, "sh", "-c", script, "sh",
                              str(outer), str(status)], env=env, capture_output=True, text=True, timeout=60)
        assert ran.returncode == status, ran.stderr
        assert list(outer.iterdir()) == [], list(outer.iterdir())
