#!/usr/bin/env bash
# Runs the example program on the simulated UVC camera as ./dev run does on a machine without a
# camera, and checks that it walks the whole road and leaves a picture of the frame.
#   simulated_run_test.sh <umockdev-run> <simulated-camera launcher> <example program> <work dir>
set -euo pipefail
wrapper=$1 launcher=$2 example=$3 work=$4

rm -rf "$work"
mkdir -p "$work"
image=$work/frame.ppm
status=0
"$wrapper" "$launcher" "$example" "$image" >"$work/out.txt" 2>"$work/err.txt" || status=$?
cat "$work/out.txt" "$work/err.txt"

fail() { echo "FAILED: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "exit status $status"
for line in \
  "1 camera(s) found:" \
  "  [0] Simulated UVC Camera (/dev/video0)" \
  "Opened Simulated UVC Camera" \
  "  YUY2 640x480 @ 30 fps" \
  "  MJPG 1280x720 @ 30 fps" \
  "Format set: YUY2 640x480 @ 30 fps" \
  "Stream stopped after 3 of 3 frames" \
  "Frame image written to $image (640x480 PPM)" \
  "Closed Simulated UVC Camera"; do
  grep -qxF -- "$line" "$work/out.txt" || fail "no line \"$line\""
done

[ -f "$image" ] || fail "no image at $image"
header=$(head -c 15 "$image")
[ "$header" = "$(printf 'P6\n640 480\n255\n')" ] || fail "not a 640x480 PPM header: $(head -c 15 "$image" | od -c | head -2)"
size=$(stat -c %s "$image")
[ "$size" -eq $((15 + 640 * 480 * 3)) ] || fail "image of $size bytes"
# The fake camera draws a counting pattern: a picture of one flat colour means the frame was lost.
colours=$(tail -c +16 "$image" | od -An -v -tu1 -w3 | sort -u | head -n 2 | wc -l)
[ "$colours" -ge 2 ] || fail "the picture is one flat colour"
echo "OK"
