"""The installed layout: the package beside pykavelosdk.libs, the module's run path and needed
libraries (the SDK and its base), the libraries actually loaded, and the refusal of another interpreter version."""

import glob
import os
import re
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


def test_the_module_names_the_interpreter_s_symbols_weakly_and_the_rest_strongly(layout):
    # A release that lacks a symbol the module names still loads it, and its entry point refuses
    # that release by name; a missing symbol of any other library still stops the load.
    _, _, module = layout
    out = subprocess.run(["nm", "-D", "--undefined-only", module], check=True, capture_output=True, text=True).stdout
    kinds = {}
    for line in out.splitlines():
        kind, name = line.split()[-2:]
        kinds.setdefault("python" if re.match(r"_?Py", name) else "other", set()).add(kind)
    assert kinds["python"] == {"w"} and "U" in kinds["other"], kinds


def test_the_library_loaded_is_the_packaged_one(layout):
    _, libs, _ = layout
    with open("/proc/self/maps") as maps:
        loaded = {line.split()[-1] for line in maps if "libKavelo" in line}
    assert loaded == {os.path.join(libs, "libKaveloSDK.so.26"), os.path.join(libs, "libKaveloBase.so.26")}


def interpreters_of_other_releases():
    """{release: interpreter} of the CPython 3.9 to 3.13 releases on this machine (pyenv's and the
    system's python3) other than the one running the tests, which the module was built for."""
    root = os.environ.get("PYENV_ROOT") or (subprocess.run(["pyenv", "root"], capture_output=True, text=True)
                                            .stdout.strip() if shutil.which("pyenv") else "")
    candidates = ["/usr/bin/python3"]
    for minor in range(9, 14):
        candidates += sorted(glob.glob(os.path.join(root, "versions", "3.{}.*".format(minor), "bin",
                                                    "python3.{}".format(minor)))) if root else []
        candidates.append(shutil.which("python3.{}".format(minor)) or "")
    found = {}
    for candidate in candidates:
        if not candidate or not os.access(candidate, os.X_OK):
            continue
        said = subprocess.run([candidate, "-c", "import sys; print(sys.implementation.name, *sys.version_info[:2])"],
                              capture_output=True, text=True, timeout=60).stdout.split()
        if len(said) == 3 and said[0] == "cpython" and 9 <= int(said[2]) <= 13:
            found.setdefault("{}.{}".format(*said[1:]), candidate)
    found.pop("{}.{}".format(*sys.version_info[:2]), None)
    return found


def test_the_module_is_built_for_the_running_interpreter(layout):
    _, _, module = layout
    assert os.path.basename(module) == "pyKaveloSDK" + sysconfig.get_config_var("EXT_SUFFIX")
    assert sysconfig.get_config_var("EXT_SUFFIX").startswith(".cpython-{}{}-".format(*sys.version_info[:2]))


def test_another_interpreter_release_refuses_the_module(layout, tmp_path):
    others = interpreters_of_other_releases()
    if not others:
        pytest.skip("no CPython 3.9 to 3.13 but this one on this machine")
    _, libs, module = layout
    # A copy under the plain name (another release ignores a file named for this one), with the
    # library beside it as in the package.
    (tmp_path / "pkg").mkdir()
    shutil.copy(module, tmp_path / "pkg" / "pyKaveloSDK.so")
    shutil.copytree(libs, tmp_path / "pykavelosdk.libs")
    probe = ("import sys\ntry:\n import pyKaveloSDK\nexcept ImportError as e:\n print(e)\n sys.exit(3)\n"
             "print(sys.version)\n")
    built_for = "{}.{}".format(*sys.version_info[:2])
    for release, interpreter in sorted(others.items()):
        result = subprocess.run([interpreter, "-I", "-c", "import sys; sys.path.insert(0, {!r})\n".format(
            str(tmp_path / "pkg")) + probe], capture_output=True, text=True, timeout=120)
        version = subprocess.run([interpreter, "-c", "import sys; print(sys.version)"], capture_output=True,
                                 text=True, timeout=60).stdout.strip()
        assert result.returncode == 3, (release, result.stdout + result.stderr)
        assert result.stdout.strip() == ("Python version mismatch: module was compiled for Python {}, but the "
                                         "interpreter version is incompatible: {}.".format(built_for, version)), release
