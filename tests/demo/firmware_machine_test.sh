#!/usr/bin/env bash
# Runs kavelo on the simulated firmware machine as ./dev kavelo does on a machine without a camera:
# the program starts the machine, kavelo lists its four cameras, and the exit status is kavelo's.
#   firmware_machine_test.sh <umockdev-run> <firmware machine launcher> <kavelo>
set -euo pipefail
wrapper=$1 launcher=$2 kavelo=$3

fail() { echo "FAILED: $*" >&2; exit 1; }

status=0
listed=$("$wrapper" "$launcher" "$kavelo" list) || status=$?
echo "$listed"
[ "$status" -eq 0 ] || fail "kavelo list: exit status $status"
for row in \
  "0 Simulated UVC Camera /dev/video0 USB generic" \
  "1 DRO Simulated /dev/video1 USB dro" \
  "2 DRU Simulated /dev/video2 USB dru" \
  "3 DRA Simulated /dev/video3 USB dra"; do
  squeezed=$(echo "$listed" | tr -s ' ')
  grep -qF -- "$row" <<<"$squeezed" || fail "no camera \"$row\""
done

# kavelo's own exit status comes back: no camera 7 on this machine.
status=0
"$wrapper" "$launcher" "$kavelo" info -c 7 >/dev/null 2>&1 || status=$?
[ "$status" -eq 3 ] || fail "kavelo info -c 7: exit status $status, not 3"
echo "PASSED"
