#!/usr/bin/env bash
# Runs the frame-path benchmark on a machine as quiet as it gets: waits until the 1-minute load
# average is at most MAX_LOAD (checked every 60 s, for up to WAIT_MINUTES), then runs it pinned to
# BENCH_CPUS. When the machine stays busy the run goes ahead after the wait, marked as such, unless
# QUIET_ONLY=1 (then it gives up with exit status 3).
#   bench/run_quiet.sh <build dir> [seconds per run] [rounds] [case filter] [paths, e.g. bare,public]
# Environment: MAX_LOAD (2.0), WAIT_MINUTES (25), BENCH_CPUS (5-7; empty for no pinning), QUIET_ONLY.
set -euo pipefail

build=${1:?usage: run_quiet.sh <build dir> [seconds per run] [rounds] [case filter]}
shift
max_load=${MAX_LOAD:-2.0}
wait_minutes=${WAIT_MINUTES:-25}
cpus=${BENCH_CPUS-5-7}
program="$build/bench/bench_frame_path"
[[ -x $program ]] || { echo "no $program; build the target bench_frame_path first" >&2; exit 2; }

load_ok() { awk -v max="$max_load" '{ exit !($1 <= max) }' /proc/loadavg; }

waited=0
until load_ok; do
  if (( waited >= wait_minutes )); then
    if [[ ${QUIET_ONLY:-0} == 1 ]]; then
      echo "load still above $max_load after $wait_minutes minutes: $(cat /proc/loadavg); not measuring" >&2
      exit 3
    fi
    echo "NOT QUIET: load still above $max_load after $wait_minutes minutes; measuring anyway"
    break
  fi
  echo "load $(cut -d' ' -f1-3 /proc/loadavg) above $max_load; waiting (minute $waited of $wait_minutes)" >&2
  sleep 60
  waited=$((waited + 1))
done

command=("$program" "$@")
[[ -n $cpus ]] && command=(taskset -c "$cpus" "${command[@]}")
echo "load before the run: $(cat /proc/loadavg)"
echo "command: ${command[*]}"
"${command[@]}"
