#!/usr/bin/env bash
# Runs the lab: boots the cached guest (lab/build.sh) in qemu with software emulation, the host's
# root shared read-only, and has it run the real-kernel tests of lab/tests against a build of this
# checkout. Usage: lab/run.sh BUILD_DIR [-R REGEX]
# The tests run in the Python environment $KAVELO_LAB_PYTHON names (the checkout's .venv by
# default), which holds pytest, with the package pykavelosdk of the folder $KAVELO_LAB_PACKAGE
# (./dev lab installs the build's there) before the environment's own. KAVELO_LAB_UDEV=0 starts
# no udev in the guest (the self-test's tests need none).
# A test that runs longer than $KAVELO_LAB_TEST_TIMEOUT seconds (300) fails, and the others go on.
# For the lab's self-test: $KAVELO_LAB_TESTS, the folder of tests the guest runs (lab/tests), and
# $KAVELO_LAB_INIT, the guest's first program (/init of the initramfs).
# The run fails, showing the guest's console, when the guest does not boot, a module does not load,
# a test fails, or the whole run outlives its limit ($KAVELO_LAB_TIMEOUT seconds, 1200 by default).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
checkout=$(cd "$here/.." && pwd)
build=${1:?usage: lab/run.sh BUILD_DIR [-R REGEX]}
build=$(cd "$build" && pwd)
shift
pattern=""
while (($#)); do
  case "$1" in
    -R) [ $# -ge 2 ] && [ -n "$2" ] || { echo "./dev lab: -R needs a pattern" >&2; exit 2; }
        pattern=$2; shift 2 ;;
    *) echo "./dev lab: unknown option $1 (usage: ./dev lab [-R REGEX])" >&2; exit 2 ;;
  esac
done
limit=${KAVELO_LAB_TIMEOUT:-1200}

# The guest is built (or found) and held under the cache's lock, so that a run beside this one
# neither builds it at the same time nor removes it while this run boots it.
cache=${KAVELO_LAB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kavelo-lab}
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
kernel=$("$here/build.sh")
exec 8<"$kernel/lock"
flock -s 8
exec 9>&-
release=$(cat "$kernel/release")
out=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-lab.XXXXXX")
trap 'rm -rf "$out"' EXIT

# What the guest needs to know, read by its init (busybox sh) and guest script (bash).
quote() { printf "%q" "$1"; }
{
  echo "LAB_RELEASE=$(quote "$release")"
  echo "LAB_KERNEL=$(quote "$kernel")"
  echo "LAB_CHECKOUT=$(quote "$checkout")"
  echo "LAB_BUILD=$(quote "$build")"
  echo "LAB_PATTERN=$(quote "$pattern")"
  echo "LAB_TESTS=$(quote "${KAVELO_LAB_TESTS:-$checkout/lab/tests}")"
  echo "LAB_TEST_TIMEOUT=$(quote "${KAVELO_LAB_TEST_TIMEOUT:-300}")"
  echo "LAB_PYTHON=$(quote "${KAVELO_LAB_PYTHON:-$checkout/.venv/bin/python}")"
  echo "LAB_PACKAGE=$(quote "${KAVELO_LAB_PACKAGE:-}")"
  echo "LAB_UDEV=$(quote "${KAVELO_LAB_UDEV:-1}")"
} >"$out/guest.conf"
: >"$out/tests.log"
# GStreamer's registry of the machine's plugins and the build's, made here in a second rather than
# by the guest's first pipeline under emulation (about 13 s); the guest reads it from this folder.
GST_PLUGIN_PATH=$build/gst-plugins GST_PLUGIN_PATH_1_0=$build/gst-plugins GST_REGISTRY_1_0=$out/gst-registry.bin \
  gst-inspect-1.0 >/dev/null 2>&1 || true

cpus=$(nproc)
((cpus <= 2)) || cpus=2
echo "lab: booting Linux $release in qemu (software emulation, $cpus cores), limit ${limit} s" >&2
started=$SECONDS
status=0
timeout --kill-after=10 "$limit" qemu-system-x86_64 \
  -machine q35 -accel tcg,thread=multi -cpu max -smp "$cpus" -m 2048 \
  -nodefaults -display none -no-reboot -monitor none \
  -serial "file:$out/console.log" \
  -kernel "$kernel/vmlinuz" -initrd "$kernel/initramfs.gz" \
  -append "console=ttyS0 panic=-1 loglevel=4 rdinit=${KAVELO_LAB_INIT:-/init}" \
  -device virtio-rng-pci \
  -virtfs "local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap" \
  -virtfs "local,path=$out,mount_tag=out,security_model=none" \
  >"$out/qemu.log" 2>&1 &
qemu=$!
# The tests' own output, as the guest writes it.
tail -n +1 --pid="$qemu" -f "$out/tests.log" 2>/dev/null &
follower=$!
wait "$qemu" || status=$?
wait "$follower" 2>/dev/null || true
elapsed=$((SECONDS - started))

show_console() {
  echo "lab: the guest's console:" >&2
  sed 's/^/  | /' "$out/console.log" >&2 2>/dev/null || true
  [ ! -s "$out/qemu.log" ] || { echo "lab: qemu said:" >&2; sed 's/^/  | /' "$out/qemu.log" >&2; }
}

if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  show_console
  echo "lab: the guest did not finish within ${limit} s: failed" >&2
  exit 1
fi
if [ -f "$out/init-failed" ]; then
  show_console
  echo "lab: the guest did not come up: $(cat "$out/init-failed")" >&2
  exit 1
fi
if [ ! -f "$out/status" ]; then
  show_console
  echo "lab: the guest ended (qemu status $status) without running the tests to their end: failed" >&2
  exit 1
fi
guest=$(cat "$out/status")
if [ "$guest" != 0 ]; then
  show_console
  echo "lab: the tests in the guest failed (status $guest) after ${elapsed} s" >&2
  exit 1
fi
echo "lab: passed in ${elapsed} s" >&2
