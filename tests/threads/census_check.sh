#!/bin/sh
# The thread census's verdict, after the tests of a normal build's run: every test one of whose
# processes started a thread (tests/preload/ThreadCensus.cpp wrote its name into <census>) is one
# the ThreadSanitizer build runs, that is, <threaded-tests> names it or its gtest suite
# ("<folder>.<Suite>" for "<folder>.<Suite>.<Case>") or its folder ("<folder>.*"). The census must hold the line of its own
# probe, <probe name>: a census that saw nothing proves nothing.
#   census_check.sh <census> <threaded-tests> <probe name>
set -eu
census=$1 listed=$2 probe=$3
if ! grep -qxF "$probe" "$census" 2>/dev/null; then
  echo "The thread census $census lacks its probe's line \"$probe\": the census preload counts no thread." >&2
  exit 1
fi
missing=$(grep -vxF "$probe" "$census" | LC_ALL=C sort -u | awk '
  FILENAME == ARGV[1] { if ($0 !~ /^#/ && NF) listed[$1] = 1; next }
  {
    name = $0
    dot = index(name, ".")
    rest = substr(name, dot + 1)
    suite = substr(name, 1, dot) substr(rest, 1, index(rest, ".") - 1)
    if (!(name in listed) && !(suite in listed) && !((substr(name, 1, dot) "*") in listed))
      print name " (add \"" (index(rest, ".") ? suite : name) "\")"
  }' "$listed" -)
if [ -n "$missing" ]; then
  echo "These tests start a thread, and the ThreadSanitizer build does not run them; name them, or their" >&2
  echo "gtest suites, in $listed:" >&2
  printf '%s\n' "$missing" | sed 's/^/  /' >&2
  exit 1
fi
echo "Every test that started a thread ($(grep -vxF "$probe" "$census" | LC_ALL=C sort -u | wc -l) of them) runs under ThreadSanitizer."
