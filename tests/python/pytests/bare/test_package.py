"""The installed layout: the package beside pykavelosdk.libs, the module's run path and needed
libraries (the SDK and its base), the libraries actually loaded, and the refusal of another interpreter version."""

import os
import shutil
import subprocess
import sys
import sysconfig

import pytest


@pytest.fixture(scope="module")
def layout(kv):
    package = os.path.dirname(kv.__file__)
    libs = os.path.join(os.path.dirname(package), "pykavelosdk.libs")
    module = kv.pyKaveloSDK.__file__
    return package, libs, module


def dynamic_section(path):
    out = subprocess.run(["readelf", "-d", path], check=True, capture_output=True, text=True).stdout
    return {(line.split()[1].strip("()"), line.split("[", 1)[1].rstrip("]"))
            for line in out.splitlines() if "[" in line}


def test_package_comes_from_the_installed_environment(layout):
    package, libs, module = layout
    site = os.path.realpath(sysconfig.get_paths()["platlib"])
    assert os.path.realpath(package) == os.path.join(site, "pykavelosdk")
    assert os.path.dirname(module) == package
    assert os.path.basename(module).startswith("pyKaveloSDK.cpython-39")
    assert sorted(os.listdir(libs)) == ["libKaveloBase.so.26", "libKaveloSDK.so.26"]


def test_module_finds_the_library_only_through_its_run_path(layout):
    _, libs, module = layout
    entries = dynamic_section(module)
    assert ("NEEDED", "libKaveloSDK.so.26") in entries
    assert ("NEEDED", "libKaveloBase.so.26") in entries
    paths = {value for kind, value in entries if kind in ("RPATH", "RUNPATH")}
    assert paths == {"$ORIGIN/../pykavelosdk.libs"}
    library = dynamic_section(os.path.join(libs, "libKaveloSDK.so.26"))
    assert ("SONAME", "libKaveloSDK.so.26") in library
    # The library finds the base beside it, never in the folder it was built in.
    assert ("NEEDED", "libKaveloBase.so.26") in library
    assert {value for kind, value in library if kind in ("RPATH", "RUNPATH")} == {"$ORIGIN"}
    assert ("SONAME", "libKaveloBase.so.26") in dynamic_section(os.path.join(libs, "libKaveloBase.so.26"))


def test_module_exports_its_entry_point_only(layout):
    _, _, module = layout
    out = subprocess.run(["nm", "-D", "--defined-only", module], check=True, capture_output=True, text=True).stdout
    assert [line.split()[-1] for line in out.splitlines()] == ["PyInit_pyKaveloSDK"]


def test_the_library_loaded_is_the_packaged_one(layout):
    _, libs, _ = layout
    with open("/proc/self/maps") as maps:
        loaded = {line.split()[-1] for line in maps if "libKavelo" in line}
    assert loaded == {os.path.join(libs, "libKaveloSDK.so.26"), os.path.join(libs, "libKaveloBase.so.26")}


def python310():
    root = subprocess.run(["pyenv", "root"], capture_output=True, text=True).stdout.strip() \
        if shutil.which("pyenv") else ""
    candidates = [os.path.join(root, "versions", v, "bin", "python3.10") for v in
                  sorted(os.listdir(os.path.join(root, "versions")))] if root and os.path.isdir(
        os.path.join(root, "versions")) else []
    candidates.append(shutil.which("python3.10") or "")
    return next((c for c in candidates if c and os.access(c, os.X_OK)), None)


def test_another_interpreter_version_refuses_the_module(layout, tmp_path):
    interpreter = python310()
    if interpreter is None:
        pytest.skip("no CPython 3.10 on this machine")
    _, libs, module = layout
    # A copy under the plain name (3.10 ignores a cp39 file name), with the library beside it as
    # in the package.
    (tmp_path / "pkg").mkdir()
    shutil.copy(module, tmp_path / "pkg" / "pyKaveloSDK.so")
    shutil.copytree(libs, tmp_path / "pykavelosdk.libs")
    probe = ("import sys\ntry:\n import pyKaveloSDK\nexcept ImportError as e:\n print(e)\n sys.exit(3)\n"
             "print(sys.version)\n")
    result = subprocess.run([interpreter, "-I", "-c", f"import sys; sys.path.insert(0, {str(tmp_path / 'pkg')!r})\n"
                             + probe], capture_output=True, text=True)
    version = subprocess.run([interpreter, "-c", "import sys; print(sys.version)"], capture_output=True,
                             text=True).stdout.strip()
    assert result.returncode == 3, result.stdout + result.stderr
    assert result.stdout.strip() == ("Python version mismatch: module was compiled for Python 3.9, but the "
                                     f"interpreter version is incompatible: {version}.")


def test_the_interpreter_is_39():
    assert sys.version_info[:2] == (3, 9)
