#!/usr/bin/env bash
# census_check.sh judges a census against a list: a table of small censuses and lists, each with
# the verdict and the names the check must give.
#   census_check_test.sh <census_check.sh> <work dir>
set -euo pipefail
check=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
failures=0

# <case> <expected status> <census lines> <list lines> [<text the output must hold>...]
case_of() {
  local name=$1 want=$2 census=$3 listed=$4 status=0 out
  shift 4
  printf '%b' "$census" >"$work/census"
  printf '%b' "$listed" >"$work/list"
  out=$("$check" "$work/census" "$work/list" probe.Begins 2>&1) || status=$?
  if [ "$status" -ne "$want" ]; then
    echo "$name: status $status, not $want: $out" >&2
    failures=$((failures + 1))
  fi
  for text in "$@"; do
    if [[ $out != *"$text"* ]]; then
      echo "$name: the output lacks \"$text\": $out" >&2
      failures=$((failures + 1))
    fi
  done
}

case_of "an empty list names every counted test" 1 'probe.Begins\nkavelo.Capture.One\n' '' \
  'kavelo.Capture.One (add "kavelo.Capture")'
case_of "a suite covers its cases" 0 'probe.Begins\nkavelo.Capture.One\nkavelo.Capture.Two\n' 'kavelo.Capture\n'
case_of "a folder's star covers its suites" 0 'probe.Begins\nwritelock.LockFolder.One\n' 'writelock.*\n'
case_of "another folder's star does not" 1 'probe.Begins\nwritelock.LockFolder.One\n' 'capture.*\n' \
  'writelock.LockFolder.One'
case_of "a parameterised suite is named with its prefix" 1 'probe.Begins\nkavelo.Cuts/Recovery.Write/Killed\n' \
  'kavelo.Recovery\n' 'kavelo.Cuts/Recovery.Write/Killed (add "kavelo.Cuts/Recovery")'
case_of "a whole test name covers that test" 0 'probe.Begins\ndemo.ExampleRuns\n' '# comment\ndemo.ExampleRuns\n'
case_of "a suite's name is no prefix of another's" 1 'probe.Begins\nkavelo.CaptureEnd.One\n' 'kavelo.Capture\n' \
  'kavelo.CaptureEnd.One'
case_of "a commented line lists nothing" 1 'probe.Begins\nkavelo.Capture.One\n' '# kavelo.Capture\n' \
  'kavelo.Capture.One'
case_of "a census without its probe proves nothing" 1 'kavelo.Capture.One\n' 'kavelo.Capture\n' \
  'lacks its probe'
case_of "a test counted twice is named once" 1 'probe.Begins\nio.A.B\nio.A.B\n' '' 'io.A.B'
if [ "$(printf '%b' 'probe.Begins\nio.A.B\nio.A.B\n' >"$work/census"; : >"$work/list"
        "$check" "$work/census" "$work/list" probe.Begins 2>&1 | grep -c 'io.A.B')" -ne 1 ]; then
  echo "a test counted twice is named twice" >&2
  failures=$((failures + 1))
fi
[ "$failures" -eq 0 ]
