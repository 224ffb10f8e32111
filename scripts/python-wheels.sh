#!/usr/bin/env bash
# Fetches the packages the project's Python environment holds from the package index (numpy,
# pybind11, pytest, ...: scripts/setup.sh's PYTHON_PACKAGES), and pip, as wheels into <folder>,
# once: a folder that holds them all is only checked, offline. The installs of a run take them from
# there without asking the index (pip install --no-index --find-links <folder>):
#   scripts/python-wheels.sh <python> <folder>
# ./dev's setup fills build/wheels; the test python.wheels does for the tests that install packages
# into environments of their own (the README's venv).
set -euo pipefail
python=${1:?usage: scripts/python-wheels.sh <python> <folder>}
folder=${2:?usage: scripts/python-wheels.sh <python> <folder>}
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
fetch_python_wheels "$python" "$folder"
