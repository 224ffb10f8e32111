#!/usr/bin/env bash
# Installs this checkout's Python package (module, library and the tool pykaveloctl) into the
# environment of the interpreter given, as ./dev tool and the tests' fixture python.install do:
#   scripts/install-package.sh <python> [pip options...]
# It builds with that environment's build tools (no isolated build) in build-python-<wheel tag>.
# A plain `pip install .` builds in an isolated environment of its own, in its own folder
# (pyproject.toml's build-dir, build-pip-<wheel tag>): sharing one would make each reconfigure the
# other's tree and rebuild the library in full. Both lie directly in the checkout, as build/ does:
# the library's objects come from the compiler cache the normal build filled.
# It installs into a virtual environment only (scripts/python-environment.sh).
set -euo pipefail
python=${1:?usage: scripts/install-package.sh <python> [pip options...]}
shift
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/python-environment.sh "$python" || exit 1
exec "$python" -m pip install --no-build-isolation --no-deps -q \
  --config-settings=build-dir='build-python-{wheel_tag}' "$@" .
