#!/usr/bin/env bash
# Runs the control tool pykaveloctl on the simulated cameras of the test harness, on this terminal
# (./dev tool does this after building and installing the package): the UVC camera "Simulated UVC
# Camera" and the maker's camera "DRO Simulated", whose control screens all work.
#   scripts/try-tool.sh [<build dir> [<pykaveloctl>]]
# Defaults: build/ and the command that `pip install .` put into the project's .venv.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=${1:-$root/build}
tool=${2:-$root/.venv/bin/pykaveloctl}

simulated=$build/tests/kavelo_simulated_camera
if [ ! -x "$simulated" ]; then
  echo "The simulated camera needs the test build (-DKAVELO_BUILD_TESTS=ON): $simulated is missing." >&2
  exit 2
fi
if [ ! -x "$tool" ]; then
  echo "$tool is missing: install the package first (.venv/bin/pip install .)." >&2
  exit 2
fi
if [ ! -t 0 ] || [ ! -t 1 ]; then
  echo "pykaveloctl is interactive: run it from a terminal." >&2
  exit 2
fi

echo "=== pykaveloctl on SIMULATED cameras (the test harness's camera models):        ==="
echo "===   Simulated UVC Camera: formats and frame capture (colour bars)             ==="
echo "===   DRO Simulated: the maker's camera, every image control and device screen  ==="
echo "=== Arrow keys move, Enter picks, Ctrl-C ends.                                  ==="
sleep 1
exec "$root/tests/umockdev-run" "$simulated" --maker "$tool"
