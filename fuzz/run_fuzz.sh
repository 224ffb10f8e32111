#!/usr/bin/env bash
# Runs every fuzz target for a while (600 s by default), each on its own seed corpus, side by side.
#   fuzz/run_fuzz.sh <fuzz build folder> [seconds]
set -euo pipefail
build=${1:?fuzz build folder}
seconds=${2:-600}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/kvfuzz-run-XXXXXX)
python3 "$here/make_seeds.py" "$work"
targets=(fuzz_fx3_image fuzz_fx20_image fuzz_intel_hex fuzz_qapu_image fuzz_boot_header)
pids=()
for target in "${targets[@]}"; do
  mkdir -p "$work/$target.corpus"
  cp "$work/seeds/$target"/* "$work/$target.corpus/"
  "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=4096 -max_len=600000 \
    -print_final_stats=1 "$work/$target.corpus" >"$work/$target.log" 2>&1 &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
for target in "${targets[@]}"; do
  echo "== $target"
  grep -E "^(stat::|Done|==[0-9]+==ERROR|SUMMARY)" "$work/$target.log" || tail -5 "$work/$target.log"
done
echo "logs and corpora: $work"
exit $status
