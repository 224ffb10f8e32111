# Sourced by scripts/kavelo.sh and scripts/gst-launch.sh: runs a program on this machine's cameras,
# or, on a machine without one, on the simulated firmware machine of the tests (its models, the
# simulated capture elements the library streams through, the build's GStreamer plugin kavelo and of
# the real plugins only those the tests link into <build>/gst-test-plugins/system).
#   exec_on_cameras BUILD BANNER PROGRAM [ARGUMENTS...]
# BANNER goes to standard error before a run on the simulated machine. Never returns: the exit
# status is the program's (2 or 3 when it cannot run at all).
exec_on_cameras() {
  local build=$1 banner=$2
  shift 2
  local root kavelo plugins found status=0
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  kavelo=$build/tools/kavelo/kavelo
  plugins=$build/gst-plugins
  # A camera on this machine, or a camera kavelo cannot read (its error then shows): the program
  # itself, with the build's plugin kavelo (kavelosrc) for its pipelines.
  found=$("$kavelo" -qq list --json 2>/dev/null) || status=$?
  if [ "$status" -ne 0 ] && [ "$status" -ne 3 ] || [[ "$found" == *'"index"'* ]]; then
    export GST_PLUGIN_PATH_1_0=$plugins${GST_PLUGIN_PATH_1_0:+:$GST_PLUGIN_PATH_1_0}
    export GST_PLUGIN_PATH=$plugins${GST_PLUGIN_PATH:+:$GST_PLUGIN_PATH}
    exec "$@"
  fi

  local simulated=$build/tests/kavelo_simulated_firmware
  if [ ! -x "$simulated" ]; then
    echo "No camera on this machine, and the simulated one needs the test build (-DKAVELO_BUILD_TESTS=ON)." >&2
    exit 3
  fi
  printf '%s\n' "$banner" >&2
  # Writes to the simulated devices go on the simulated machine's own record, never this user's nor
  # (run as root) the machine's.
  export KAVELO_STATE_DIR=${KAVELO_STATE_DIR:-$build/simulated-state}
  export KAVELO_SYSTEM_STATE_DIR=${KAVELO_SYSTEM_STATE_DIR:-$build/simulated-system-state}
  # The simulated machine points GStreamer at its own plugin folders; the plugin is added to them,
  # with a registry of its own.
  local fake=$build/gst-test-plugins/fake
  exec "$root/tests/umockdev-run" "$simulated" /usr/bin/env \
    GST_PLUGIN_PATH_1_0="$fake:$plugins" GST_PLUGIN_PATH="$fake:$plugins" \
    GST_REGISTRY_1_0="$plugins/simulated-registry.bin" GST_REGISTRY="$plugins/simulated-registry.bin" \
    "$@"
}
