#!/usr/bin/env bash
# Runs gst-launch-1.0 with the build's GStreamer plugin "kavelo" (kavelosrc) on this machine's
# cameras; on a machine without one, on the simulated machine of ./dev kavelo (the same cameras),
# saying so first on standard error. ./dev gst-launch builds, then runs this.
#   scripts/gst-launch.sh PIPELINE...     e.g. kavelosrc camera=1 num-buffers=30 ! fakesink
# The build folder is $KAVELO_BUILD_DIR, else build/. On the simulated machine GStreamer finds the
# plugin, the simulated capture elements the library streams through, and of the real plugins only
# those the tests link into <build>/gst-test-plugins/system (core elements, appsink, matroska,
# mp4, x264, videoconvertscale, jpeg). The exit status is gst-launch-1.0's.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build=${KAVELO_BUILD_DIR:-$root/build}
kavelo=$build/tools/kavelo/kavelo
plugins=$build/gst-plugins

if [ ! -f "$plugins/libgstkavelo.so" ] || [ ! -x "$kavelo" ]; then
  echo "$plugins/libgstkavelo.so is missing: build first (./dev gst-launch builds it)." >&2
  exit 2
fi
launch=$(command -v gst-launch-1.0) || { echo "gst-launch-1.0 is missing: install gstreamer1.0-tools." >&2; exit 2; }

# shellcheck source=scripts/on-cameras.sh
source "$root/scripts/on-cameras.sh"
exec_on_cameras "$build" "=== No camera on this machine: the pipeline runs on the SIMULATED machine (the test harness's ===
=== models): kavelosrc camera=0 Simulated UVC Camera, 1 DRO Simulated, 2 DRU Simulated, ...  ===" "$launch" "$@"
