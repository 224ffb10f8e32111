#!/usr/bin/env bash
# Makes an environment of the system's python3 (Debian's own, 3.11 on Debian 12) in <folder> and
# installs this checkout's Python package into it, as a user without pyenv gets it:
#   scripts/system-python-package.sh <project python> <folder> <wheels folder>
# The package index is asked only for wheels <wheels folder> lacks for that release (once). Ends
# with 77 when there is no such python3, or when it is the release of <project python> (the
# project's environment is tested already).
set -euo pipefail
project_python=${1:?usage: scripts/system-python-package.sh <project python> <folder> <wheels folder>}
folder=${2:?usage: scripts/system-python-package.sh <project python> <folder> <wheels folder>}
wheels=${3:?usage: scripts/system-python-package.sh <project python> <folder> <wheels folder>}
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$root/scripts/setup.sh"
if ! is_supported_python "$SYSTEM_PYTHON"; then
  echo "No system python3 that the package builds for ($SYSTEM_PYTHON: ${SUPPORTED_PYTHONS// /, }): nothing to test."
  exit 77
fi
series=$(cpython_series "$SYSTEM_PYTHON")
if [ "$series" = "$(cpython_series "$project_python")" ]; then
  echo "$SYSTEM_PYTHON is CPython $series, as the project's environment: tested there."
  exit 77
fi
venv=$folder/venv
if [ "$(cpython_series "$venv/bin/python")" != "$series" ] || ! is_virtual_environment "$venv"; then
  rm -rf "$venv"
  echo "Making an environment of $SYSTEM_PYTHON (CPython $series) in $venv"
  "$SYSTEM_PYTHON" -m venv "$venv"
fi
fetch_python_wheels "$venv/bin/python" "$wheels"
"$venv/bin/python" -m pip install -q --no-index --find-links "$wheels" "${PYTHON_PACKAGES[@]}"
echo "Building and installing the package for CPython $series (build-python-cp${series/./}-*)"
exec "$root/scripts/install-package.sh" "$venv/bin/python"
