#!/usr/bin/env bash
# Installs what building and testing the SDK needs (scripts/setup.sh [command]: the Debian packages
# of that ./dev command, test when none is given, and the Python environment). Idempotent: when
# everything is present it only checks and returns. Sourced (by ./dev and the tests) it defines its functions and does
# nothing else: the shell that sources it keeps its options too.

# The Debian packages, in sets by what needs them. ./dev installs those of its command only
# (deb_packages <command>): running needs the build tools and the libraries the library, kavelo and
# the GStreamer plugin link, with the GStreamer elements kavelo's pipelines use; the tests, the
# Python environment and the lab add theirs.
DEB_RUN_PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  libspdlog-dev libfmt-dev rapidjson-dev libyaml-cpp-dev libpugixml-dev libcli11-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-tools
  gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad
  libusb-1.0-0-dev libudev-dev libpng-dev libturbojpeg0-dev libsystemd-dev
  libgstrtspserver-1.0-dev libcpp-httplib-dev
)
# The Python package's build and environment on Debian's own python3.
DEB_PYTHON_PACKAGES=(python3-dev python3-venv)
# What the test build links, and the simulated machines that ./dev run, kavelo, gst-launch and tool
# use on a machine without a camera run on.
DEB_TEST_BUILD_PACKAGES=(libgtest-dev libgmock-dev googletest umockdev libumockdev-dev udev)
DEB_TEST_PACKAGES=(
  dbus-daemon dbus-bin python3-dbusmock strace
  gstreamer1.0-plugins-base-apps gstreamer1.0-libav python3-gi gir1.2-gstreamer-1.0
  zsh fish
  # kavelo view's page is tested in a browser (headless, through its driver)
  chromium chromium-driver
)
# The lab's virtual machine (lab/) and the tools its tests compare the SDK with.
DEB_LAB_PACKAGES=(qemu-system-x86 busybox-static kmod xz-utils v4l-utils i2c-tools usbutils)

# The packages a ./dev command needs, one a line. run builds and runs the example (on the simulated
# camera only when the test build's packages are there already); kavelo and gst-launch run on the
# simulated machine when there is no camera; tool adds the Python package; tsan and test run the
# tests, test the Python suite too; lab all of it and the virtual machine.
deb_packages() { # <command>
  local sets
  case "$1" in
    run) sets=(RUN) ;;
    kavelo|gst-launch) sets=(RUN TEST_BUILD) ;;
    tool) sets=(RUN TEST_BUILD PYTHON) ;;
    tsan) sets=(RUN TEST_BUILD TEST) ;;
    test) sets=(RUN TEST_BUILD PYTHON TEST) ;;
    lab) sets=(RUN TEST_BUILD PYTHON TEST LAB) ;;
    *) echo "deb_packages: no command $1 (run, kavelo, gst-launch, tool, tsan, test, lab)" >&2; return 2 ;;
  esac
  local set
  for set in "${sets[@]}"; do
    local -n packages="DEB_${set}_PACKAGES"
    printf '%s\n' "${packages[@]}"
    unset -n packages
  done
}

# Of the packages given, those not installed, one a line: a single dpkg-query for all of them.
missing_debian_packages() { # <package>...
  (($#)) || return 0
  local installed
  installed=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null | awk '/ install ok installed$/ { print $1 }') || true
  printf '%s\n' "$@" | grep -vxF -f <(printf '%s\n' "$installed") || true
}

missing_test_build_packages() { missing_debian_packages "${DEB_TEST_BUILD_PACKAGES[@]}"; }

install_debian_packages() { # [command] (run when none is given)
  local packages missing SUDO="" how="as root"
  mapfile -t packages < <(deb_packages "${1:-run}")
  ((${#packages[@]})) || return 2
  mapfile -t missing < <(missing_debian_packages "${packages[@]}")
  ((${#missing[@]})) || return 0
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "These Debian packages are missing and this user is not root (and has no sudo): ${missing[*]}." \
        "Install them as root (apt-get install ${missing[*]}) and run this again." >&2
      return 1
    fi
    SUDO="sudo" how="through sudo (it may ask for your password)"
  fi
  echo "Installing ${#missing[@]} Debian package(s) with apt-get $how: ${missing[*]}"
  echo "apt-get update..."
  # Another apt (the machine's daily update at boot) may hold the package locks for a while: wait for it.
  $SUDO apt-get update -q -o DPkg::Lock::Timeout=600
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=600 \
    "${missing[@]}"
}

# ---- Python: the project-local virtual environment of the binding module and its tests ----
# CPython 3.9 from pyenv (or $KAVELO_PYTHON39), else Debian's own python3, a venv in .venv with the module's run-time and
# build dependencies and the test tools. Quick when everything is present.
# An interrupted pip (Ctrl-C while it upgrades itself) leaves the environment without bin/pip, or
# with the half-moved old copy in folders named "~..." in site-packages, which every later pip call
# warns about ("Ignoring invalid distribution -ip"), or with a pip that no longer imports. Such an
# environment is not set up: the leftovers go and pip is put back from the interpreter's own copy.
# Offline: pip goes first (ensurepip leaves an installed pip of its own version or newer alone, and
# writes no bin/pip then), then ensurepip installs its copy with the scripts.
pip_works() { # <venv>
  "$1/bin/pip" --version >/dev/null 2>&1 && "$1/bin/python" -m pip --version >/dev/null 2>&1
}

remove_pip() { # <venv>
  local venv=$1 site
  if "$venv/bin/python" -m pip uninstall -y -q pip >/dev/null 2>&1; then
    return 0
  fi
  # pip cannot uninstall itself when it no longer imports: its files go by hand.
  for site in "$venv"/lib/python3*/site-packages; do
    rm -rf "$site/pip" "$site"/pip-*.dist-info
  done
}

repair_pip() { # <venv>
  local venv=$1 site leftover
  for site in "$venv"/lib/python3*/site-packages; do
    for leftover in "$site"/~*; do
      [ -e "$leftover" ] || continue
      echo "Removing a partial install left in $venv: $(basename "$leftover")"
      rm -rf "$leftover"
    done
  done
  pip_works "$venv" && return 0
  echo "Repairing pip in $venv"
  remove_pip "$venv"
  local said=""
  said=$("$venv/bin/python" -m ensurepip --default-pip 2>&1) || true
  if ! pip_works "$venv"; then
    [ -z "$said" ] || printf '%s\n' "$said" >&2
    echo "pip in $venv could not be repaired: $venv/bin/pip --version still fails." \
      "Remove $venv and run scripts/setup.sh again." >&2
    return 1
  fi
}

# Setup installs, repairs and removes things in a virtual environment only. A python that runs as
# the interpreter it was made from (sys.prefix is its base's: no pyvenv.cfg beside it, or a program
# that starts another interpreter) would have pip uninstall and rewrite that interpreter's own pip
# and scripts, for every user of it.
is_virtual_environment() { # <venv>
  "$1/bin/python" -c 'import sys; sys.exit(sys.prefix == sys.base_prefix)' >/dev/null 2>&1 </dev/null
}

# Without a CPython for it the Python package, its tests and the control tool cannot be set up; the
# library, the example and their build need no Python. setup.sh then says so in one line and ends
# with this status, after everything else is in place (./dev run goes on, ./dev tool and test stop).
PYTHON39_MISSING=3
PYTHON39_NOTE="Neither CPython 3.9 nor Debian's python3 found: the Python package, ./dev tool and ./dev test need one; install python3 and python3-venv with apt-get, or 3.9 with 'pyenv install 3.9', or set KAVELO_PYTHON39 to a python3.9"

# The package builds for CPython 3.9 to 3.13. Setup takes 3.9 when there is one (the release the
# Python suite is kept on), and otherwise the system's python3 (3.11 on Debian 12).
SUPPORTED_PYTHONS="3.9 3.10 3.11 3.12 3.13"
SYSTEM_PYTHON=${KAVELO_SYSTEM_PYTHON:-/usr/bin/python3}

# "3.11" for a CPython 3.11; nothing for anything else.
cpython_series() { # <interpreter>
  [ -n "$1" ] && [ -f "$1" ] && [ -x "$1" ] || return 0
  "$1" -c 'import sys; sys.implementation.name == "cpython" and print("%d.%d" % sys.version_info[:2])' \
    2>/dev/null </dev/null || true
}

is_supported_python() { # <interpreter>
  local series
  series=$(cpython_series "$1")
  [ -n "$series" ] && [[ " $SUPPORTED_PYTHONS " == *" $series "* ]]
}

# A CPython 3.9 says so when asked; a program that ignores the question (/bin/true) does not.
is_python39() { # <interpreter>
  [ -n "$1" ] && [ -f "$1" ] && [ -x "$1" ] &&
    [ "$("$1" -c 'import sys; print(sys.implementation.name, *sys.version_info[:2])' 2>/dev/null </dev/null)" = \
      "cpython 3 9" ]
}

# The interpreters to try, best first: $KAVELO_PYTHON39 alone when it is set (a path, or a command
# looked up on PATH); otherwise pyenv's 3.9 releases, newest first (pyenv need not be on PATH), then
# python3.9 on PATH.
python39_candidates() {
  if [ -n "${KAVELO_PYTHON39:-}" ]; then
    given_python "$KAVELO_PYTHON39"
    return
  fi
  local root="${PYENV_ROOT:-$HOME/.pyenv}"
  if command -v pyenv >/dev/null 2>&1; then
    root="$(pyenv root)"
  fi
  if [ -d "$root/versions" ]; then
    find "$root/versions" -mindepth 1 -maxdepth 1 -name '3.9.*' -printf '%f\n' | sort -rV |
      while read -r release; do echo "$root/versions/$release/bin/python3.9"; done
  fi
  type -P python3.9 || true
}

# The file an interpreter's name stands for: a path as it is, a command name as PATH finds it.
given_python() { # <path or command>
  if [[ $1 == */* ]]; then
    echo "$1"
  else
    type -P -- "$1" || true
  fi
}

# An interpreter's implementation and version, as "CPython 3.9.18"; Python 2 runs it too.
PYTHON_NAME='import platform, sys; sys.stdout.write(platform.python_implementation() + " " + platform.python_version() + "\n")'

# What is wrong with the interpreter $KAVELO_PYTHON39 names, in a few words.
given_python_fault() { # <path or command>
  local path said status=0
  path=$(given_python "$1")
  if [ -z "$path" ]; then
    echo "no command of that name is on PATH"
  elif [ ! -e "$path" ]; then
    echo "$path does not exist"
  elif [ -d "$path" ] || [ ! -x "$path" ]; then
    echo "$path is not an executable file"
  else
    said=$("$path" -c "$PYTHON_NAME" 2>&1 </dev/null) || status=$?
    if [ "$status" -ne 0 ] || ! [[ $said =~ ^[A-Za-z]+\ [0-9]+\.[0-9]+[^[:space:]]*$ ]]; then
      echo "$path does not run as a Python interpreter (exit status $status${said:+: $(head -n 1 <<<"$said")})"
    else
      echo "$path is $said"
    fi
  fi
}

find_python39() {
  local candidate
  while read -r candidate; do
    if is_python39 "$candidate"; then
      echo "$candidate"
      return 0
    fi
  done < <(python39_candidates)
  return 1
}

# The interpreter the environment is made from: a CPython 3.9 (find_python39), or without one, and
# KAVELO_PYTHON39 unset, the system's python3 when it is a CPython the package builds for.
find_python() {
  find_python39 && return 0
  [ -z "${KAVELO_PYTHON39:-}" ] || return 1
  is_supported_python "$SYSTEM_PYTHON" || return 1
  echo "$SYSTEM_PYTHON"
}

# Why the environment at <venv> cannot be kept, in a few words; nothing when it can. It is made
# again when it is no folder, when its interpreter is gone (pyenv upgraded or uninstalled the
# release that made it) or is another release than <series> (the one setup would make it with: a
# 3.9 found, else the system's python3), when it lacks pyvenv.cfg (its python then runs as the
# interpreter it links to, and pip would install there), and when its scripts or its bin/activate
# name another folder (the checkout was moved or copied: they run the old environment, or nothing).
venv_fault() { # <venv> <series>
  local venv=$1 series=$2 said script python named
  if [ ! -d "$venv" ]; then
    echo "it is no folder"
  elif [ ! -e "$venv/bin/python" ]; then
    echo "its interpreter $venv/bin/python is gone"
  elif [ "$(cpython_series "$venv/bin/python")" != "$series" ]; then
    said=$("$venv/bin/python" -c "$PYTHON_NAME" 2>/dev/null </dev/null) || true
    echo "its interpreter is ${said:-one that does not run}, not CPython $series"
  elif [ ! -f "$venv/pyvenv.cfg" ]; then
    echo "it has no pyvenv.cfg"
  else
    for script in "$venv"/bin/*; do
      [ -f "$script" ] && [ ! -L "$script" ] || continue
      python=$(script_python "$script")
      case "$python" in
        */bin/python*) ;;
        *) continue ;;
      esac
      if [ "$(cd "$(dirname "$python")" 2>/dev/null && pwd -P)" != "$(cd "$venv/bin" && pwd -P)" ]; then
        echo "its scripts start $python (the checkout was moved or copied)"
        return 0
      fi
    done
    # An environment made without pip has no scripts of pip's; its bin/activate names the folder
    # it was made in all the same.
    named=$(activate_names "$venv/bin/activate")
    if [ -n "$named" ] && [ "$(cd "$named" 2>/dev/null && pwd -P)" != "$(cd "$venv" && pwd -P)" ]; then
      echo "its bin/activate is for $named (the checkout was moved or copied)"
      return 0
    fi
    return 1
  fi
}

# The folder bin/activate sets VIRTUAL_ENV to; nothing when it has no such line.
activate_names() { # <bin/activate>
  local line
  [ -f "$1" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ $line =~ ^VIRTUAL_ENV=[\"\']?([^\"\']+)[\"\']?$ ]]; then
      echo "${BASH_REMATCH[1]}"
      return 0
    fi
  done <"$1"
}

# The interpreter a script names on its first line, or, behind "#!/bin/sh", on its second (pip
# writes that form when the interpreter's path is long, unquoted, or holds a space, quoted).
script_python() { # <script>
  local first="" second=""
  { IFS= read -r first && IFS= read -r second; } <"$1" 2>/dev/null || true
  case "$first" in
    "#!/bin/sh")
      if [[ $second =~ ^\'\'\'exec\'\ \"([^\"]+)\" || $second =~ ^\'\'\'exec\'\ ([^\ \"]+) ]]; then
        echo "${BASH_REMATCH[1]}"
      fi ;;
    "#!"/*)
      first=${first#\#!}
      echo "${first%% *}" ;;
  esac
}

# What the project's environment holds from the package index: the module's build and run-time
# dependencies (pyproject.toml's) and the test tools.
PYTHON_PACKAGES=("numpy" "pybind11>=2.10,<3" "pytest" "pytest-timeout" "pexpect" "inquirer>=3.4" "Cython>=3.0"
  "scikit-build-core>=0.10" "mypy==1.19.1" "selenium")

# The packages of PYTHON_PACKAGES and pip, with all they need, as wheels in <folder>: the installs
# of a run (the environment's, the README test's venv and its isolated package build) take them
# from there, offline (pip --no-index --find-links <folder>). The package index is asked only when
# the folder lacks one, once: when it cannot answer, this one step fails, saying so.
fetch_python_wheels() { # <python> <folder>
  local python=$1 folder=$2 said
  mkdir -p "$folder" || return
  if "$python" -m pip wheel -q --no-index --find-links "$folder" -w "$folder" pip "${PYTHON_PACKAGES[@]}" \
      >/dev/null 2>&1 </dev/null; then
    return 0
  fi
  echo "Fetching the Python packages into $folder (pip wheel)..."
  if ! said=$("$python" -m pip wheel -q -w "$folder" pip "${PYTHON_PACKAGES[@]}" 2>&1 </dev/null); then
    printf '%s\n' "$said" >&2
    echo "The Python packages could not be fetched from the package index into $folder (pip's words" \
      "above): nothing was installed; run this again when the index answers." >&2
    return 1
  fi
}

setup_python() {
  local root venv python fault series=3.9
  # pip and ensurepip leave temporary files behind (an unpacked certificate bundle): they go into a
  # folder of this shell's own, removed when the shell ends.
  if [ -z "${KAVELO_SETUP_TMPDIR:-}" ]; then
    KAVELO_SETUP_TMPDIR=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-setup.XXXXXX") || return
    trap 'rm -rf "$KAVELO_SETUP_TMPDIR"' EXIT
    export TMPDIR=$KAVELO_SETUP_TMPDIR
  fi
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  venv="$root/.venv"
  fault="" python=""
  # An environment of a 3.9 that runs is the one setup would make: nothing is looked for. Any
  # other is kept when it is of the release setup would take now.
  if [ -e "$venv" ] || [ -L "$venv" ]; then
    if ! is_python39 "$venv/bin/python"; then
      python=$(find_python) || python=""
      [ -z "$python" ] || series=$(cpython_series "$python")
    fi
    fault=$(venv_fault "$venv" "$series") || true
  fi
  if [ -n "$fault" ] || [ ! -e "$venv" ]; then
    [ -n "$python" ] || python=$(find_python) || python=""
    if [ -z "$python" ]; then
      if [ -n "${KAVELO_PYTHON39:-}" ]; then
        echo "KAVELO_PYTHON39=$KAVELO_PYTHON39 is no CPython 3.9 interpreter:" \
          "$(given_python_fault "$KAVELO_PYTHON39")." >&2
      fi
      echo "$PYTHON39_NOTE" >&2
      return "$PYTHON39_MISSING"
    fi
    if [ -n "$fault" ]; then
      echo "Making $venv again with $python: $fault."
      rm -rf "$venv"
    fi
    "$python" -m venv "$venv" || return
  fi
  if ! is_virtual_environment "$venv"; then
    echo "$venv/bin/python runs as the interpreter it was made from, not in a virtual environment:" \
      "setup.sh installs, repairs and removes nothing there. Remove $venv and run scripts/setup.sh again." >&2
    return 1
  fi
  repair_pip "$venv" || return
  local wanted=("${PYTHON_PACKAGES[@]}")
  if ! "$venv/bin/python" - "${wanted[@]}" <<'PY' 2>/dev/null
import sys
from importlib.metadata import version, PackageNotFoundError
import re
for requirement in sys.argv[1:]:
    name, _, pinned = requirement.partition("==")
    name = re.split(r"[<>=]", name)[0]
    try:
        installed = version(name)
    except PackageNotFoundError:
        sys.exit(1)
    if pinned and installed != pinned:
        sys.exit(1)
import pybind11
sys.exit(0 if pybind11.version_info[0] == 2 else 1)
PY
  then
    local wheels="$root/build/wheels"
    fetch_python_wheels "$venv/bin/python" "$wheels" || return
    "$venv/bin/python" -m pip install -q --no-index --find-links "$wheels" --upgrade pip || return
    "$venv/bin/python" -m pip install -q --no-index --find-links "$wheels" "${wanted[@]}" || return
  fi
}

# Run as a program, it sets up; sourced, it only defines the functions above. (`return` outside a
# function succeeds in a sourced file only; BASH_SOURCE[0] = $0 holds in `bash -c 'source "$0"' <file>`.)
if ! (return 0 2>/dev/null); then
  set -euo pipefail
  install_debian_packages "${1:-test}"
  setup_python
fi
