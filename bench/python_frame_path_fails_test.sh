#!/usr/bin/env bash
# bench_python_frame_path when its Python side cannot run: each interpreter below fails in its own
# way; the benchmark says so in its own words and exits with status 1 (no abort, no uncaught
# exception), and the interpreter's process is gone afterwards. Started outside the simulated
# machine, it says that (status 2).
#   python_frame_path_fails_test.sh <umockdev-run> <bench_python_frame_path> <work folder>
set -uo pipefail
run=$1 bench=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# An interpreter stand-in: notes its pid, then does what its body says.
stub() {
  printf '#!/bin/sh\necho $$ > "%s/%s.pid"\n%s\n' "$work" "$1" "$2" > "$work/$1"
  chmod +x "$work/$1"
}
stub no-package 'echo "ModuleNotFoundError: No module named '"'pykavelosdk'"'" >&2; exit 1'
stub no-figures 'echo "nothing measured"; exit 0'
stub bad-figures 'echo "FIGURES fast"; exit 0'
stub killed 'kill -9 $$'

# (interpreter, a text its reason holds)
cases=(
  "$work/missing/python|cannot start"
  "$work/no-package|exited with status 1"
  "$work/no-figures|printed no readable FIGURES line"
  "$work/bad-figures|printed no readable FIGURES line"
  "$work/killed|ended by signal 9"
)
failures=0
fail() { echo "FAIL ($1): $2" >&2; failures=$((failures + 1)); }
for entry in "${cases[@]}"; do
  python=${entry%%|*} reason=${entry#*|}
  name=$(basename "$python")
  timeout 120 "$run" "$bench" 0.1 1 "$python" > "$work/out" 2> "$work/err"
  status=$?
  [[ $status == 1 ]] || fail "$name" "exit status $status, not 1"
  grep -q "the Python side cannot run with $python: .*$reason" "$work/err" ||
    fail "$name" "no reason with '$reason': $(cat "$work/err")"
  ! grep -q "terminate called" "$work/err" || fail "$name" "an uncaught exception ended it"
  if [[ -f $work/$name.pid ]] && kill -0 "$(cat "$work/$name.pid")" 2> /dev/null; then
    fail "$name" "the interpreter's process is still running"
  fi
done
# Started outside the simulated machine: it says what is missing and how to start it.
timeout 120 "$bench" 0.1 1 "$work/no-package" > "$work/out" 2> "$work/err"
status=$?
[[ $status == 2 ]] || fail "outside the simulated machine" "exit status $status, not 2"
grep -q "the simulated machine is missing .*: start it through tests/umockdev-run" "$work/err" ||
  fail "outside the simulated machine" "no word of the simulated machine: $(cat "$work/err")"
! grep -q "cannot stream" "$work/err" || fail "outside the simulated machine" "it blamed the C++ side"

(( failures == 0 )) || exit 1
echo "PASS"
