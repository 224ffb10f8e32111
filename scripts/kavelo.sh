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

# A camera on this machine, or a camera kavelo cannot read (its error then shows): kavelo itself.
status=0
found=$("$kavelo" -qq list --json 2>/dev/null) || status=$?
# The build's GStreamer plugin kavelo (kavelosrc), for the pipelines kavelo builds of it.
plugins=$build/gst-plugins
if [ "$status" -ne 0 ] && [ "$status" -ne 3 ] || [[ "$found" == *'"index"'* ]]; then
  export GST_PLUGIN_PATH_1_0=$plugins${GST_PLUGIN_PATH_1_0:+:$GST_PLUGIN_PATH_1_0}
  export GST_PLUGIN_PATH=$plugins${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}
  exec "$kavelo" "$@"
fi

simulated=$build/tests/kavelo_simulated_firmware
if [ ! -x "$simulated" ]; then
  echo "No camera on this machine, and the simulated one needs the test build (-DKAVELO_BUILD_TESTS=ON)." >&2
  exit 3
fi
echo "=== No camera on this machine: kavelo runs on the SIMULATED machine (the test harness's     ===" >&2
echo "=== models): 0 Simulated UVC Camera, 1 DRO Simulated, 2 DRU Simulated, 3 DRA Simulated,    ===" >&2
echo "=== an FX3 and an FX20 in program mode. Sample firmware files: $build/samples/" >&2
# Writes to the simulated devices go on the simulated machine's own record, never this user's nor
# (run as root) the machine's.
export KAVELO_STATE_DIR=${KAVELO_STATE_DIR:-$build/simulated-state}
export KAVELO_SYSTEM_STATE_DIR=${KAVELO_SYSTEM_STATE_DIR:-$build/simulated-system-state}
# The simulated machine points GStreamer at its own plugin folders; the plugin is added to them, with
# a registry of its own.
fake=$build/gst-test-plugins/fake
exec "$root/tests/umockdev-run" "$simulated" /usr/bin/env \
  GST_PLUGIN_PATH_1_0="$fake:$plugins" GST_PLUGIN_PATH="$fake:$plugins" \
  GST_REGISTRY_1_0="$plugins/simulated-registry.bin" GST_REGISTRY="$plugins/simulated-registry.bin" \
  "$kavelo" "$@"
