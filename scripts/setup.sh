#!/usr/bin/env bash
# Installs what building and testing the SDK needs. Idempotent: when everything is present it
# only checks and returns.
set -euo pipefail

DEB_PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libspdlog-dev libfmt-dev rapidjson-dev libyaml-cpp-dev libpugixml-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base gstreamer1.0-tools
  libusb-1.0-0-dev
  libgtest-dev libgmock-dev googletest
  umockdev libumockdev-dev udev
)

missing=()
for pkg in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# ---- Python: the project-local virtual environment of the binding module and its tests ----
# CPython 3.9 from pyenv (or $KAVELO_PYTHON39), a venv in .venv with the module's run-time and
# build dependencies and the test tools. Quick when everything is present.
# An interrupted pip (Ctrl-C while it upgrades itself) leaves the environment without bin/pip, or
# with the half-moved old copy in folders named "~..." in site-packages, which every later pip call
# warns about ("Ignoring invalid distribution -ip"). Such an environment is not set up: the
# leftovers go and pip is put back from the interpreter's own copy.
repair_pip() { # <venv>
  local venv=$1 site leftover
  for site in "$venv"/lib/python3*/site-packages; do
    for leftover in "$site"/~*; do
      [ -e "$leftover" ] || continue
      echo "Removing a partial install left in $venv: $(basename "$leftover")"
      rm -rf "$leftover"
    done
  done
  if [ ! -x "$venv/bin/pip" ] || ! "$venv/bin/python" -m pip --version >/dev/null 2>&1; then
    echo "Repairing pip in $venv"
    "$venv/bin/python" -m ensurepip --upgrade --default-pip >/dev/null
  fi
}

setup_python() {
  local root venv python
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  venv="$root/.venv"
  python="${KAVELO_PYTHON39:-}"
  if [ -z "$python" ] && command -v pyenv >/dev/null 2>&1; then
    python="$(pyenv root)/versions/3.9.18/bin/python3.9"
  fi
  if [ -z "$python" ] || [ ! -x "$python" ]; then
    python="$(command -v python3.9 || true)"
  fi
  if [ -z "$python" ]; then
    echo "CPython 3.9 not found: install it with pyenv or set KAVELO_PYTHON39" >&2
    return 1
  fi
  if [ ! -x "$venv/bin/python" ]; then
    "$python" -m venv "$venv"
  fi
  repair_pip "$venv"
  local wanted=("numpy" "pybind11>=2.10,<3" "pytest" "pexpect" "inquirer>=3.4" "Cython>=3.0" "scikit-build-core>=0.10")
  if ! "$venv/bin/python" - "${wanted[@]}" <<'PY' 2>/dev/null
import sys
from importlib.metadata import version, PackageNotFoundError
import re
for requirement in sys.argv[1:]:
    name = re.split(r"[<>=]", requirement)[0]
    try:
        version(name)
    except PackageNotFoundError:
        sys.exit(1)
import pybind11
sys.exit(0 if pybind11.version_info[0] == 2 else 1)
PY
  then
    "$venv/bin/python" -m pip install -q --upgrade pip
    "$venv/bin/python" -m pip install -q "${wanted[@]}"
  fi
}

setup_python
