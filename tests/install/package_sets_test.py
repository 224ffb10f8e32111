"""The Debian packages each ./dev command installs (scripts/setup.sh's deb_packages), read without
installing anything: ./dev run gets the build tools and what the library, kavelo, the GStreamer
plugin and the example link, and none of the test or lab packages; every command gets what run gets;
the tests' and the lab's packages come with the commands that run them. A library a CMakeLists.txt
links is traced to the Debian package holding its pkg-config file, which must be in run's set.

install_debian_packages against stand-ins of dpkg-query, apt-get, sudo and id: one dpkg-query for all
packages, nothing installed when nothing is missing, and otherwise a line saying which packages and
how (as root, or through sudo) before apt-get is called, for the missing ones only."""

import os
import re
import subprocess

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETUP = os.path.join(ROOT, "scripts", "setup.sh")
COMMANDS = ("run", "kavelo", "gst-launch", "tool", "tsan", "test", "lab")

TEST_ONLY = {"chromium", "chromium-driver", "umockdev", "libumockdev-dev", "libgtest-dev", "libgmock-dev",
             "googletest", "python3-dbusmock", "strace", "dbus-daemon"}
LAB_ONLY = {"qemu-system-x86", "busybox-static", "v4l-utils", "i2c-tools", "usbutils", "kmod", "xz-utils"}


def packages(command):
    said = subprocess.run(["bash", "-c", 'source "$0"; deb_packages "$1"', SETUP, command], capture_output=True,
                          text=True, timeout=60)
    assert said.returncode == 0, said.stderr
    listed = said.stdout.split()
    assert len(listed) == len(set(listed)), listed
    return set(listed)


@pytest.fixture(scope="module")
def sets():
    return {command: packages(command) for command in COMMANDS}


def test_run_gets_no_test_or_lab_package(sets):
    assert not sets["run"] & (TEST_ONLY | LAB_ONLY)
    assert {"cmake", "ninja-build", "build-essential", "libspdlog-dev"} <= sets["run"]


@pytest.mark.parametrize("command,has,has_not", [
    ("kavelo", {"umockdev"}, {"chromium"} | LAB_ONLY),       # its simulated machine
    ("gst-launch", {"umockdev"}, {"chromium"} | LAB_ONLY),
    ("tool", {"umockdev", "python3-venv"}, {"chromium"} | LAB_ONLY),
    ("tsan", {"libgtest-dev", "strace"}, LAB_ONLY),
    ("test", TEST_ONLY, LAB_ONLY),
    ("lab", TEST_ONLY | LAB_ONLY, set()),
])
def test_each_command_gets_run_s_packages_and_its_own(sets, command, has, has_not):
    assert sets["run"] <= sets[command]
    assert has <= sets[command], has - sets[command]
    assert not has_not & sets[command]


def test_an_unknown_command_is_refused():
    said = subprocess.run(["bash", "-c", 'source "$0"; deb_packages "$1"', SETUP, "everything"], capture_output=True,
                          text=True, timeout=60)
    assert said.returncode == 2 and said.stdout == "" and "everything" in said.stderr


def linked_modules(cmakelists):
    """The pkg-config modules a CMakeLists.txt looks up."""
    with open(os.path.join(ROOT, cmakelists)) as f:
        text = f.read()
    modules = []
    for call in re.findall(r"pkg_check_modules\((.*?)\)", text, flags=re.S):
        modules += [word for word in call.split()[1:] if word not in ("REQUIRED", "IMPORTED_TARGET", "QUIET")]
    assert modules, cmakelists
    return modules


def package_of_module(module):
    path = subprocess.run(["pkg-config", "--path", module], capture_output=True, text=True, timeout=60)
    if path.returncode != 0:
        pytest.skip("pkg-config does not find {} on this machine".format(module))
    owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path.stdout.strip())], capture_output=True,
                           text=True, timeout=60)
    if owner.returncode != 0:
        owner = subprocess.run(["dpkg-query", "-S", path.stdout.strip()], capture_output=True, text=True, timeout=60)
    assert owner.returncode == 0, (module, path.stdout, owner.stderr)
    return {name.split(":")[0].strip() for name in owner.stdout.split(":", 1)[0].split(",")}


@pytest.mark.parametrize("cmakelists,command", [
    ("CMakeLists.txt", "run"), ("tools/kavelo/CMakeLists.txt", "run"), ("gst/CMakeLists.txt", "run"),
    ("tests/CMakeLists.txt", "tsan"),
])
def test_the_libraries_a_build_links_come_with_its_command(sets, cmakelists, command):
    for module in linked_modules(cmakelists):
        owners = package_of_module(module)
        # A -dev package that depends on the one holding the .pc file brings it too.
        assert owners & sets[command] or any(
            owner in depends_of(package) for package in sets[command] for owner in owners), (module, owners)


def depends_of(package):
    said = subprocess.run(["dpkg-query", "-W", "-f=${Depends}", package], capture_output=True, text=True, timeout=60)
    return {re.split(r"[\s(:]", entry.strip())[0] for entry in said.stdout.replace("|", ",").split(",")}


STAND_INS = {
    # Packages named in $MISSING are not installed; the call is logged.
    "dpkg-query": """#!/bin/sh
printf "%s\\n" "dpkg-query $*" >> "$LOG"
for package; do
  case "$package" in -*) continue ;; esac
  case " $MISSING " in *" $package "*) echo "$package deinstall ok config-files" ;;
    *) echo "$package install ok installed" ;; esac
done
""",
    "apt-get": '#!/bin/sh\necho "apt-get $*" >> "$LOG"\n',
    "sudo": '#!/bin/sh\necho "sudo" >> "$LOG"\nexec "$@"\n',
    "id": '#!/bin/sh\necho "$USER_ID"\n',
}


@pytest.mark.parametrize("user_id,how", [("0", "as root"), ("1000", "through sudo")])
@pytest.mark.parametrize("missing", ["", "umockdev chromium"])
def test_install_says_what_and_how_then_installs_only_what_is_missing(tmp_path, user_id, how, missing):
    tools = tmp_path / "tools"
    tools.mkdir()
    for name, text in STAND_INS.items():
        (tools / name).write_text(text)
        (tools / name).chmod(0o755)
    log = tmp_path / "log"
    env = {"PATH": "{}:/usr/bin:/bin".format(tools), "LOG": str(log), "MISSING": missing, "USER_ID": user_id}
    said = subprocess.run(["bash", "-c", 'source "$0"; install_debian_packages test', SETUP], env=env,
                          capture_output=True, text=True, timeout=60)
    assert said.returncode == 0, said.stderr
    calls = log.read_text().splitlines()
    assert [c for c in calls if c.startswith("dpkg-query")] == [calls[0]]
    assert {word for word in calls[0].split()[2:] if "$" not in word} == packages("test")
    if not missing:
        assert calls == calls[:1] and said.stdout == ""
        return
    assert said.stdout.splitlines()[0] == "Installing 2 Debian package(s) with apt-get {}: {}".format(
        how + (" (it may ask for your password)" if user_id != "0" else ""), missing)
    installs = [c for c in calls if c.startswith("apt-get install")]
    assert len(installs) == 1 and installs[0].split()[-2:] == missing.split()
    assert ("sudo" in calls) == (user_id != "0")
