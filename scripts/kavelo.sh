#!/usr/bin/env bash
# Runs the command-line program kavelo on this machine's cameras; on a machine without one, on the
# simulated firmware machine (the cameras of ./dev tool, "Simulated UVC Camera" and the maker's
# "DRO Simulated", then the maker's "DRU Simulated" and "DRA Simulated", and an FX3 and an FX20
# in program mode; the sample firmware files are in the build's samples/), saying so first on
# standard error. ./dev kavelo builds, then runs this.
#   scripts/kavelo.sh [kavelo's arguments...]
# The build folder is $KAVELO_BUILD_DIR, else build/. Standard output holds kavelo's answer only,
# and the exit status is kavelo's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=${KAVELO_BUILD_DIR:-$root/build}
kavelo=$build/tools/kavelo/kavelo

if [ ! -x "$kavelo" ]; then
  echo "$kavelo is missing: build first (./dev kavelo builds it)." >&2
  exit 2
fi

# shellcheck source=scripts/on-cameras.sh
source "$root/scripts/on-cameras.sh"
exec_on_cameras "$build" "=== No camera on this machine: kavelo runs on the SIMULATED machine (the test harness's     ===
=== models): 0 Simulated UVC Camera, 1 DRO Simulated, 2 DRU Simulated, 3 DRA Simulated,    ===
=== an FX3 and an FX20 in program mode. Sample firmware files: $build/samples/" "$kavelo" "$@"
