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
  "It is a generic camera (KvIsKaveloCamera returned -1)" \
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
# The simulated camera draws eight colour bars over the upper two thirds (white, yellow, cyan, green,
# magenta, red, blue, black) and "FRAME <n>" in white on dark grey below: the bars show whether the
# frame's colours were converted right.
pixel() { # <x> <y>: "r g b" of the picture
  od -An -v -tu1 -j $((15 + ($2 * 640 + $1) * 3)) -N 3 "$image" | xargs
}
near() { # <r g b> <expected r g b>: each channel within 40
  local -a got=($1) want=($2)
  for i in 0 1 2; do
    local d=$((got[i] - want[i]))
    [ "${d#-}" -le 40 ] || return 1
  done
}
bars=("255 255 255" "255 255 0" "0 255 255" "0 255 0" "255 0 255" "255 0 0" "0 0 255" "0 0 0")
for i in "${!bars[@]}"; do
  for y in 10 160 310; do
    got=$(pixel $((40 + 80 * i)) "$y")
    near "$got" "${bars[$i]}" || fail "bar $i at y $y is ($got), expected about (${bars[$i]})"
  done
done
# The caption: dark grey with white letters in the lower third.
caption=$(tail -c +$((16 + 330 * 640 * 3)) "$image" | od -An -v -tu1 -w3 | sort | uniq -c | sort -rn)
grey=$(awk '$2 < 60 && $2 > 20 && $2 == $3 && $3 == $4 { n += $1 } END { print n + 0 }' <<<"$caption")
white=$(awk '$2 > 230 && $3 > 230 && $4 > 230 { n += $1 } END { print n + 0 }' <<<"$caption")
[ "$grey" -gt 50000 ] && [ "$white" -gt 2000 ] || fail "no white caption on grey below the bars ($white white, $grey grey pixels)"
echo "OK"
