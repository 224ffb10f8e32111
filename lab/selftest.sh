#!/usr/bin/env bash
# The lab's self-test: a run of the lab fails, saying why, whenever the guest's tests did not all
# pass. Five guests at once: one whose tests pass, fail, skip and hang (each test's limit cut to
# 5 s), one that runs only the test that skips, one whose -R pattern matches no test (both chosen
# by the guest's own plugin lab_selection, as in every run), one whose first program is missing
# (the kernel panics: no test ran) and one that never ends (the run's limit cut to 20 s). The
# guests' tests need no udev, which they leave out (KAVELO_LAB_UDEV=0).
# Usage: lab/selftest.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: lab/selftest.sh BUILD_DIR}" && pwd)
# The guest tests live in the build folder, beside what they test.
tests=$(mktemp -d "$build/lab-selftest.XXXXXX")
work=$(mktemp -d)
trap 'rm -rf "$tests" "$work"' EXIT

cat >"$tests/test_guest.py" <<'PY'
import os
import time

import pytest


def test_passes():
    assert os.uname().release.startswith("6.12"), os.uname().release


def test_fails():
    assert 1 + 1 == 3, "a failing guest test"


def test_skips():
    pytest.skip("a device the test needs is not there")


def test_hangs():
    time.sleep(3600)
PY

run_case() { # <name> [VAR=value...] [-- run.sh options]
  local name=$1 vars=() options=(); shift
  while (($#)) && [ "$1" != -- ]; do vars+=("$1"); shift; done
  (($#)) && { shift; options=("$@"); }
  env KAVELO_LAB_TESTS="$tests" KAVELO_LAB_UDEV=0 KAVELO_LAB_TEST_TIMEOUT=5 "${vars[@]}" "$here/run.sh" "$build" "${options[@]}" >"$work/$name.out" 2>&1
  echo $? >"$work/$name.status"
}
run_case tests &
run_case skip-only -- -R test_skips &
run_case none-run -- -R no_such_test &
run_case no-init KAVELO_LAB_INIT=/no-such-init &
run_case endless KAVELO_LAB_INIT=/bin/sh KAVELO_LAB_TIMEOUT=20 &
wait

passed=0 failed=0
expect() { # <case> <what> <text the run must print>
  local name=$1 what=$2 text=$3 status
  status=$(cat "$work/$name.status")
  if [ "$status" != 0 ] && grep -qF -- "$text" "$work/$name.out"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "lab self-test: $what: the run ended with status $status and did not say \"$text\"; it printed:" >&2
    sed 's/^/  | /' "$work/$name.out" >&2
  fi
}
expect tests "a failing guest test fails the run" "2 failed, 1 passed, 1 skipped"
expect tests "the summary lists the skip" "SKIPPED [1]"
expect skip-only "a skipped test fails the run" "did not run to a verdict"
expect skip-only "the run says which test skipped" "test_guest.py::test_skips"
expect skip-only "-R runs only the tests it matches" "1 skipped, 3 deselected"
expect none-run "a run in which no test ran fails" "lab: the tests in the guest failed"
expect none-run "-R that matches no test runs none" "4 deselected"
expect tests "a hanging guest test fails on its own limit" "Timeout"
expect tests "the failure says so" "lab: the tests in the guest failed"
expect no-init "a guest that does not boot fails the run" "without running the tests to their end"
expect no-init "a guest that does not boot shows its console" "Kernel panic"
expect endless "a guest that never ends fails at the run's limit" "did not finish within 20 s"
echo "lab-selftest: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
