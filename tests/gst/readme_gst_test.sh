#!/usr/bin/env bash
# docs/gstreamer.md's section on ./dev gst-launch (and README.md's ./dev gst-launch commands, each
# one of them): its ./dev gst-launch commands, as written, on a machine without a
# camera. ./dev gst-launch sets up and builds, then runs scripts/gst-launch.sh, which runs the
# pipeline on the simulated machine; this test runs that last step, on this build, in a folder of
# its own, and reads what each pipeline left: the files decoded frame by frame, the warning.
#   readme_gst_test.sh <checkout> <work dir>
set -euo pipefail
root=$1 work=$2
fail() { echo "FAILED: $*" >&2; exit 1; }

# Every line of the sh blocks of a file's section, without the comment after it.
section_commands() { # <file> <heading>
  awk -v heading="$2" '
    /^## / { inside = ($0 == heading) }
    inside && /^```sh$/ { block = 1; next }
    inside && /^```$/ { block = 0; next }
    inside && block { sub(/[ \t]+#.*$/, ""); if ($0 != "") print }' "$1"
}
mapfile -t commands < <(section_commands "$root/docs/gstreamer.md" '## From a checkout: `./dev gst-launch`')
[ "${#commands[@]}" -eq 3 ] || fail "the section holds ${#commands[@]} commands, this test knows 3: ${commands[*]}"
mapfile -t shown < <(section_commands "$root/README.md" '## GStreamer' | grep '^\./dev gst-launch ')
[ "${#shown[@]}" -gt 0 ] || fail "README.md's section GStreamer shows no ./dev gst-launch command"
for command in "${shown[@]}"; do
  printf '%s\n' "${commands[@]}" | grep -qxF -- "$command" || fail "README.md's command is not the section's: $command"
done

rm -rf "$work"
mkdir -p "$work"
cd "$work"
# The frames a file holds, decoded by GStreamer's own demuxers and decoders: `demux ! decode`.
frames_in() { # <file> <demuxer> <decoder>
  local log
  log=$(timeout 60 gst-launch-1.0 -v filesrc location="$1" ! "$2" ! "$3" ! fakesink silent=false 2>&1)
  grep -c "last-message = chain" <<<"$log"
}

for i in 0 1 2; do
  command=${commands[$i]}
  [[ $command == "./dev gst-launch "* ]] || fail "not a ./dev gst-launch command: $command"
  status=0
  timeout 120 bash -c "$root/scripts/gst-launch.sh ${command#./dev gst-launch }" >"out$i.txt" 2>"err$i.txt" || status=$?
  cat "out$i.txt" "err$i.txt"
  [ "$status" -eq 0 ] || fail "exit status $status: $command"
  head -1 "err$i.txt" | grep -q "^=== No camera on this machine: the pipeline runs on the SIMULATED machine" ||
    fail "no word of the simulated machine: $command"
  ! grep -q "^ERROR" "out$i.txt" "err$i.txt" || fail "an error: $command"
done

[ "$(frames_in camera1.mp4 qtdemux avdec_h264)" -eq 60 ] || fail "camera1.mp4 holds no 60 H.264 frames"
decoded=$(timeout 60 gst-launch-1.0 -v filesrc location=camera1.mp4 ! qtdemux ! avdec_h264 ! fakesink 2>&1)
grep -qF "caps = video/x-raw, format=(string)I420, width=(int)640, height=(int)480" <<<"$decoded" ||
  fail "camera1.mp4 is no 640x480 4:2:0"
[ "$(frames_in camera0.mkv matroskademux jpegdec)" -eq 60 ] || fail "camera0.mkv holds no 60 JPEG frames"
grep -qxF "WARNING: from element /GstPipeline:pipeline0/GstKaveloSrc:kavelosrc0: Brightness=99 refused: range -10..10" \
  out2.txt || fail "no warning of Brightness=99"
[ "$(grep -c "^WARNING" out2.txt)" -eq 1 ] || fail "more warnings than Brightness's"
rm -rf "$work"
echo "README's GStreamer commands ran as written"
