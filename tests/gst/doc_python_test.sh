#!/usr/bin/env bash
# docs/gstreamer.md's example "From Python through gi", as written, under the system Python (Debian's
# python3-gi), on the simulated machine as scripts/gst-launch.sh runs a pipeline there: ten frames
# of camera 1 with their times and numbers, the controls set while it plays, the camera's name.
#   doc_python_test.sh <checkout> <build> <work dir>
set -euo pipefail
root=$1 build=$2 work=$3
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
awk '/^### From Python through `gi`/ { inside = 1; next }
     inside && /^```python$/ { block = 1; next }
     inside && block && /^```$/ { exit }
     inside && block { print }' "$root/docs/gstreamer.md" >"$work/example.py"
[ -s "$work/example.py" ] || fail "no Python example in docs/gstreamer.md"

plugins=$build/gst-plugins fake=$build/gst-test-plugins/fake
status=0
(cd "$work" && timeout 60 "$root/tests/umockdev-run" "$build/tests/kavelo_simulated_firmware" /usr/bin/env \
  GST_PLUGIN_PATH_1_0="$fake:$plugins" GST_PLUGIN_PATH="$fake:$plugins" \
  GST_REGISTRY_1_0="$work/registry.bin" GST_REGISTRY="$work/registry.bin" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 example.py) >"$work/out.txt" 2>"$work/err.txt" || status=$?
cat "$work/out.txt" "$work/err.txt"
[ "$status" -eq 0 ] || fail "exit status $status"

# Ten buffers of camera 1's YUY2 640 x 480: rising times and rising camera numbers (the controls
# written while it plays may cost a frame, which the library drops: a number then left out).
mapfile -t frames < <(grep -E '^[0-9]+ [0-9]+ [0-9]+$' "$work/out.txt")
[ "${#frames[@]}" -eq 10 ] || fail "${#frames[@]} frames printed, not 10"
previous_time=-1 previous_number=-1
for frame in "${frames[@]}"; do
  read -r time number size <<<"$frame"
  [ "$size" -eq $((640 * 480 * 2)) ] || fail "a frame of $size bytes"
  [ "$time" -gt "$previous_time" ] || fail "times do not rise: $frame"
  [ "$number" -gt "$previous_number" ] || fail "numbers do not rise: $frame"
  previous_time=$time previous_number=$number
done
grep -qxF "DRO Simulated SIM0000001" "$work/out.txt" || fail "no camera name and serial"
# Both structures are the camera's values: no warning, no error.
[ "$(wc -l <"$work/out.txt")" -eq 11 ] || fail "more than the frames and the name"
rm -rf "$work"
echo "docs/gstreamer.md's gi example ran as written"
