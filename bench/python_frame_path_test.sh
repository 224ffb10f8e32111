#!/usr/bin/env bash
# bench_python_frame_path, briefly, as docs/benchmarks.md says to run it: its Python side runs in the
# environment the benchmark was started with (nothing set for it, OPENBLAS_NUM_THREADS included),
# and each case gives figures for both sides.
#   python_frame_path_test.sh <umockdev-run> <bench_python_frame_path> <python> <work folder>
set -euo pipefail
run=$1 bench=$2 python=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
# The interpreter the benchmark starts: it notes its environment and runs the real one.
cat > "$work/python" <<SH
#!/bin/sh
env > "$work/environment"
exec "$python" "\$@"
SH
chmod +x "$work/python"

out=$(env -u OPENBLAS_NUM_THREADS KAVELO_BENCH_CALLER=yes timeout 300 "$run" "$bench" 0.2 1 "$work/python")
echo "$out"
fail() { echo "FAIL: $*" >&2; exit 1; }
grep -qx "KAVELO_BENCH_CALLER=yes" "$work/environment" || fail "the Python side did not get the caller's environment"
! grep -q "^OPENBLAS_NUM_THREADS=" "$work/environment" || fail "the Python side got OPENBLAS_NUM_THREADS set"
# Case lines: name (three words), C++ fps, C++ ms CPU, Py fps, Py ms CPU, CPU ratio, Py faults/frame.
for case in "1080p YUY2 unpaced" "4K YUY2 unpaced"; do
  echo "$out" | awk -v c="$case" 'index($0, c) == 1 && $4 > 0 && $6 > 0 { found = 1 } END { exit !found }' ||
    fail "no figures for $case"
done
echo "PASS"
