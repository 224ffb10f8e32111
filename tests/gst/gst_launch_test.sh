#!/usr/bin/env bash
# ./dev gst-launch's pipeline as the docs give it, through scripts/gst-launch.sh of the build
# <build>: on this machine's cameras, or on the simulated machine when it has none; 30 buffers
# of camera 1 reach the sink and the pipeline ends by itself.
#   gst_launch_test.sh <build>
set -euo pipefail
build=$1
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
out=$(KAVELO_BUILD_DIR=$build timeout 60 "$root/scripts/gst-launch.sh" \
        kavelosrc camera=1 num-buffers=30 ! fakesink 2>&1) || { echo "$out"; echo "FAILED: exit status $?" >&2; exit 1; }
grep -q 'Got EOS from element "pipeline0"' <<<"$out" || { echo "$out"; echo "FAILED: the pipeline did not end" >&2; exit 1; }
